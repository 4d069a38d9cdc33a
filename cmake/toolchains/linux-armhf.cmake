# Cross build for 32-bit ARM Linux (little-endian, hard-float) with Debian's cross compiler;
# tests run under qemu-user. tools/install-deps --cross installs both.
set(QUAVERTELL_CROSS_TRIPLE arm-linux-gnueabihf)
set(QUAVERTELL_CROSS_EMULATOR qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
# GCC notes every std::vector of 64-bit members that an ABI change of GCC 7.1 touched; nothing
# here is passed to code built with an older GCC.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

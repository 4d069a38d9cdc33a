# Cross build for 64-bit IBM Z Linux (big-endian) with Debian's cross compiler; tests run under
# qemu-user. tools/install-deps --cross installs both.
set(QUAVERTELL_CROSS_TRIPLE s390x-linux-gnu)
set(QUAVERTELL_CROSS_EMULATOR qemu-s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

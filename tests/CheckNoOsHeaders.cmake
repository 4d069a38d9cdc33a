# Fails when a source file under DIR includes an operating-system header: the host's core must
# stay free of files, sockets, mappings, dynamic loading, clocks and devices.
# Run as: cmake -DDIR=<folder> -P CheckNoOsHeaders.cmake
file(GLOB_RECURSE sources ${DIR}/*.h ${DIR}/*.cpp)
set(os_headers "sys/|fcntl\\.h|unistd\\.h|dlfcn\\.h|alsa/|elf\\.h|link\\.h|dirent\\.h|poll\\.h|signal\\.h|csignal|pthread\\.h|thread>|time\\.h|ctime|chrono|sched\\.h|termios\\.h|netinet/|arpa/|netdb\\.h|fstream|filesystem|sndfile|samplerate|soxr")
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${os_headers})")
  foreach(line ${includes})
    string(APPEND found "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "OS headers included in ${DIR}:${found}")
endif()

# Checks which shared libraries the command and the agent's image ask the dynamic loader for at
# start-up: none of the sound libraries nor the compression library, which the command opens when
# a subcommand needs them, and no shared C++ library, of which the command links its own copy and the image needs nothing.
# Run as: cmake -DOBJDUMP=<objdump> -DFILES=<file;...> -P CheckStartupLibraries.cmake
set(refused libstdc\\+\\+ libsndfile libsoxr libasound libFLAC libvorbis libopus libmpg123 libzstd)
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${file}")
  endif()
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dump}")
  foreach(entry IN LISTS needed)
    foreach(name IN LISTS refused)
      if(entry MATCHES "NEEDED +${name}")
        message(FATAL_ERROR "${file} needs ${entry} at start-up")
      endif()
    endforeach()
  endforeach()
endforeach()

# Compiles ObjectDeclarationCases.cpp once per declaration: the good one must compile, each bad
# one must fail with the compile-time check that names its fault.
# Run as: cmake -DCXX=<compiler> -DSOURCE_DIR=<project source> -DCASES=<file> -P CheckObjectDeclaration.cmake
set(identity "does not fit its field of the header")
set(entries "every entry needs a function and a selector of its own")
set(services "every service needs a name Object.Service.RecordType.S")
# declaration number, then the check it must trip ("" for none)
set(declarations
  "0|"
  "1|${identity}"      # a name of 64 bytes
  "2|${identity}"      # an empty name
  "3|${entries}"       # one selector twice
  "4|${entries}"       # no destroy entry
  "5|${entries}"       # an entry without a function
  "6|${services}"      # a name of three parts
  "7|${services}"      # a selector that is not in the table
  "8|${services}"      # services of two objects
  "9|${services}"      # neither .S nor .O
  "10|${services}"     # one name twice
  "11|${services}")    # a name longer than the platform takes
set(failures "")
foreach(declaration IN LISTS declarations)
  string(REPLACE "|" ";" fields "${declaration}")
  list(GET fields 0 number)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 1)
    list(GET fields 1 expected)
  endif()
  execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -fno-exceptions -fno-rtti -I${SOURCE_DIR} -DDECLARATION=${number} ${CASES}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      string(APPEND failures "declaration ${number} was to compile:\n${err}\n")
    endif()
  else()
    string(FIND "${err}" "${expected}" found)
    if(result EQUAL 0 OR found EQUAL -1)
      string(APPEND failures "declaration ${number} was to fail with \"${expected}\":\n${err}\n")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()

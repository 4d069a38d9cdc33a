# Compiles ObjectDeclarationCases.cpp once per declaration: the good one must compile, each bad
# one must fail with the one compile-time check that names its fault and, where the check can
# say it, the selector or position at fault.
# Run as: cmake -DCXX=<compiler> -DSOURCE_DIR=<project source> -DCASES=<file> -P CheckObjectDeclaration.cmake
cmake_policy(SET CMP0007 NEW)  # keep the empty fields of a declaration
# declaration number | the check's message | what the compiler's instantiation line must name
set(declarations
  "0||"
  "1|the object's name is longer than its field|"          # a name of 64 bytes
  "2|the object's name is empty|"                           # an empty name
  "13|the metaspace is longer than its field|"              # a metaspace of 64 bytes
  "3|a selector has two entries|SelectorTwice<4>"           # selector 4 twice
  "4|the table lacks a lifecycle entry|LifecycleEntryMissing<3>"  # no destroy entry
  "5|an entry of the table has no function|EntryHasNoFunction<5>"  # pair 5 without a function
  "12|has selector -1, which ends the table|EntryHasEndSelector<6>"  # pair 6 with the end's selector
  "6|is not of the form Object.Service.RecordType.S|ServiceNameNotOfTheForm<0>"  # three parts
  "9|is not of the form Object.Service.RecordType.S|ServiceNameNotOfTheForm<0>"  # neither .S nor .O
  "11|longer than the platform takes|ServiceNameOverlong<0>"
  "7|a service's selector has no entry in the table|ServiceSelectorMissing<1>"
  "8|a service names another object|ServiceOfOtherObject<1>"
  "10|a service name is given twice|ServiceNameRepeated<1>")
set(failures "")
foreach(declaration IN LISTS declarations)
  string(REPLACE "|" ";" fields "${declaration}")
  list(GET fields 0 number)
  list(GET fields 1 message)
  list(GET fields 2 named)
  execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -fno-exceptions -fno-rtti -I${SOURCE_DIR} -DDECLARATION=${number} ${CASES}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(message STREQUAL "")
    if(NOT result EQUAL 0)
      string(APPEND failures "declaration ${number} was to compile:\n${err}\n")
    endif()
    continue()
  endif()
  # Exactly one assertion fails: the one rule the declaration breaks.
  string(REGEX MATCHALL "static.assert[^\n]*failed" assertions "${err}")
  list(LENGTH assertions failed)
  string(FIND "${err}" "${message}" foundMessage)
  set(foundNamed 0)
  if(NOT named STREQUAL "")
    string(FIND "${err}" "${named}" foundNamed)
  endif()
  if(result EQUAL 0 OR foundMessage EQUAL -1 OR foundNamed EQUAL -1 OR NOT failed EQUAL 1)
    string(APPEND failures "declaration ${number} was to fail one assertion, \"${message}\" naming "
                           "\"${named}\"; ${failed} failed:\n${err}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()

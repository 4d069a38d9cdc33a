# Fails when a test's name carries the bytes GoogleTest prints for a case it cannot print, which
# differ on every run: each parameterised case prints as its name (a PrintTo beside its struct).
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD} OUTPUT_VARIABLE listing
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list the tests in ${BUILD}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*-byte object <[^\n]*" unnamed "${listing}")
if(unnamed)
  list(JOIN unnamed "\n" names)
  message(FATAL_ERROR "tests whose case prints as bytes; give its struct a PrintTo:\n${names}")
endif()

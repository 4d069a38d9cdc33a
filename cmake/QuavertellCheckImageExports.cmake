# Checks that an object image exports exactly what the loader and the inspector read and nothing
# else.
# Run as: cmake -DNM=<nm> -DIMAGE=<image> -P QuavertellCheckImageExports.cmake
# quavertell_add_object runs it after every link of an image.
execute_process(COMMAND ${NM} -D --defined-only ${IMAGE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${IMAGE}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" lines "${listing}")
set(exported "")
foreach(line ${lines})
  string(STRIP "${line}" name)
  # AddressSanitizer's own markers for instrumented globals are not part of the image's face.
  if(NOT name MATCHES "^__odr_asan")
    list(APPEND exported ${name})
  endif()
endforeach()
list(SORT exported)
# The list of services is there when the image was declared with OBJECT_IMAGE.
list(REMOVE_ITEM exported objectImageServices)
set(expected ObjectImageStart objectImageDependency objectImageEntryTable objectImageHeader)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "the image exports: ${exported}\nexpected exactly: ${expected} (and objectImageServices)")
endif()

# Configures tests/package/subproject (Quavertell taken in with FetchContent) and builds the
# example controller there; the image must come out exporting only what the loader reads.
# Run as: cmake -DSUBPROJECT_DIR=... -DQUAVERTELL_SOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DCXX=... -P ExamplesInSubproject.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SUBPROJECT_DIR} -B ${WORK_DIR} -G ${GENERATOR}
          -DCMAKE_CXX_COMPILER=${CXX} -DQUAVERTELL_SOURCE_DIR=${QUAVERTELL_SOURCE_DIR}
          -DQUAVERTELL_WITH_TOOLS=OFF
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the subproject failed:\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target controller
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK_DIR}/examples/controller.image.so)
  message(FATAL_ERROR "building the controller in the subproject failed:\n${out}\n${err}")
endif()

# Installs the build into a fresh prefix, moves the prefix elsewhere and imports the Python module
# from there with that prefix's PYTHONPATH: the module finds the agent's image and the demo
# archive beside itself, so it plays the demo with nothing of the build tree.
# Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -DPYTHON=... -DMODULE_DIR=... -P PythonAgainstInstall.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installing failed (${result}): ${err}")
endif()
file(RENAME ${WORK_DIR}/installed ${WORK_DIR}/moved)
set(script "import quavertell, sys
assert quavertell.AGENT_IMAGE.startswith(sys.argv[1]), quavertell.AGENT_IMAGE
with quavertell.Session() as s:
    s.send(1)
    s.run()
    print(s.results[0].status_name)")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WORK_DIR}/moved/${MODULE_DIR}
                        ${PYTHON} -c "${script}" ${WORK_DIR}/moved
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out STREQUAL "STATUS_COMPLETED\n")
  message(FATAL_ERROR "the installed module did not play (${result}):\n${out}\n${err}")
endif()

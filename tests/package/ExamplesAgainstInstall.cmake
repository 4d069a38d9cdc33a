# Installs the build into a fresh prefix, moves the prefix elsewhere, builds examples/ against the
# moved package as a project of its own, runs its test (the controller in-process on the host
# runtime), and runs the example controller with the agent through the moved prefix's command,
# checking what it logged: the package works wherever its prefix lies and needs nothing of the
# build tree.
# Run as: cmake -DBUILD_DIR=... -DEXAMPLES_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=...
#         -DCTEST=... -DVERSION=... -DOBJCOPY=... -DCHECK_CONSTANTS=ON|OFF -DFLAGS=... -DREADME=...
#         -P ExamplesAgainstInstall.cmake

cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(step_out "${out}" PARENT_SCOPE)
  set(step_err "${err}" PARENT_SCOPE)
endfunction()

# Every line of `expected` (lines or a list), in order, among the lines of `text`.
function(expect_lines text expected)
  string(REPLACE "\n" ";" expected "${expected}")
  set(rest "${text}")
  foreach(line IN LISTS expected)
    string(FIND "${rest}" "${line}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "expected the line '${line}' (in this order) in:\n${text}")
    endif()
    string(LENGTH "${line}\n" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(installed ${WORK_DIR}/installed)
set(prefix ${WORK_DIR}/moved)
run_step("installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${installed})
file(RENAME ${installed} ${prefix})

# Nothing of the build tree is built into what runs: the constant data of the command and of the
# agent's image name no folder of the build (debug information may; with CHECK_CONSTANTS off,
# assertions' messages may too).
set(binaries "")
if(CHECK_CONSTANTS)
  set(binaries bin/quavertell lib/quavertell/quavertell.image.so)
endif()
foreach(binary IN LISTS binaries)
  run_step("reading ${binary}'s constants" ${OBJCOPY} -O binary --only-section=.rodata ${prefix}/${binary}
           ${WORK_DIR}/constants.bin)
  file(READ ${WORK_DIR}/constants.bin constants HEX)
  foreach(folder ${BUILD_DIR} ${EXAMPLES_DIR}/..)
    get_filename_component(folder ${folder} ABSOLUTE)
    string(HEX "${folder}" pattern)
    string(FIND "${constants}" "${pattern}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${binary} holds the path ${folder}")
    endif()
  endforeach()
endforeach()

# The prefix holds the headers README counts as public and no other, and each of them finds
# every header it includes there.
file(READ ${README} readme)
string(REGEX MATCH "\\*\\*Public headers\\.\\*\\*[^\n]*(\n[^\n]+)*" public "${readme}")
string(REGEX MATCHALL "`[a-z/]+/[A-Za-z]+\\.h`" public "${public}")
string(REPLACE "`" "" public "${public}")
set(include_dir ${prefix}/include/quavertell)
file(GLOB_RECURSE installed RELATIVE ${include_dir} ${include_dir}/*)
foreach(header IN LISTS installed)
  if(NOT header IN_LIST public)
    message(FATAL_ERROR "the prefix holds ${header}, which README's \"Public headers\" does not count")
  endif()
  file(STRINGS ${include_dir}/${header} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(NOT EXISTS ${include_dir}/${included})
      message(FATAL_ERROR "the installed ${header} includes ${included}, which the prefix does not hold")
    endif()
  endforeach()
endforeach()
foreach(header IN LISTS public)
  if(NOT header IN_LIST installed)
    message(FATAL_ERROR "README counts ${header} as public, but the prefix does not hold it")
  endif()
endforeach()

run_step("the installed command's --version" ${prefix}/bin/quavertell --version)
expect_lines("${step_out}" "quavertell ${VERSION}")

run_step("configuring examples/"
  ${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${WORK_DIR}/examples -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}"
  "-DCMAKE_SHARED_LINKER_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run_step("building examples/" ${CMAKE_COMMAND} --build ${WORK_DIR}/examples)
# Its own test: the controller run in-process through Quavertell::host.
run_step("testing examples/" ${CTEST} --test-dir ${WORK_DIR}/examples --output-on-failure --no-tests=error)
# The level meter's test too, which checks every piece against the WAV files the command extracted.
string(FIND "${step_out}" "levelmeter_measures_every_piece ..." measured)
if(measured EQUAL -1)
  message(FATAL_ERROR "the level meter's test did not run:\n${step_out}")
endif()

# The example controller with the agent: a sound sent while one plays is refused STATUS_BUSY and
# sent again once the agent is free. Each object in a process of its own (run's default), all in
# the command's process, and each in its own with the entries running free on the wall clock:
# the same lines.
foreach(where --isolate --in-process "--realtime;--concurrent")
  run_step("running the example controller ${where}"
    ${prefix}/bin/quavertell run ${where} --connect ${EXAMPLES_DIR}/controller/controller.connect
    ${WORK_DIR}/examples/controller.image.so)
  expect_lines("${step_err}" [[Controller : sound 1 STATUS_BUSY
Controller : sound 1 goes again when the agent is free
Controller : sound 0 STATUS_COMPLETED
Controller : sound 1 STATUS_COMPLETED
Controller : sound 2 STATUS_COMPLETED
Controller : done, 3 of 3 sounds played]])
endforeach()

# The level meter beside the host speaker on the agent's Speaker subject: the run warns at the
# meter's line, with why, and both still get pieces, but not all of them.
file(WRITE ${WORK_DIR}/two-speakers.connect
  "Quavertell.Speaker.OSoundVectorData.S HostSpeaker.Speaker.OSoundVectorData.O\n"
  "Quavertell.Speaker.OSoundVectorData.S LevelMeter.Speaker.OSoundVectorData.O\n"
  "Quavertell.Result.TivenAgentResult.S Controller.Result.TivenAgentResult.O\n"
  "Controller.Command.TivenAgentCommand.S Quavertell.Command.TivenAgentCommand.O\n")
# The two take pieces from each other, which the closing report says, exiting 1.
execute_process(COMMAND ${prefix}/bin/quavertell run --connect ${WORK_DIR}/two-speakers.connect
                        ${WORK_DIR}/examples/controller.image.so ${WORK_DIR}/examples/levelmeter.image.so
                RESULT_VARIABLE result ERROR_VARIABLE step_err OUTPUT_QUIET)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "running two speakers exited ${result}, not 1:\n${step_err}")
endif()
string(FIND "${step_err}" "dropped unsent: the observer's queue was full\n" lost)
if(lost EQUAL -1)
  message(FATAL_ERROR "running two speakers did not say what was lost:\n${step_err}")
endif()
expect_lines("${step_err}" "ServiceManager: ${WORK_DIR}/two-speakers.connect:2: warning: Quavertell.Speaker.OSoundVectorData.S gets a second observer, LevelMeter.Speaker.OSoundVectorData.O: the agent sends its next piece on every ready message from any of its observers, so two speakers take the sound at twice its rate and each loses pieces
LevelMeter : piece 0, 16000 Hz 16-bit, peak 22013 of 32767")

# The command plays from the moved prefix's own files: with its demo archive gone, it names the
# archive it looked for there.
run_step("playing from the moved prefix" ${prefix}/bin/quavertell play 0)
expect_lines("${step_out}" "result agentID=2 soundIndex=0 status=1 STATUS_COMPLETED")
file(REMOVE ${prefix}/share/quavertell/demo.oda)
execute_process(COMMAND ${prefix}/bin/quavertell play 0 RESULT_VARIABLE result ERROR_VARIABLE err)
string(FIND "${err}" "${prefix}/share/quavertell/demo.oda" named)
if(NOT result EQUAL 2 OR named EQUAL -1)
  message(FATAL_ERROR "without its demo archive the command was to fail naming "
                      "${prefix}/share/quavertell/demo.oda; it exited ${result}:\n${err}")
endif()

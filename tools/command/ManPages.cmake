# Makes the manual pages of the quavertell command from its own --help texts with help2man:
# quavertell(1) for the command, and quavertell-play(1), quavertell-oda-pack(1) and so on for
# each subcommand, the way git's are named. Run as a script:
#   cmake -DCOMMAND=<quavertell> -DHELP2MAN=<help2man> -DOUT_DIR=<dir> -P ManPages.cmake
foreach(variable COMMAND HELP2MAN OUT_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ManPages.cmake needs -D${variable}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${OUT_DIR})
set(work ${OUT_DIR}/.work)
file(MAKE_DIRECTORY ${work})

# The subcommands and their one-line summaries, from the command listing of --help: two spaces,
# the command's words, two or more spaces, the summary.
execute_process(COMMAND ${COMMAND} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${COMMAND} --help failed: ${status}")
endif()
string(REGEX REPLACE ".*\ncommands:\n" "" listing "${help}")
string(REGEX REPLACE "\n\n.*" "" listing "${listing}")
# A summary may hold ';', which separates the items of a CMake list.
string(REPLACE ";" "<semicolon>" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")

set(see_also "")
foreach(line IN LISTS listing)
  if(NOT line MATCHES "^  ([^ ]+( [^ ]+)*)  +(.*)$")
    message(FATAL_ERROR "unexpected line in the command listing: '${line}'")
  endif()
  set(words ${CMAKE_MATCH_1})
  string(REPLACE "<semicolon>" ";" summary "${CMAKE_MATCH_3}")
  string(REPLACE " " "-" page "quavertell-${words}")
  # help2man runs a program with --help and --version: this one passes --help to the subcommand
  # and gives the command's version under the page's name, which help2man takes for the title.
  set(wrapper ${work}/${page})
  file(WRITE ${wrapper}
       "#!/bin/sh\n"
       "if [ \"$1\" = --version ]; then \"${COMMAND}\" --version | sed 's/^quavertell/${page}/'; exit; fi\n"
       "exec \"${COMMAND}\" ${words} \"$@\"\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(WRITE ${work}/${page}.h2m "[SEE ALSO]\n.BR quavertell (1)\n")
  execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr "--name=${summary}"
                          --include=${work}/${page}.h2m --output=${OUT_DIR}/${page}.1 ${wrapper}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${page}: ${status}")
  endif()
  string(APPEND see_also ".BR ${page} (1)\n")
endforeach()

file(WRITE ${work}/quavertell.h2m "[SEE ALSO]\n${see_also}")
execute_process(COMMAND ${HELP2MAN} --no-info "--name=the Quavertell sound agent's command"
                        --include=${work}/quavertell.h2m --output=${OUT_DIR}/quavertell.1 ${COMMAND}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed for quavertell: ${status}")
endif()
file(REMOVE_RECURSE ${work})

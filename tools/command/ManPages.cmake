# Makes the manual pages of the quavertell command from its own --help texts with help2man:
# quavertell(1) for the command, quavertell-oda(1) for a group of subcommands, and
# quavertell-play(1), quavertell-oda-pack(1) and so on for each subcommand. The help's "Usage:",
# "Options:" and "Examples:" become the pages' SYNOPSIS, OPTIONS and EXAMPLES; its "Exit status:"
# is handed over as a section of its own. Run as a script:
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
string(REGEX REPLACE ".*\nCommands:\n" "" listing "${help}")
string(REGEX REPLACE "\n\n.*" "" listing "${listing}")
# A summary may hold ';', which separates the items of a CMake list.
string(REPLACE ";" "<semicolon>" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")

# Makes the page PAGE from `COMMAND WORDS... --help`, named SUMMARY.
function(make_page page words summary)
  # help2man runs a program with --help and --version: this one passes --help to the subcommand,
  # marks the exit status heading as a section of the page, and gives the command's version under
  # the page's name, which help2man takes for the title.
  set(wrapper ${work}/${page})
  file(WRITE ${wrapper}
       "#!/bin/sh\n"
       "if [ \"$1\" = --version ]; then \"${COMMAND}\" --version | sed 's/^quavertell/${page}/'; exit; fi\n"
       "\"${COMMAND}\" ${words} \"$@\" | sed 's/^Exit status:$/*Exit status*/'\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  if(page STREQUAL "quavertell")
    file(WRITE ${work}/${page}.h2m "[SEE ALSO]\n${see_also}")
  else()
    file(WRITE ${work}/${page}.h2m "[SEE ALSO]\n.BR quavertell (1)\n")
  endif()
  execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr "--name=${summary}"
                          --include=${work}/${page}.h2m --output=${OUT_DIR}/${page}.1 ${wrapper}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${page}: ${status}")
  endif()
  # Service and file names are long words: no hyphenation inside them, and no stretched spaces.
  file(READ ${OUT_DIR}/${page}.1 text)
  string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n.ad l\n" text "${text}")
  file(WRITE ${OUT_DIR}/${page}.1 "${text}")
endfunction()

set(see_also "")
set(groups "")
foreach(line IN LISTS listing)
  if(line MATCHES "^   ")
    continue()  # a summary wrapped on to the next line
  endif()
  if(NOT line MATCHES "^  ([^ ]+( [^ ]+)*)  +(.*)$")
    message(FATAL_ERROR "unexpected line in the command listing: '${line}'")
  endif()
  set(words ${CMAKE_MATCH_1})
  string(REPLACE "<semicolon>" ";" summary "${CMAKE_MATCH_3}")
  string(REPLACE " " "-" page "quavertell-${words}")
  make_page(${page} "${words}" "${summary}")
  string(APPEND see_also ".BR ${page} (1)\n")
  # A command of a group ("oda pack"): the group gets a page of its own too.
  if(words MATCHES "^([^ ]+) ([^ ]+)$")
    list(FIND groups ${CMAKE_MATCH_1} known)
    if(known EQUAL -1)
      list(APPEND groups ${CMAKE_MATCH_1})
    endif()
    list(APPEND group_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()

foreach(group IN LISTS groups)
  string(REPLACE ";" ", " members "${group_${group}}")
  make_page(quavertell-${group} ${group} "the ${group} commands: ${members}")
  string(APPEND see_also ".BR quavertell-${group} (1)\n")
endforeach()

make_page(quavertell "" "the Quavertell sound agent's command")
file(REMOVE_RECURSE ${work})

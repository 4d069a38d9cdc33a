# How the modules meet in the build: each folder is one module whose headers are included by
# their folder ("platform/OSubject.h", "host/core/MessageRuntime.h"), and a target can include a
# module's headers only when it links that module.

# Gives `target` (and, by `scope`, what links it) an include root in which the source folder
# `dir` (relative to the project's source folder) is visible at its own path: the whole folder,
# or, for a folder that several targets share, only the target's own headers.
#
#   quavertell_module_headers(TARGET SCOPE DIR [HEADERS name.h... | EXCEPT name.h...]
#                             [INSTALLED name.h... | INSTALLED ALL])
#
# HEADERS shows only those headers of DIR, EXCEPT all of its headers but those. INSTALLED names
# the headers a user of the installed package may include (ALL: every header shown); the install
# rules install those and no other, and find them the same way under the package's include folder.
function(quavertell_module_headers target scope dir)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "HEADERS;EXCEPT;INSTALLED")
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  set(source ${PROJECT_SOURCE_DIR}/${dir})
  file(REMOVE_RECURSE ${root}/${dir})
  if(arg_HEADERS OR arg_EXCEPT)
    set(shown ${arg_HEADERS})
    if(arg_EXCEPT)
      file(GLOB shown RELATIVE ${source} ${source}/*.h)
      list(REMOVE_ITEM shown ${arg_EXCEPT})
    endif()
    file(MAKE_DIRECTORY ${root}/${dir})
    foreach(header IN LISTS shown)
      if(NOT EXISTS ${source}/${header})
        message(FATAL_ERROR "quavertell_module_headers(${target}): no header ${dir}/${header}")
      endif()
      file(CREATE_LINK ${source}/${header} ${root}/${dir}/${header} SYMBOLIC)
    endforeach()
  else()
    file(GLOB shown RELATIVE ${source} ${source}/*.h)
    get_filename_component(parent ${root}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source} ${root}/${dir} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>
                             $<INSTALL_INTERFACE:${QUAVERTELL_INSTALL_INCLUDEDIR}>)

  set(installed ${arg_INSTALLED})
  if(installed STREQUAL "ALL")
    set(installed ${shown})
  endif()
  foreach(header IN LISTS installed)
    if(NOT header IN_LIST shown)
      message(FATAL_ERROR "quavertell_module_headers(${target}): ${dir}/${header} is installed but not shown")
    endif()
    set_property(TARGET ${target} APPEND PROPERTY QUAVERTELL_INSTALLED_HEADERS ${dir}/${header})
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/QuavertellObject.cmake)

# How the modules meet in the build: each folder is one module whose headers are included by
# their folder ("platform/OSubject.h", "host/core/MessageRuntime.h"), and a target can include a
# module's headers only when it links that module.

# Gives `target` (and, by `scope`, what links it) an include root in which only the source folder
# `dir` (relative to the project's source folder) is visible, at its own path. Installed, the
# headers are found the same way under the package's include folder.
function(quavertell_module_headers target scope dir)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${dir} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>
                             $<INSTALL_INTERFACE:${QUAVERTELL_INSTALL_INCLUDEDIR}>)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/QuavertellObject.cmake)

# How the modules meet in the build: each folder is one module whose headers are included by
# their folder ("platform/OSubject.h", "host/core/MessageRuntime.h"), and a target can include a
# module's headers only when it links that module.

# Gives `target` (and, by `scope`, what links it) an include root in which only the source folder
# `dir` (relative to the project's source folder) is visible, at its own path.
function(quavertell_module_headers target scope dir)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${dir} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()

# Code that runs inside an object (the agent, the messaging library it carries, host-side
# objects derived from the platform's classes) is built without exceptions or RTTI, so those
# rules hold by construction, and with hidden symbols, so an image's copy of a library is never
# bound to another copy's symbols when it is loaded.
function(quavertell_object_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# How object code is built, and quavertell_add_object, which builds an object image. Shared by
# Quavertell's own build and, installed with the package, by projects that build objects of
# their own against it.

# Code that runs inside an object (the agent, the messaging library it carries, host-side
# objects derived from the platform's classes) is built without exceptions or RTTI, so those
# rules hold by construction. Quavertell::platform carries these to what links it.
set(QUAVERTELL_OBJECT_CODE_OPTIONS -fno-exceptions -fno-rtti)

# Builds `target` as object code: the options above, and hidden symbols, so that an image's
# copy of a library is never bound to another copy's symbols when it is loaded.
function(quavertell_object_code target)
  target_compile_options(${target} PRIVATE ${QUAVERTELL_OBJECT_CODE_OPTIONS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# quavertell_add_object(NAME SOURCES file...)
#
# Builds the object image NAME.image.so from the sources, which declare the image with
# OBJECT_IMAGE (platform/ObjectDeclaration.h). The image links Quavertell::platform into itself,
# is built as object code and exports only what the loader reads, the C++ library's templates
# it instantiates included: after each link a check fails the build when it exports anything else. Link further libraries with
# target_link_libraries(NAME PRIVATE ...).
function(quavertell_add_object name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "quavertell_add_object(${name}): no SOURCES given")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quavertell_add_object(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${name} SHARED ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE Quavertell::platform)
  quavertell_object_code(${name})
  # Every library the image links stays inside it, and nothing is left for the loader to find.
  # The C++ library's templates and type information that an object's code instantiates have
  # default visibility whatever the preset says; the version script keeps them inside too, so an
  # object that uses the C++ library still exports only what the loader reads.
  set(exports ${CMAKE_BINARY_DIR}/quavertell-image.exports)
  if(NOT EXISTS ${exports})
    file(WRITE ${exports} "{ global: ObjectImageStart; objectImage*; local: *; };\n")
  endif()
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined -Wl,--version-script=${exports})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${exports})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".image.so")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DIMAGE=$<TARGET_FILE:${name}>
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QuavertellCheckImageExports.cmake
    COMMENT "Checking what ${name} exports"
    VERBATIM)
endfunction()

# What `cmake --install` puts in the prefix: the headers of the installed modules, their
# libraries, the command, the agent's image and the demo archive, and the package configuration
# that find_package(Quavertell) reads. Each kind of file has its block; add new ones the same way.
include(CMakePackageConfigHelpers)

# The public headers, those each module names INSTALLED (quavertell_module_headers), under their
# folders as the code includes them ("platform/OSubject.h"); README lists them.
set(QUAVERTELL_INSTALLED_TARGETS
    quavertell_platform_api quavertell_platform quavertell_object_platform quavertell_records
    quavertell_sounddata quavertell_host_core quavertell_host_os quavertell_host_objects
    quavertell_host_runtime)
foreach(target IN LISTS QUAVERTELL_INSTALLED_TARGETS)
  get_target_property(headers ${target} QUAVERTELL_INSTALLED_HEADERS)
  foreach(header IN LISTS headers)
    if(header)
      get_filename_component(dir ${header} DIRECTORY)
      install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${QUAVERTELL_INSTALL_INCLUDEDIR}/${dir}
              COMPONENT development)
    endif()
  endforeach()
endforeach()

# Libraries and the targets that find_package gives, named Quavertell::<export name>.
install(TARGETS ${QUAVERTELL_INSTALLED_TARGETS}
        EXPORT QuavertellTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS quavertell_image EXPORT QuavertellTargets
        LIBRARY DESTINATION ${QUAVERTELL_INSTALL_IMAGEDIR} COMPONENT runtime)

# The command and the demo archive it plays by default, at the places it looks for them.
if(QUAVERTELL_WITH_TOOLS)
  install(TARGETS quavertell EXPORT QuavertellTargets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${QUAVERTELL_DEMO_ARCHIVE} DESTINATION ${QUAVERTELL_INSTALL_DATADIR} COMPONENT runtime)
  # Its bash completion where bash-completion looks, and its manual pages when they were made.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/command/quavertell.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quavertell COMPONENT runtime)
  if(QUAVERTELL_MAN_DIR)
    install(DIRECTORY ${QUAVERTELL_MAN_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime
            FILES_MATCHING PATTERN "*.1")
  endif()
endif()

# The package configuration.
install(EXPORT QuavertellTargets NAMESPACE Quavertell:: DESTINATION ${QUAVERTELL_INSTALL_CMAKEDIR}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuavertellConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuavertellConfig.cmake
  INSTALL_DESTINATION ${QUAVERTELL_INSTALL_CMAKEDIR}
  PATH_VARS QUAVERTELL_INSTALL_DATADIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuavertellConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES
          ${PROJECT_BINARY_DIR}/QuavertellConfig.cmake
          ${PROJECT_BINARY_DIR}/QuavertellConfigVersion.cmake
          ${PROJECT_SOURCE_DIR}/cmake/QuavertellObject.cmake
          ${PROJECT_SOURCE_DIR}/cmake/QuavertellCheckImageExports.cmake
        DESTINATION ${QUAVERTELL_INSTALL_CMAKEDIR} COMPONENT development)

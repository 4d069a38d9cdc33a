# Where the package's files go when installed, and the build tree laid out the same way around
# the command: the command finds its agent image and demo archive relative to its own location,
# so it works from the build tree, from the install prefix, and from a prefix moved elsewhere.
include(GNUInstallDirs)
foreach(dir BINDIR LIBDIR DATADIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} is '${CMAKE_INSTALL_${dir}}': the command finds its "
                        "files relative to its own folder, so the install folders must be relative "
                        "ones under the prefix.")
  endif()
endforeach()

set(QUAVERTELL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quavertell)
set(QUAVERTELL_INSTALL_IMAGEDIR ${CMAKE_INSTALL_LIBDIR}/quavertell)
set(QUAVERTELL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/quavertell)
set(QUAVERTELL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quavertell)
set(QUAVERTELL_DEMO_ARCHIVE_NAME demo.oda)  # in the data folder

# The image's and the demo archive's folders as seen from the command's folder.
file(RELATIVE_PATH QUAVERTELL_IMAGEDIR_FROM_COMMAND ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${QUAVERTELL_INSTALL_IMAGEDIR})
file(RELATIVE_PATH QUAVERTELL_DATADIR_FROM_COMMAND ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${QUAVERTELL_INSTALL_DATADIR})

# In the build tree the command is built in tools/ (where the README runs it from), and the
# image and the demo archive at the same relative places.
set(QUAVERTELL_BUILD_BINDIR ${PROJECT_BINARY_DIR}/tools)
foreach(kind IMAGEDIR DATADIR)
  cmake_path(ABSOLUTE_PATH QUAVERTELL_${kind}_FROM_COMMAND BASE_DIRECTORY ${QUAVERTELL_BUILD_BINDIR}
             NORMALIZE OUTPUT_VARIABLE QUAVERTELL_BUILD_${kind})
  cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${QUAVERTELL_BUILD_${kind}} NORMALIZE inside)
  if(NOT inside)
    message(FATAL_ERROR "CMAKE_INSTALL_BINDIR '${CMAKE_INSTALL_BINDIR}' is deeper than the "
                        "install's library or data folder: the build tree could not mirror it.")
  endif()
endforeach()

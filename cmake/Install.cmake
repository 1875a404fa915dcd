# SPDX-License-Identifier: MIT
# Installation: the three libraries, the tool, the headers under
# include/vorncd/, a CMake package (find_package(vorncd) gives vorncd::host,
# vorncd::support and VORNCD_MODULE, the module's path) and a pkg-config file.
#
# Everything installed is relocatable: the tool and the module find the host
# library through $ORIGIN, the CMake package through its own location, and
# the pkg-config file through ${pcfiledir}, so `cmake --install --prefix` may
# put the tree anywhere.
include(CMakePackageConfigHelpers)

install(DIRECTORY include/vorncd DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

install(TARGETS vornhost vornsupport EXPORT vorncdTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set_target_properties(vornsupport PROPERTIES EXPORT_NAME support)

# The tool, and the module beside the host library (the module's own RPATH is
# $ORIGIN, so it finds libvornhost.so in the same folder).
if(TARGET vorncd_tool)
  install(TARGETS vorncd_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET vorncd_module)
  set_target_properties(vorncd_module PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS vorncd_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# (installer/table/ adds the table compiler, vorncd::tablec, to the export.)
install(EXPORT vorncdTargets NAMESPACE vorncd::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vorncd)
configure_package_config_file(cmake/vorncdConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vorncdConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vorncd
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vorncdConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorncdConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vorncdConfigVersion.cmake
              cmake/VornDriveTable.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vorncd)

# The prefix as seen from the pkg-config file's own folder.
file(RELATIVE_PATH VORNCD_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VORNCD_PC_TO_PREFIX "${VORNCD_PC_TO_PREFIX}")
configure_file(cmake/vorncd.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vorncd.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorncd.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

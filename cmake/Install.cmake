# SPDX-License-Identifier: MIT
# Installation: the three libraries, the tool, the headers under
# include/vorncd/, a CMake package (find_package(vorncd) gives vorncd::host,
# vorncd::support, vorncd::module and VORNCD_MODULE, the module's path) and a
# pkg-config file.
#
# Everything installed is relocatable: the tool and the module find the host
# library through $ORIGIN, the CMake package through its own location, and
# the pkg-config file through ${pcfiledir}, so `cmake --install --prefix` may
# put the tree anywhere.
#
# Every rule names its component, which is also its Debian package
# (cmake/Package.cmake): `library` holds the shared library libvornhost.so.1
# alone (the package named after its SONAME), `runtime` the module, the tool,
# its manual pages, the manuals they point to and its completion, `compiler`
# the table compiler with its page, and `development` what building against
# vorncd needs (the headers, libvornsupport.a, the libvornhost.so link, the
# CMake and pkg-config files, the section 3 pages and the platform manuals).
# A rule without one lands in no package: the package test compares the
# components with a plain install.
include(CMakePackageConfigHelpers)

install(DIRECTORY include/vorncd DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development FILES_MATCHING PATTERN "*.h")

install(TARGETS vornhost vornsupport EXPORT vorncdTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
set_target_properties(vornsupport PROPERTIES EXPORT_NAME support)

# The tool, and the module in a folder of its own under the libdir: a module
# is loaded by path, never linked, so it stays off the linker's search path
# (and needs no SONAME); its RPATH finds libvornhost.so one level up.
install(TARGETS vorncd_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
set_target_properties(vorncd_module PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS vorncd_module EXPORT vorncdTargets
        LIBRARY DESTINATION ${VORNCD_INSTALL_MODULEDIR} COMPONENT runtime)

# The licence and the release history, in the Debian forms, in each package's
# documentation folder (gzip -9n: no name or time stamp in the header).
find_program(VORNCD_GZIP gzip)
set(doc_files packaging/copyright)
if(VORNCD_GZIP)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    COMMAND ${VORNCD_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
            > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    DEPENDS packaging/changelog VERBATIM)
  add_custom_target(vorncd_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  list(APPEND doc_files ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
endif()
# Each package's folder also holds the manuals (docs/*.md) that its pages
# point to: the command's JSON fields and export grammar and the profile
# format beside the tool, the table format beside the compiler, the platform
# and support layer beside the headers.
set(VORNCD_DOC_PACKAGES libvornhost1 vorncd vorncd-tablec vorncd-dev)
set(VORNCD_DOC_COMPONENTS library runtime compiler development)
set(VORNCD_DOCS_runtime docs/cli.md docs/profile-format.md)
set(VORNCD_DOCS_compiler docs/drive-table.md)
set(VORNCD_DOCS_development docs/host.md docs/nls.md docs/shared-memory.md docs/text.md
    docs/files.md docs/heap.md docs/glossary.md)
foreach(package component IN ZIP_LISTS VORNCD_DOC_PACKAGES VORNCD_DOC_COMPONENTS)
  install(FILES ${doc_files} ${VORNCD_DOCS_${component}}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# (installer/table/ adds the table compiler, vorncd::tablec, to the export.)
install(EXPORT vorncdTargets NAMESPACE vorncd::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vorncd COMPONENT development)
configure_package_config_file(cmake/vorncdConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vorncdConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vorncd
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vorncdConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorncdConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vorncdConfigVersion.cmake
              cmake/VornDriveTable.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vorncd COMPONENT development)

# The pkg-config file in two forms, chosen when it is installed: under /usr
# (the Debian packages) with plain paths, which pkg-config knows for the
# system's own and leaves out (-I/usr/include); anywhere else relative to
# its own folder (${pcfiledir}), so that the tree may be moved.
file(RELATIVE_PATH VORNCD_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VORNCD_PC_TO_PREFIX "${VORNCD_PC_TO_PREFIX}")
set(VORNCD_PC_PREFIX "\${pcfiledir}/${VORNCD_PC_TO_PREFIX}")
configure_file(cmake/vorncd.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/relocatable/vorncd.pc @ONLY)
set(VORNCD_PC_PREFIX /usr)
configure_file(cmake/vorncd.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/usr/vorncd.pc @ONLY)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(vorncd_pc_form usr)
  else()
    set(vorncd_pc_form relocatable)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
       FILES \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/\${vorncd_pc_form}/vorncd.pc\")
" COMPONENT development)

# The manual pages, compressed as Debian ships them (uncompressed when there
# is no gzip), and the bash completion where bash-completion looks for it:
# its pkg-config completionsdir taken relative to bash-completion's own
# prefix, so that the file lands under this installation's prefix (a
# packager's staging tree, a relocated install) and not in the system's.
# Each page with its section and component.
set(VORNCD_MAN_PAGES docs/man/vorncd.1 docs/man/vorncd-tablec.1 docs/man/vorncd-profile.5)
set(VORNCD_MAN_COMPONENTS runtime compiler runtime)
foreach(page component IN ZIP_LISTS VORNCD_MAN_PAGES VORNCD_MAN_COMPONENTS)
  get_filename_component(page_name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${page_name})
  if(VORNCD_GZIP)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${page_name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${VORNCD_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${page}
              > ${CMAKE_CURRENT_BINARY_DIR}/man/${page_name}.gz
      DEPENDS ${page} VERBATIM)
    list(APPEND vorncd_man_outputs ${CMAKE_CURRENT_BINARY_DIR}/man/${page_name}.gz)
    set(page_file ${CMAKE_CURRENT_BINARY_DIR}/man/${page_name}.gz)
  else()
    set(page_file ${CMAKE_CURRENT_SOURCE_DIR}/${page})
  endif()
  install(FILES ${page_file} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endforeach()
if(vorncd_man_outputs)
  add_custom_target(vorncd_man_pages ALL DEPENDS ${vorncd_man_outputs})
endif()
# The section 3 pages (docs/man/reference/), a page per header or family
# and a link page per function, with the headers they are written from.
install(DIRECTORY ${VORNCD_MAN3_INSTALL_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
        COMPONENT development)

set(VORNCD_COMPLETIONSDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(BASH_COMPLETION QUIET bash-completion)
  if(BASH_COMPLETION_FOUND)
    pkg_get_variable(bash_completion_dir bash-completion completionsdir)
    pkg_get_variable(bash_completion_prefix bash-completion prefix)
    if(bash_completion_prefix AND bash_completion_dir MATCHES "^${bash_completion_prefix}/(.+)$")
      set(VORNCD_COMPLETIONSDIR ${CMAKE_MATCH_1})
    endif()
  endif()
endif()
install(FILES tools/completion/vorncd DESTINATION ${VORNCD_COMPLETIONSDIR} COMPONENT runtime)

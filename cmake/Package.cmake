# SPDX-License-Identifier: MIT
# The Debian packages, made by CPack from the install components of
# cmake/Install.cmake: `vorncd` (component runtime) and `vorncd-dev`
# (component development, which depends on the same version of vorncd).
#   cmake --preset package && cmake --build --preset package
#   cpack --preset package          (or `make package`)
# The package preset installs under /usr, so that GNUInstallDirs gives the
# multiarch libdir.  The description's first line is the package's synopsis.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorncd)
set(CPACK_PACKAGE_VENDOR "The vorncd developers")
set(CPACK_PACKAGE_CONTACT "The vorncd developers <vorncd@vorncd.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libvornhost.so.1 gets a shlibs entry (the only shared library with a
# SONAME), and the ldconfig trigger runs on install and removal.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vorncd)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "CD-ROM drive table installer and its host platform
The loadable module libvorncd.so merges a built-in table of 53 CD-ROM drive
models into a directory's drive profile.  This package holds the module, the
host platform library libvornhost.so.1 it runs on, and the vorncd tool that
installs a module's drive table and shows profiles and tables.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vorncd-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "CD-ROM drive table installer: development files
Headers, the static support layer libvornsupport.a, the libvornhost.so link,
the CMake package (vorncd::host, vorncd::support, vorncd::module) and the
pkg-config file, and vorncd-tablec, the drive table compiler for shipping a
table in a module of one's own.")

include(CPack)

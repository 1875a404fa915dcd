# SPDX-License-Identifier: MIT
# The Debian packages, made by CPack from the install components of
# cmake/Install.cmake, in the shape Debian gives a C library:
#   libvornhost1   (library)      libvornhost.so.1, named after its SONAME,
#                                 with its shlibs and symbols files
#   vorncd         (runtime)      the tool, the module and the completion
#   vorncd-tablec  (compiler)     the table compiler, a build tool
#   vorncd-dev     (development)  headers, the support archive, the link,
#                                 the CMake and pkg-config files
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
set(CPACK_COMPONENTS_ALL library runtime compiler development)
# Each dependency between components becomes "package (= version)".
set(CPACK_COMPONENT_RUNTIME_DEPENDS library)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library compiler)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in each component's staging folder; the tool and the
# module find libvornhost.so.1 in the library's, beside it (its dependency
# is the component dependency above).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../library/usr/${CMAKE_INSTALL_LIBDIR})

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvornhost1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs entry (libvornhost 1 libvornhost1 (>= version)); the symbols
# file, kept by hand as Debian keeps one, says in which version each symbol
# came (the package test checks it against the library's exports); the
# ldconfig trigger, and no maintainer script (packaging/finish_debs.cmake
# drops the ones CPack writes to run ldconfig).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/symbols ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
  "CD-ROM drive table installer: host platform library
The host platform that the vorncd drive-table module and the programs that
load it run on: modules and their resources, private and shared memory,
files, national language support and durable profiles, one instance per
process.  This package holds the shared library libvornhost.so.1.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vorncd)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "CD-ROM drive table installer
The loadable module libvorncd.so merges a built-in table of 53 CD-ROM drive
models into a directory's drive profile.  This package holds the module and
the vorncd tool that installs a module's drive table and shows, edits,
exports and checks profiles and tables.")

set(CPACK_DEBIAN_COMPILER_PACKAGE_NAME vorncd-tablec)
set(CPACK_DEBIAN_COMPILER_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_COMPILER_DESCRIPTION
  "CD-ROM drive table installer: drive table compiler
vorncd-tablec checks a drive table written as text and turns it into a
resource note that a build attaches to a loadable module, for shipping a
table in a module of one's own.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vorncd-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "CD-ROM drive table installer: development files
Headers, the static support layer libvornsupport.a, the libvornhost.so link,
the CMake package (vorncd::host, vorncd::support, vorncd::module,
vorncd::tablec), the pkg-config file and the section 3 reference.")

# What CPack cannot say itself (Multi-Arch; the trigger alone running
# ldconfig), added to the finished packages.  Multi-Arch only where the
# libraries lie in the multiarch libdir, as GNUInstallDirs gives it for the
# /usr prefix of the package preset (a tree configured for /usr/local puts
# them in lib/, which "same" would make clash between architectures).
if(CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR MATCHES "/${CMAKE_LIBRARY_ARCHITECTURE}$")
  set(CPACK_VORNCD_MULTIARCH "libvornhost1=same;vorncd=foreign;vorncd-tablec=foreign;vorncd-dev=same")
endif()
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/finish_debs.cmake)

include(CPack)

# SPDX-License-Identifier: MIT
# Debian's hardening flags, as dpkg-buildflags gives them with every
# hardening feature asked for (DEB_BUILD_MAINT_OPTIONS=hardening=+all):
# _FORTIFY_SOURCE, the stack protector, format-string checks, relro and
# bindnow (-z now).  dpkg-buildflags' own -g -O2 are stripped: the build type
# sets optimisation and debug information.  Used by the release and package
# presets (VORNCD_DEB_BUILDFLAGS); the package test checks the packaged
# binaries with hardening-check.  A system without dpkg-buildflags builds
# without them, with a warning.
find_program(VORNCD_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VORNCD_DPKG_BUILDFLAGS)
  message(WARNING "VORNCD_DEB_BUILDFLAGS: dpkg-buildflags not found; building without Debian's hardening flags")
  return()
endif()
foreach(flags CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            "DEB_CFLAGS_MAINT_STRIP=-g -O2" "DEB_CXXFLAGS_MAINT_STRIP=-g -O2"
            ${VORNCD_DPKG_BUILDFLAGS} --get ${flags}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(VORNCD_DEB_${flags} UNIX_COMMAND "${value}")
endforeach()
message(STATUS "Debian build flags: ${VORNCD_DEB_CPPFLAGS} ${VORNCD_DEB_CXXFLAGS} ${VORNCD_DEB_LDFLAGS}")
foreach(flag IN LISTS VORNCD_DEB_CPPFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:${flag}>)
endforeach()
foreach(flag IN LISTS VORNCD_DEB_CFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag IN LISTS VORNCD_DEB_CXXFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
add_link_options(${VORNCD_DEB_LDFLAGS})

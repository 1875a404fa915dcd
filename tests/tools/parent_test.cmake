# SPDX-License-Identifier: MIT
# Builds the project in parent/ with vorncd's source tree taken in by HOW
# (subdirectory or fetchcontent), runs its program, and checks that none of
# vorncd's tests came along although the parent's testing is on.
#   cmake -DHOW=... -DSOURCE=<vorncd source> -DPARENT=<parent/> -DWORK=<scratch>
#         -DGENERATOR=... -DCC=... -DCXX=... -DNM=... -DWERROR=ON|OFF -P parent_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/profile)
include(${CMAKE_CURRENT_LIST_DIR}/../support/step.cmake)
step(${CMAKE_COMMAND} -S ${PARENT} -B ${WORK}/build -G ${GENERATOR} -DVORNCD_HOW=${HOW}
     -DVORNCD_SOURCE=${SOURCE} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
     -DVORNCD_WERROR=${WERROR} -DCMAKE_BUILD_TYPE=Debug)
step(${CMAKE_COMMAND} --build ${WORK}/build)
step(${WORK}/build/parent_app ${WORK}/profile)
if(NOT out STREQUAL "ok\n")
  message(FATAL_ERROR "the parent's program said: ${out}")
endif()
# A module that links the support archive exports its own function and
# nothing of the archive's.  Left out, as in package_test.sh: inline
# functions of the C++ library's namespace std, which it declares visible and
# an unoptimised build emits, and the descriptions of function types that the
# undefined-behaviour sanitizer emits (_ZTIF, _ZTSF).
file(GLOB_RECURSE support_module ${WORK}/build/libparent_support.so)
step(${NM} -D --defined-only --format=just-symbols ${support_module})
string(REGEX REPLACE "(^|\n)(_ZN?K?St|_ZT[IS]F)[^\n]*" "" out "${out}")
string(REGEX REPLACE "^\n+" "" out "${out}")
if(NOT out STREQUAL "support_module_entry\n")
  message(FATAL_ERROR "a module linking vorncd::support exports:\n${out}")
endif()
step(${CMAKE_COMMAND} -E chdir ${WORK}/build ctest -N)
if(NOT out MATCHES "Total Tests: 0")
  message(FATAL_ERROR "vorncd's tests came into the parent's build:\n${out}")
endif()
file(GLOB_RECURSE test_support ${WORK}/build/*vorntestsupport*)
if(test_support)
  message(FATAL_ERROR "vorncd's test helpers were built: ${test_support}")
endif()
file(REMOVE_RECURSE ${WORK})

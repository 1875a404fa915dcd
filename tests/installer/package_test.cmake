# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, builds the consumer project
# against it with find_package(vorncd), and runs its check.
#   cmake -DBUILD=<build dir> -DSOURCE=<consumer source> -DWORK=<scratch> -P package_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/profile)
include(${CMAKE_CURRENT_LIST_DIR}/../support/step.cmake)
step(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
step(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G Ninja -DCMAKE_PREFIX_PATH=${WORK}/prefix
     -DCMAKE_BUILD_TYPE=Debug)
step(${CMAKE_COMMAND} --build ${WORK}/build)
step(${WORK}/build/consumer_check ${WORK}/profile)
file(REMOVE_RECURSE ${WORK})

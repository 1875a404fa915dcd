# SPDX-License-Identifier: MIT
# pathsplit_fuzz: PathSplit over any path under any DefaultCpContext, with
# every field and the path in exactly sized heap buffers.
vorn_fuzz(pathsplit_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/pathsplit_fuzz.cpp)

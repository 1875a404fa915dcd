# SPDX-License-Identifier: MIT
# tool_profile_read_fuzz: the vorncd tool's profile reader over any bytes as
# a profile file.
vorn_fuzz(tool_profile_read_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_profile_read_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/tools/profile_read.cpp ${PROJECT_SOURCE_DIR}/tools/paths.cpp
          ${PROJECT_SOURCE_DIR}/tools/drive_format.cpp LIBS vorndrive)
target_include_directories(tool_profile_read_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tools)

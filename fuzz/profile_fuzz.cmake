# SPDX-License-Identifier: MIT
# The profile file reader: any bytes as a profile file.
vorn_fuzz(profile_reader_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_reader_fuzz.cpp)

# SPDX-License-Identifier: MIT
# store_write_fuzz: the profile store's write path under streams of writes,
# deletions and reopenings, against a map.
vorn_fuzz(store_write_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_write_fuzz.cpp)

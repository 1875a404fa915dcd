# SPDX-License-Identifier: MIT
# heap_diff_fuzz: an indexed heap and a walked one under the same random
# operations (tests/memory/heap_twins.h); any difference in an answer or a
# byte is a failure.
vorn_fuzz(heap_diff_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/heap_diff_fuzz.cpp)
target_include_directories(heap_diff_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/memory)

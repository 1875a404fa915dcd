# SPDX-License-Identifier: MIT
# heap_fuzz: a private heap driven through random allocations, frees (valid,
# second and foreign pointers) and segment removals; every invariant is
# checked after each step.
vorn_fuzz(heap_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/heap_fuzz.cpp)
# Headers are read through the tests' view of the public layout.
target_include_directories(heap_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/memory)

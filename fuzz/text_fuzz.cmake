# SPDX-License-Identifier: MIT
# Differential fuzzing of the text family: every double-byte operation
# against its plain reference version (tests/text/text_reference.h).
vorn_fuzz(text_diff_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_diff_fuzz.cpp)
target_include_directories(text_diff_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/text)

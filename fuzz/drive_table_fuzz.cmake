# SPDX-License-Identifier: MIT
# drive_table_fuzz: any bytes as a module's drive table, through CDTable in
# the real module.
vorn_fuzz(drive_table_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/drive_table_fuzz.cpp)
add_dependencies(drive_table_fuzz vorncd_module)
target_compile_definitions(drive_table_fuzz PRIVATE VORNCD_MODULE="$<TARGET_FILE:vorncd_module>")

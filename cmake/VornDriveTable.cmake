# SPDX-License-Identifier: MIT
# Attaching drive tables and ordinal tables to modules.
#
#   vorn_attach_drive_table(<target> TABLE <table.txt> [ID <n>] [TYPE <n>]
#                           [EXPECT_SIZE <bytes>] [EXPECT_ENTRIES <n>]
#                           [EXPECT_VERSION <text>] [OUTPUT_VARIABLE <var>])
#       compiles a drive table written as text (checked; a bad table stops
#       the build at its file:line) and links it into <target> as the module
#       resource of type TYPE (default 9) and identifier ID (default 5000).
#       OUTPUT_VARIABLE receives the path of the packed resource bytes.
#   vorn_attach_drive_table_raw(<target> BYTES <file> [ID <n>] [TYPE <n>])
#       attaches the bytes of <file> as they are, unchecked (for testing
#       readers with malformed tables).
#   vorn_attach_ordinals(<target> <ordinal> <name> [<ordinal> <name>...])
#       gives <target> an ordinal table, so that DosQueryProcAddr finds the
#       named exports by number.
#
# Resources travel as ELF notes, written by vorncd-tablec as assembler, so
# the ASM language is enabled here when the including project lacks it.  A
# project that takes in vorncd's source tree (add_subdirectory, FetchContent)
# enables ASM itself, in its project() or with enable_language(ASM): a
# language enabled inside vorncd's folder does not reach the parent's.  Call
# the functions in the directory that defines <target>.  This file works from
# the source tree (the vorncd-tablec target) and from an installed package
# (find_package(vorncd) gives the imported vorncd::tablec).
include_guard(GLOBAL)

get_property(_vorn_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT "ASM" IN_LIST _vorn_languages)
  enable_language(ASM)
endif()

function(_vorn_tablec out)
  if(TARGET vorncd-tablec)
    set(${out} vorncd-tablec PARENT_SCOPE)
  elseif(TARGET vorncd::tablec)
    set(${out} vorncd::tablec PARENT_SCOPE)
  else()
    message(FATAL_ERROR "vorn_attach_drive_table: the table compiler vorncd-tablec is not known; "
                        "use find_package(vorncd) or build inside the vorncd tree")
  endif()
endfunction()

# The generated files' common stem for (target, type, id).
function(_vorn_stem target type id out)
  set(${out} "${CMAKE_CURRENT_BINARY_DIR}/${target}.resource.${type}.${id}" PARENT_SCOPE)
endfunction()

function(_vorn_add_note target asm depends)
  if(NOT CMAKE_ASM_COMPILE_OBJECT)
    message(FATAL_ERROR "vorn_attach_drive_table(${target}): resources are assembled; "
                        "enable the ASM language here (project(... ASM) or enable_language(ASM))")
  endif()
  target_sources(${target} PRIVATE ${asm})
  # The assembler's dependency scan does not follow .incbin.
  set_source_files_properties(${asm} TARGET_DIRECTORY ${target} PROPERTIES
    GENERATED TRUE OBJECT_DEPENDS "${depends}")
endfunction()

function(vorn_attach_drive_table target)
  cmake_parse_arguments(A "" "TABLE;ID;TYPE;EXPECT_SIZE;EXPECT_ENTRIES;EXPECT_VERSION;OUTPUT_VARIABLE"
                        "" ${ARGN})
  if(NOT A_TABLE)
    message(FATAL_ERROR "vorn_attach_drive_table(${target}): TABLE <file.txt> is required")
  endif()
  if(NOT DEFINED A_ID)
    set(A_ID 5000)
  endif()
  if(NOT DEFINED A_TYPE)
    set(A_TYPE 9)
  endif()
  get_filename_component(table "${A_TABLE}" ABSOLUTE)
  _vorn_tablec(tablec)
  _vorn_stem(${target} ${A_TYPE} ${A_ID} stem)
  set(options --type ${A_TYPE} --id ${A_ID})
  if(DEFINED A_EXPECT_SIZE)
    list(APPEND options --expect-size ${A_EXPECT_SIZE})
  endif()
  if(DEFINED A_EXPECT_ENTRIES)
    list(APPEND options --expect-entries ${A_EXPECT_ENTRIES})
  endif()
  if(DEFINED A_EXPECT_VERSION)
    list(APPEND options --expect-version ${A_EXPECT_VERSION})
  endif()
  add_custom_command(
    OUTPUT ${stem}.bin ${stem}.S
    COMMAND ${tablec} compile ${table} ${stem}.bin ${stem}.S ${options}
    DEPENDS ${table} ${tablec}
    COMMENT "Compiling drive table ${A_TABLE} for ${target}"
    VERBATIM)
  _vorn_add_note(${target} ${stem}.S ${stem}.bin)
  if(A_OUTPUT_VARIABLE)
    set(${A_OUTPUT_VARIABLE} ${stem}.bin PARENT_SCOPE)
  endif()
endfunction()

function(vorn_attach_drive_table_raw target)
  cmake_parse_arguments(A "" "BYTES;ID;TYPE" "" ${ARGN})
  if(NOT A_BYTES)
    message(FATAL_ERROR "vorn_attach_drive_table_raw(${target}): BYTES <file> is required")
  endif()
  if(NOT DEFINED A_ID)
    set(A_ID 5000)
  endif()
  if(NOT DEFINED A_TYPE)
    set(A_TYPE 9)
  endif()
  get_filename_component(bytes "${A_BYTES}" ABSOLUTE)
  _vorn_tablec(tablec)
  _vorn_stem(${target} ${A_TYPE} ${A_ID} stem)
  add_custom_command(
    OUTPUT ${stem}.S
    COMMAND ${tablec} raw ${bytes} ${stem}.S --type ${A_TYPE} --id ${A_ID}
    DEPENDS ${bytes} ${tablec}
    COMMENT "Attaching raw resource ${A_BYTES} to ${target}"
    VERBATIM)
  _vorn_add_note(${target} ${stem}.S ${bytes})
endfunction()

function(vorn_attach_ordinals target)
  set(pairs)
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "vorn_attach_ordinals(${target}): give <ordinal> <name> pairs")
  endif()
  while(args)
    list(POP_FRONT args ordinal name)
    list(APPEND pairs "${ordinal}=${name}")
  endwhile()
  _vorn_tablec(tablec)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${target}.ordinals.S")
  add_custom_command(
    OUTPUT ${asm}
    COMMAND ${tablec} ordinals ${asm} ${pairs}
    DEPENDS ${tablec}
    COMMENT "Writing the ordinal table of ${target}"
    VERBATIM)
  _vorn_add_note(${target} ${asm} "")
endfunction()

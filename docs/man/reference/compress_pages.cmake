# SPDX-License-Identifier: MIT
# The installed form of the section 3 pages: each page of IN compressed
# into OUT with gzip -9n (no name or time stamp), or copied as it is when
# GZIP is empty.  OUT holds exactly the pages of IN afterwards.
#   cmake -DIN=dir -DOUT=dir [-DGZIP=path] -P compress_pages.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(GLOB pages ${IN}/*.3)
foreach(page IN LISTS pages)
  get_filename_component(name ${page} NAME)
  if(GZIP)
    execute_process(COMMAND ${GZIP} -9nc ${page} OUTPUT_FILE ${OUT}/${name}.gz
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip ${page}: ${rc}")
    endif()
  else()
    file(COPY ${page} DESTINATION ${OUT})
  endif()
endforeach()

# SPDX-License-Identifier: MIT
# For the test scripts run with cmake -P: step(<command>...) runs a command
# and stops the script with its output when it fails; its output (stdout and
# stderr) is left in `out`.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# SPDX-License-Identifier: MIT
# run(COMMAND...): runs a command in a check script and fails the check with the command and
# its output when it exits with a status other than 0.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\nfailed (${rc}):\n${out}")
  endif()
endfunction()

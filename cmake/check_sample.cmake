# SPDX-License-Identifier: MIT
# The bundled sample movie is exactly what make_sample writes.
#   -DMAKE_SAMPLE=program -DSAMPLE=examples/sample.qmv -DWORK_DIR=scratch
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${MAKE_SAMPLE} ${WORK_DIR}/sample.qmv RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_sample failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SAMPLE} ${WORK_DIR}/sample.qmv
  RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${SAMPLE} is not what make_sample writes; regenerate it with "
    "build/examples/make_sample examples/sample.qmv and update the page shown in README.md")
endif()

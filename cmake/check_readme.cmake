# SPDX-License-Identifier: MIT
# README.md quotes the tool byte for byte: its usage text, and the page it writes for the
# bundled sample.
#   -DREELSCAN=program -DSAMPLE=examples/sample.qmv -DREADME=README.md
file(READ ${README} readme)

execute_process(COMMAND ${REELSCAN} ERROR_VARIABLE usage RESULT_VARIABLE rc)
if(NOT rc EQUAL 255 OR usage STREQUAL "")
  message(FATAL_ERROR "reelscan without arguments gave status ${rc} and:\n${usage}")
endif()
string(FIND "${readme}" "${usage}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not quote the usage text:\n${usage}")
endif()

execute_process(COMMAND ${REELSCAN} ${SAMPLE} OUTPUT_VARIABLE page RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "reelscan ${SAMPLE} gave status ${rc}")
endif()
string(FIND "${readme}" "\n${page}```" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not show the sample's page as the tool writes it:\n${page}")
endif()

# SPDX-License-Identifier: MIT
# Builds the Debian packages and runs lintian on each: no error and no warning (overridden tags
# are allowed, and say why in the package). Skipped where lintian is not installed.
#   -DBUILD_DIR=build -DWORK_DIR=scratch
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message("lintian is not installed: skipped")
  return()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake
  -B ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}")
endif()
file(GLOB packages ${WORK_DIR}/*.deb)
list(LENGTH packages count)
if(count LESS 2)
  message(FATAL_ERROR "expected the tool's and the library's packages, found: ${packages}")
endif()
# Root is warned about on standard error; the tags go to standard output.
execute_process(COMMAND ${LINTIAN} --no-cfg --fail-on error,warning ${packages}
  RESULT_VARIABLE rc OUTPUT_VARIABLE tags ERROR_VARIABLE diagnostics)
if(NOT rc EQUAL 0 OR tags MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian gave status ${rc} and:\n${tags}${diagnostics}")
endif()

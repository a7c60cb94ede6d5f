# SPDX-License-Identifier: MIT
# Configures the source tree as a machine without GoogleTest would: the configuration succeeds,
# turns the tests off and holds neither the tests nor the fuzz replay; asking for the tests
# there fails with a message naming GoogleTest.
#   -DSOURCE_DIR=tree -DWORK_DIR=scratch -DGENERATOR=name -DCXX_COMPILER=path
set(no_gtest -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/light ${no_gtest}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest failed:\n${out}")
endif()
file(STRINGS ${WORK_DIR}/light/CMakeCache.txt tests REGEX "^REELSCAN_BUILD_TESTS:")
if(NOT tests MATCHES "=(OFF|FALSE|0|)$")
  message(FATAL_ERROR "without GoogleTest the tests stay on: ${tests}")
endif()
# An unknown target fails at once, before anything is compiled.
foreach(target reelscan_tests reelscan_fuzz_replay)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/light --target ${target}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the light build has a target ${target}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/asked ${no_gtest}
  -DREELSCAN_BUILD_TESTS=ON RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "GoogleTest")
  message(FATAL_ERROR "asking for tests without GoogleTest gave status ${rc} and:\n${out}")
endif()

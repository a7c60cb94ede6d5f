# SPDX-License-Identifier: MIT
# Checks of what the project ships besides the code: the man page, the bundled sample, the
# README, the install tree and the Debian packages. Each runs as a CTest test.
set(reelscan_check_dir ${PROJECT_BINARY_DIR}/checks)

# groff exits 0 even when it warns, so any output at all fails the test.
add_test(NAME man_page_renders_without_warnings
  COMMAND groff -man -ww -z ${PROJECT_SOURCE_DIR}/reelscan.1)
set_tests_properties(man_page_renders_without_warnings PROPERTIES FAIL_REGULAR_EXPRESSION ".")
if(TARGET reelscan-batch)
  add_test(NAME batch_man_page_renders_without_warnings
    COMMAND groff -man -ww -z ${PROJECT_SOURCE_DIR}/reelscan-batch.1)
  set_tests_properties(batch_man_page_renders_without_warnings PROPERTIES
    FAIL_REGULAR_EXPRESSION ".")
endif()

add_test(NAME sample_movie_is_current
  COMMAND ${CMAKE_COMMAND}
    -DMAKE_SAMPLE=$<TARGET_FILE:make_sample>
    -DSAMPLE=${PROJECT_SOURCE_DIR}/examples/sample.qmv
    -DWORK_DIR=${reelscan_check_dir}/sample
    -P ${CMAKE_CURRENT_LIST_DIR}/check_sample.cmake)

add_test(NAME readme_quotes_the_tool
  COMMAND ${CMAKE_COMMAND}
    -DREELSCAN=$<TARGET_FILE:reelscan>
    -DSAMPLE=${PROJECT_SOURCE_DIR}/examples/sample.qmv
    -DREADME=${PROJECT_SOURCE_DIR}/README.md
    -P ${CMAKE_CURRENT_LIST_DIR}/check_readme.cmake)

add_test(NAME readme_prerequisites_suit_a_root_image
  COMMAND ${CMAKE_COMMAND}
    -DREADME=${PROJECT_SOURCE_DIR}/README.md
    -DCI_SCRIPT=${PROJECT_SOURCE_DIR}/.ci/run
    -P ${CMAKE_CURRENT_LIST_DIR}/check_prerequisites.cmake)

add_test(NAME install_serves_a_consumer
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DCONSUMER_SOURCE=${PROJECT_SOURCE_DIR}/examples/consumer
    -DSAMPLE=${PROJECT_SOURCE_DIR}/examples/sample.qmv
    -DWORK_DIR=${reelscan_check_dir}/install
    -DBATCH=$<TARGET_EXISTS:reelscan-batch>
    -DGENERATOR=${CMAKE_GENERATOR}
    -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DREADME=${PROJECT_SOURCE_DIR}/README.md
    -DPYTHON=$<$<TARGET_EXISTS:reelscan_python>:${Python_EXECUTABLE}>
    -P ${CMAKE_CURRENT_LIST_DIR}/check_install.cmake)

add_test(NAME debian_packages_hold_tool_and_library
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DREELSCAN=$<TARGET_FILE:reelscan>
    -DSAMPLE=${PROJECT_SOURCE_DIR}/examples/sample.qmv
    -DWORK_DIR=${reelscan_check_dir}/package
    -DBATCH=$<TARGET_EXISTS:reelscan-batch>
    -DPYTHON=$<$<TARGET_EXISTS:reelscan_python>:${Python_EXECUTABLE}>
    -P ${CMAKE_CURRENT_LIST_DIR}/check_package.cmake)

add_test(NAME configures_without_googletest
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${reelscan_check_dir}/light
    -DGENERATOR=${CMAKE_GENERATOR}
    -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    -P ${CMAKE_CURRENT_LIST_DIR}/check_light_build.cmake)

add_test(NAME lintian_accepts_the_packages
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DWORK_DIR=${reelscan_check_dir}/lintian
    -P ${CMAKE_CURRENT_LIST_DIR}/check_lintian.cmake)
set_tests_properties(lintian_accepts_the_packages PROPERTIES
  SKIP_REGULAR_EXPRESSION "lintian is not installed: skipped")

# The checks that install, package or configure the whole project take most of the suite's
# time; `ctest -LE shipping` leaves them out of an inner loop.
set_tests_properties(install_serves_a_consumer debian_packages_hold_tool_and_library
  configures_without_googletest lintian_accepts_the_packages PROPERTIES LABELS shipping)

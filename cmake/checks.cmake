# Checks of what the project ships besides the code: the man page, the bundled sample, the
# README, the install tree and the Debian packages. Each runs as a CTest test.
set(reelscan_check_dir ${PROJECT_BINARY_DIR}/checks)

# groff exits 0 even when it warns, so any output at all fails the test.
add_test(NAME man_page_renders_without_warnings
  COMMAND groff -man -ww -z ${PROJECT_SOURCE_DIR}/reelscan.1)
set_tests_properties(man_page_renders_without_warnings PROPERTIES FAIL_REGULAR_EXPRESSION ".")

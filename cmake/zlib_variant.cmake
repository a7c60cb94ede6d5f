# SPDX-License-Identifier: MIT
# The zlib-only programs, built beside the libdeflate ones so that the tests also run against
# zlib inflating every body alone, as on a machine without libdeflate, without a second build
# tree. Only the sources that name REELSCAN_HAVE_LIBDEFLATE differ between the two, so only
# they are compiled again; every other object is the libdeflate build's own. Nothing on the
# zlib-only side links libdeflate, so an object that still called it would fail the link.

# reelscan_zlib_sources(TARGET REGEX): for the zlib-only twin of TARGET, the sources of TARGET
# whose text matches REGEX, to be compiled again (absolute paths, in `rebuilt`), and a generator
# expression for TARGET's other objects (in `kept`). Set in the caller's scope. The files are
# read when CMake runs: after editing one to name REGEX, run CMake again.
function(reelscan_zlib_sources target regex)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(rebuilt)
  set(escaped)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
    file(STRINGS ${path} hits REGEX "${regex}")
    if(hits)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${dir} OUTPUT_VARIABLE relative)
      if(relative MATCHES "^\\.\\./")
        message(FATAL_ERROR "${target}: ${path} names ${regex} but lies outside ${dir}")
      endif()
      list(APPEND rebuilt ${path})
      string(REGEX REPLACE "([.+])" "[\\1]" relative "${relative}")
      list(APPEND escaped ${relative})
    endif()
  endforeach()
  if(escaped)
    list(JOIN escaped "|" alternatives)
    set(kept "$<FILTER:$<TARGET_OBJECTS:${target}>,EXCLUDE,/${target}[.]dir/([.]/)?(${alternatives})[.]o$>")
  else()
    set(kept "$<TARGET_OBJECTS:${target}>")
  endif()
  set(rebuilt ${rebuilt} PARENT_SCOPE)
  set(kept ${kept} PARENT_SCOPE)
endfunction()

# The core library, with the core's own compile options (the fuzz build adds some).
reelscan_zlib_sources(reelscan_core REELSCAN_HAVE_LIBDEFLATE)
add_library(reelscan_core_zlib STATIC ${rebuilt} ${kept})
target_include_directories(reelscan_core_zlib PUBLIC ${PROJECT_SOURCE_DIR}
  ${PROJECT_BINARY_DIR}/generated)
target_compile_options(reelscan_core_zlib PRIVATE
  $<TARGET_PROPERTY:reelscan_core,COMPILE_OPTIONS>)
target_link_libraries(reelscan_core_zlib PUBLIC ZLIB::ZLIB uriparser::uriparser)
set_target_properties(reelscan_core_zlib PROPERTIES POSITION_INDEPENDENT_CODE ON)

# reelscan_zlib_library(NAME LIBRARIES...): NAME_zlib, NAME's own objects linked with
# LIBRARIES, which name the zlib-only twins of the libraries NAME links.
function(reelscan_zlib_library name)
  add_library(${name}_zlib STATIC $<TARGET_OBJECTS:${name}>)
  target_link_libraries(${name}_zlib PUBLIC ${ARGN})
endfunction()
reelscan_zlib_library(reelscan_app reelscan_core_zlib)
reelscan_zlib_library(reelscan_test_support reelscan_core_zlib ZLIB::ZLIB)

add_executable(reelscan_zlib $<TARGET_OBJECTS:reelscan>)
target_link_libraries(reelscan_zlib PRIVATE reelscan_app_zlib)
if(TARGET reelscan-batch)
  reelscan_zlib_library(reelscan_records reelscan_core_zlib PkgConfig::NETTLE)
  reelscan_zlib_library(reelscan_batch reelscan_records_zlib reelscan_core_zlib reelscan_archive
    Threads::Threads)
  add_executable(reelscan-batch_zlib $<TARGET_OBJECTS:reelscan-batch>)
  target_link_libraries(reelscan-batch_zlib PRIVATE reelscan_batch_zlib)
endif()

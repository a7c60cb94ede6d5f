# SPDX-License-Identifier: MIT
# Builds the Debian packages and checks their contents listings and dependencies, and that the
# packaged tool runs.
#   -DBUILD_DIR=build -DREELSCAN=built-program -DSAMPLE=examples/sample.qmv -DWORK_DIR=scratch
#   -DBATCH=1 when reelscan-batch is built, -DPYTHON=interpreter when the Python module is
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

# check_package(NAME DEPENDS-REGEX HAS path-regex... LACKS regex...): every HAS names a file
# of the listing, no LACKS matches anywhere in it.
function(check_package name depends)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "HAS;LACKS")
  file(GLOB deb ${WORK_DIR}/${name}_*.deb)
  list(LENGTH deb count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one package ${name}, found: ${deb}")
  endif()
  execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  foreach(path ${arg_HAS})
    if(NOT listing MATCHES " \\./${path}\n")
      message(FATAL_ERROR "${name} lacks ${path}:\n${listing}")
    endif()
  endforeach()
  foreach(pattern ${arg_LACKS})
    if(listing MATCHES "${pattern}")
      message(FATAL_ERROR "${name} holds ${pattern}:\n${listing}")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb -f ${deb} Depends OUTPUT_VARIABLE field
    COMMAND_ERROR_IS_FATAL ANY)
  if(NOT field MATCHES "${depends}")
    message(FATAL_ERROR "${name} depends on '${field}', not on ${depends}")
  endif()
  set(package ${deb} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_CPACK_COMMAND} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR})

check_package(reelscan-dev "(^|, )zlib1g-dev, liburiparser-dev( |,|\n|$)"
  HAS "usr/include/reelscan/movie/embed\\.h" "usr/include/reelscan/movie/movie_converter\\.h"
      "usr/include/reelscan/movie/memory_movie_converter\\.h"
      "usr/include/reelscan/movie/page_sink\\.h" "usr/include/reelscan/movie/version\\.h"
      "usr/include/reelscan/movie/error_code\\.h" "usr/lib/[^ \n]*libreelscan\\.a"
      "usr/lib/[^ \n]*cmake/reelscan/reelscanConfig\\.cmake"
      "usr/lib/[^ \n]*cmake/reelscan/reelscanTargets\\.cmake"
      "usr/lib/[^ \n]*pkgconfig/reelscan\\.pc"
  LACKS "/bin/" "/man/")
set(batch_files)
if(BATCH)
  set(batch_files "usr/bin/reelscan-batch" "usr/share/man/man1/reelscan-batch\\.1\\.gz"
    "usr/share/reelscan/schema/movie\\.schema\\.json"
    "usr/share/reelscan/schema/index\\.schema\\.json")
endif()
check_package(reelscan "(^|, )zlib1g( |,|\n|$)"
  HAS "usr/bin/reelscan" "usr/share/man/man1/reelscan\\.1\\.gz" ${batch_files}
  LACKS "/include/" "\\.a\n")

# reelscan-batch resolves links with uriparser.
if(BATCH)
  execute_process(COMMAND dpkg-deb -f ${package} Depends OUTPUT_VARIABLE field
    COMMAND_ERROR_IS_FATAL ANY)
  if(NOT field MATCHES "(^|, )liburiparser1( |,|\n|$)")
    message(FATAL_ERROR "reelscan depends on '${field}', not on liburiparser1")
  endif()
endif()

# The packaged (stripped) tool converts the sample like the built one.
run(dpkg-deb -x ${package} ${WORK_DIR}/root)
execute_process(COMMAND ${WORK_DIR}/root/usr/bin/reelscan ${SAMPLE} OUTPUT_VARIABLE packaged
  RESULT_VARIABLE packaged_rc)
execute_process(COMMAND ${REELSCAN} ${SAMPLE} OUTPUT_VARIABLE built)
if(NOT packaged_rc EQUAL 0 OR NOT packaged STREQUAL built)
  message(FATAL_ERROR "the packaged tool gave status ${packaged_rc} and\n${packaged}")
endif()

# The packaged programs carry the hardening of Debian packages: position-independent, with
# relocations made read-only at load time (full RELRO), and the tool calls the stack protector
# and checked C library functions.
file(GLOB programs ${WORK_DIR}/root/usr/bin/*)
foreach(program IN LISTS programs)
  execute_process(COMMAND readelf -hldW ${program} OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
  foreach(property "Type: +DYN" "GNU_RELRO" "\\(FLAGS\\) +[A-Z_ ]*BIND_NOW" "Flags: [A-Z ]*PIE")
    if(NOT elf MATCHES "${property}")
      message(FATAL_ERROR "${program} lacks ${property}:\n${elf}")
    endif()
  endforeach()
endforeach()
execute_process(COMMAND readelf --dyn-syms -W ${WORK_DIR}/root/usr/bin/reelscan
  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
foreach(symbol "__stack_chk_fail" "__[a-z0-9_]+_chk")
  if(NOT symbols MATCHES " ${symbol}(@|\n)")
    message(FATAL_ERROR "the packaged tool does not call ${symbol}:\n${symbols}")
  endif()
endforeach()

# The Python module's package: the module in Debian's folder for packages of every Python 3,
# built for one version of the interpreter; unpacked, it converts the sample like the tool.
if(PYTHON)
  set(site "usr/lib/python3/dist-packages/reelscan")
  check_package(python3-reelscan "(^|, )python3 \\(>= 3\\.[0-9]+~\\), python3 \\(<< 3\\.[0-9]+\\)"
    HAS "${site}/__init__\\.py" "${site}/__init__\\.pyi" "${site}/py\\.typed"
        "${site}/_reelscan\\.cpython-[^ \n]*\\.so"
    LACKS "/bin/" "/include/" "__pycache__" "\\.pyc\n")
  run(dpkg-deb -x ${package} ${WORK_DIR}/python-root)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env
    PYTHONPATH=${WORK_DIR}/python-root/usr/lib/python3/dist-packages ${PYTHON} -c [[
import sys, reelscan
assert reelscan.__file__.startswith(sys.argv[1] + "/"), reelscan.__file__
sys.stdout.buffer.write(reelscan.convert(open(sys.argv[2], "rb").read(), page=True)["page"])
]] ${WORK_DIR}/python-root ${SAMPLE} OUTPUT_VARIABLE module ERROR_VARIABLE module_error)
  if(NOT module STREQUAL built)
    message(FATAL_ERROR "the packaged module gave\n${module}${module_error}\nthe tool\n${built}")
  endif()
endif()

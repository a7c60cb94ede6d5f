# SPDX-License-Identifier: MIT
# Installs into a scratch prefix, checks what landed there, then builds the consumer project
# against it twice, with CMake and with pkg-config alone, and runs both: their pages must equal
# the installed tool's.
#   -DBUILD_DIR=build -DCONSUMER_SOURCE=examples/consumer -DSAMPLE=movie -DWORK_DIR=scratch
#   -DGENERATOR=name -DCXX_COMPILER=path -DBATCH=1 when reelscan-batch is built
#   -DREADME=README.md, whose section on the stable interface names the installed headers
#   -DPYTHON=interpreter when the Python module is built
include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(batch_files)
if(BATCH)
  set(batch_files bin/reelscan-batch share/man/man1/reelscan-batch.1.gz
    share/reelscan/schema/movie.schema.json share/reelscan/schema/index.schema.json)
endif()
foreach(wanted bin/reelscan share/man/man1/reelscan.1.gz ${batch_files})
  if(NOT EXISTS ${prefix}/${wanted})
    message(FATAL_ERROR "not installed: ${wanted}")
  endif()
endforeach()

# The headers installed are exactly those the README names as the stable interface.
file(READ ${README} readme)
if(NOT readme MATCHES "\n### The stable interface\n(.*)")
  message(FATAL_ERROR "README.md has no section 'The stable interface'")
endif()
string(REGEX REPLACE "\n##+ .*" "" section "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "<reelscan/[a-z_/]+\\.h>" named "${section}")
list(TRANSFORM named REPLACE "^<(.*)>$" "\\1")
list(REMOVE_DUPLICATES named)
list(SORT named)
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT installed)
if(NOT named STREQUAL installed)
  message(FATAL_ERROR "the README names the headers\n  ${named}\nas the stable interface; "
    "installed are\n  ${installed}")
endif()
file(GLOB_RECURSE library ${prefix}/*/libreelscan.a)
file(GLOB_RECURSE config ${prefix}/*/reelscanConfig.cmake)
if(NOT library OR NOT config)
  message(FATAL_ERROR "library or package configuration not installed under ${prefix}")
endif()

set(consumer ${WORK_DIR}/consumer)
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${consumer} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
file(STRINGS ${consumer}/CMakeCache.txt found REGEX "^reelscan_DIR:")
string(FIND "${found}" "${prefix}/" at)
if(NOT at GREATER -1)
  message(FATAL_ERROR "the consumer found another reelscan: ${found}")
endif()
run(${CMAKE_COMMAND} --build ${consumer})

# The same program compiled without CMake, with nothing but what pkg-config gives for the
# installed reelscan.pc.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB_RECURSE pc_file ${prefix}/reelscan.pc)
list(FILTER pc_file INCLUDE REGEX "/pkgconfig/reelscan\\.pc$")
if(NOT pc_file)
  message(FATAL_ERROR "reelscan.pc not installed under ${prefix}")
endif()
cmake_path(GET pc_file PARENT_PATH pc_dir)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
  ${PKG_CONFIG} --cflags --libs reelscan OUTPUT_VARIABLE flags COMMAND_ERROR_IS_FATAL ANY)
string(FIND "${flags}" "-I${prefix}/include" at)
if(at EQUAL -1)
  message(FATAL_ERROR "pkg-config gave no -I${prefix}/include: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
set(pc_consumer ${WORK_DIR}/pkg-config-consumer)
run(${CXX_COMPILER} -o ${pc_consumer} ${CONSUMER_SOURCE}/main.cpp ${CONSUMER_SOURCE}/headers.cpp
  ${flags})

foreach(program ${consumer}/consumer ${pc_consumer})
  foreach(switch "" "-l")
    execute_process(COMMAND ${program} ${switch} ${SAMPLE}
      OUTPUT_VARIABLE embedded RESULT_VARIABLE embedded_rc)
    execute_process(COMMAND ${prefix}/bin/reelscan ${switch} ${SAMPLE}
      OUTPUT_VARIABLE tool RESULT_VARIABLE tool_rc)
    if(NOT embedded_rc EQUAL 0 OR NOT tool_rc EQUAL 0 OR NOT embedded STREQUAL tool
       OR NOT embedded MATCHES "^<html>\n")
      message(FATAL_ERROR "with '${switch}' ${program} gave status ${embedded_rc} and\n"
        "${embedded}\nthe installed tool status ${tool_rc} and\n${tool}")
    endif()
  endforeach()
endforeach()

# The Python module went where the interpreter looks for packages under the prefix: for a
# prefix of one's own, that is the user's site folder when the prefix is the user's base.
if(PYTHON)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH PYTHONUSERBASE=${prefix}
    ${PYTHON} -c [[
import sys, reelscan
assert reelscan.__file__.startswith(sys.argv[1] + "/"), reelscan.__file__
sys.stdout.buffer.write(reelscan.convert(open(sys.argv[2], "rb").read(), page=True)["page"])
]] ${prefix} ${SAMPLE} OUTPUT_VARIABLE module ERROR_VARIABLE module_error)
  execute_process(COMMAND ${prefix}/bin/reelscan ${SAMPLE} OUTPUT_VARIABLE tool)
  if(NOT module STREQUAL tool)
    message(FATAL_ERROR "the installed module gave\n${module}${module_error}\nthe tool\n${tool}")
  endif()
endif()

# SPDX-License-Identifier: MIT
# The README's prerequisites work on a fresh root image: they refresh the package lists before
# installing, need no sudo, and name every package .ci/run would install on such a machine.
#   -DREADME=README.md -DCI_SCRIPT=.ci/run
cmake_minimum_required(VERSION 3.25)
file(READ ${README} readme)
string(FIND "${readme}" "\n## Prerequisites\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no section 'Prerequisites'")
endif()
string(SUBSTRING "${readme}" ${start} -1 section)
string(SUBSTRING "${section}" 1 -1 rest)
string(FIND "${rest}" "\n## " end)
string(SUBSTRING "${rest}" 0 ${end} section)

# The commands of the section, in the order shown: the first block installs the prerequisites,
# a later one what .ci/run's further steps need.
string(REGEX MATCHALL "```sh\n[^`]*```" blocks "${section}")
string(REPLACE "```sh\n" "" commands "${blocks}")
string(REPLACE "```" "" commands "${commands}")
if(NOT commands MATCHES "^apt-get update\napt-get install ")
  message(FATAL_ERROR "the README's prerequisites do not begin with 'apt-get update', then "
                      "'apt-get install':\n${commands}")
endif()
if(commands MATCHES "sudo")
  message(FATAL_ERROR "the README's prerequisites use sudo, which a root image lacks")
endif()

# The words of the commands: what stands between spaces, line ends and continuations.
string(REGEX REPLACE "[ \n\\;]+" ";" words "${commands}")
file(STRINGS ${CI_SCRIPT} ci_lines REGEX "need\\+=\\(")
set(missing "")
foreach(line IN LISTS ci_lines)
  string(REGEX MATCH "need\\+=\\(([^)]*)\\)" _ "${line}")
  list(FIND words "${CMAKE_MATCH_1}" at)
  if(at EQUAL -1)
    list(APPEND missing ${CMAKE_MATCH_1})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the README's prerequisites do not name what .ci/run installs: ${missing}")
endif()

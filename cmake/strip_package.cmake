# SPDX-License-Identifier: MIT
# Runs before CPack builds the packages from their staging trees: strips every program of its
# symbols and the static library of its debug information, both of the compiler's notes, as
# Debian's own packaging does.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(file IN LISTS files)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 8 HEX)
  if(magic MATCHES "^7f454c46")
    set(options)
  elseif(magic STREQUAL "213c617263683e0a")
    set(options --strip-debug --enable-deterministic-archives)
  else()
    continue()
  endif()
  execute_process(COMMAND ${CPACK_REELSCAN_STRIP} ${options} --remove-section=.comment
    --remove-section=.note ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# SPDX-License-Identifier: MIT
# Run while installing (cmake --install, CPack): writes reelscan.pc for the prefix being
# installed to, which is only known then, and installs it.
#   PROJECT_VERSION, PC_LIBDIR, PC_INCLUDEDIR (as GNUInstallDirs gives them), PC_REQUIRES,
#   PC_WORK_DIR
set(PC_PREFIX ${CMAKE_INSTALL_PREFIX})
foreach(dir PC_LIBDIR PC_INCLUDEDIR)
  if(NOT IS_ABSOLUTE ${${dir}})
    set(${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/reelscan.pc.in ${PC_WORK_DIR}/reelscan.pc @ONLY)
string(REPLACE "\${prefix}" "${CMAKE_INSTALL_PREFIX}" destination "${PC_LIBDIR}/pkgconfig")
file(INSTALL DESTINATION ${destination} TYPE FILE FILES ${PC_WORK_DIR}/reelscan.pc)

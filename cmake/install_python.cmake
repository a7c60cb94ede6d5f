# SPDX-License-Identifier: MIT
# Run while installing (cmake --install, CPack): puts the Python package into the folder the
# interpreter imports packages from under the prefix being installed to, which is only known
# then. That is the site folder on the interpreter's path below <prefix>/lib (on Debian,
# /usr/lib/python3/dist-packages for /usr and /usr/local/lib/python3.X/dist-packages for
# /usr/local); for another prefix, the one its install scheme gives (<prefix>/lib/python3.X/
# site-packages, the user's own for ~/.local). REELSCAN_PYTHON_SITE_DIR chooses another.
#   PY_EXECUTABLE, PY_FILES (the package's files), PY_SITE_DIR (empty: as above)
if(PY_SITE_DIR)
  cmake_path(ABSOLUTE_PATH PY_SITE_DIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} OUTPUT_VARIABLE site)
else()
  # Isolated (-I): neither the environment nor the user's own folder changes the answer.
  execute_process(COMMAND ${PY_EXECUTABLE} -I -c [[
import os, sys, sysconfig
prefix = os.path.abspath(sys.argv[1])
lib = os.path.join(prefix, "lib", "")
on_path = [p for p in sys.path if p.startswith(lib) and p.endswith("-packages")]
scheme = {"base": prefix, "platbase": prefix}
print(on_path[0] if on_path else sysconfig.get_path("platlib", "posix_prefix", scheme))
]] ${CMAKE_INSTALL_PREFIX}
    OUTPUT_VARIABLE site OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
file(INSTALL DESTINATION ${site}/reelscan TYPE FILE FILES ${PY_FILES})

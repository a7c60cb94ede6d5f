# SPDX-License-Identifier: MIT
# Installation and Debian packages.
#
#   cmake --install build --prefix PREFIX     the tool, its man page, the core library, its public
#                                             headers and a package configuration, so another
#                                             project can find_package(reelscan) and link
#                                             reelscan::core
#   cd build && cpack -G DEB                  reelscan (tool and man page) and reelscan-dev
#                                             (library, headers, package configuration)
# The packages install to /usr, where Debian keeps libraries in lib/<multiarch>; GNUInstallDirs
# chooses that only when the build's own prefix is /usr. So on Debian and its derivatives the
# library goes there under every prefix (/usr/local/lib/<multiarch> is searched as well). Done
# once per build directory, replacing only GNUInstallDirs' own default.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND NOT REELSCAN_MULTIARCH_LIBDIR)
  if(NOT CMAKE_INSTALL_LIBDIR OR CMAKE_INSTALL_LIBDIR STREQUAL "lib")
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
      "Object code libraries (LIBDIR)" FORCE)
  endif()
  set(REELSCAN_MULTIARCH_LIBDIR ON CACHE INTERNAL "the library directory was chosen")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Whatever is installed without a component (a new program, say) goes into the tool's package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)

# The archive may end up inside a shared object of the embedding program.
set_target_properties(reelscan_core PROPERTIES
  OUTPUT_NAME reelscan
  EXPORT_NAME core
  POSITION_INDEPENDENT_CODE ON)
# The public headers, installed as <reelscan/movie/...>: only -I<prefix>/include is needed, and
# no directory named movie lands on an embedding program's include path.
set(reelscan_public_headers
  movie/embed.h
  movie/error_code.h
  movie/memory_movie_converter.h
  movie/movie_converter.h
  movie/movie_reader.h
  movie/page_sink.h)
target_include_directories(reelscan_core INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS reelscan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# reelscan_gzip(SOURCE OUTPUT): OUTPUT in the build tree is SOURCE compressed as Debian keeps
# man pages and changelogs (no name, no time stamp), built with everything.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
function(reelscan_gzip source output)
  cmake_path(GET output FILENAME name)
  cmake_path(REMOVE_EXTENSION output LAST_ONLY OUTPUT_VARIABLE plain)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${GZIP_EXECUTABLE} -9nf ${plain}
    DEPENDS ${source}
    VERBATIM)
  string(MAKE_C_IDENTIFIER "gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# reelscan_install_man_page(PAGE): a section 1 page of the source tree, into the tool's package.
function(reelscan_install_man_page page)
  cmake_path(GET page FILENAME name)
  reelscan_gzip(${page} ${PROJECT_BINARY_DIR}/man/${name}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT runtime)
endfunction()
reelscan_install_man_page(${PROJECT_SOURCE_DIR}/reelscan.1)

if(TARGET reelscan-batch)
  install(TARGETS reelscan-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  reelscan_install_man_page(${PROJECT_SOURCE_DIR}/reelscan-batch.1)
  # The JSON Schemas of its two kinds of line, for the programs that read them.
  install(FILES ${PROJECT_SOURCE_DIR}/schema/movie.schema.json
    ${PROJECT_SOURCE_DIR}/schema/index.schema.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/reelscan/schema COMPONENT runtime)
endif()

set(reelscan_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/reelscan)
install(TARGETS reelscan_core EXPORT reelscanTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
list(TRANSFORM reelscan_public_headers PREPEND ${PROJECT_SOURCE_DIR}/)
install(FILES ${reelscan_public_headers} ${PROJECT_BINARY_DIR}/generated/movie/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/reelscan/movie COMPONENT dev)
install(EXPORT reelscanTargets NAMESPACE reelscan:: DESTINATION ${reelscan_cmake_dir}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/reelscanConfig.cmake.in
  ${PROJECT_BINARY_DIR}/reelscanConfig.cmake INSTALL_DESTINATION ${reelscan_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/reelscanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/reelscanConfig.cmake
  ${PROJECT_BINARY_DIR}/reelscanConfigVersion.cmake
  DESTINATION ${reelscan_cmake_dir} COMPONENT dev)

# The static library links zlib and uriparser.
set(reelscan_pc_requires "zlib liburiparser")

# For builds without CMake: reelscan.pc, written while installing, when its prefix is known.
install(CODE "
  set(PROJECT_VERSION ${PROJECT_VERSION})
  set(PC_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
  set(PC_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
  set(PC_REQUIRES [[${reelscan_pc_requires}]])
  set(PC_WORK_DIR [[${PROJECT_BINARY_DIR}/pkgconfig]])
  include([[${CMAKE_CURRENT_LIST_DIR}/install_pkgconfig.cmake]])"
  COMPONENT dev)

# The Debian revision comes from the newest entry of the packages' changelog, which must be
# for this version.
set(reelscan_debian_dir ${CMAKE_CURRENT_LIST_DIR}/debian)
file(STRINGS ${reelscan_debian_dir}/changelog reelscan_changelog_top LIMIT_COUNT 1)
if(NOT reelscan_changelog_top MATCHES "^reelscan \\(([^)-]+)-([^)-]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: no version in '${reelscan_changelog_top}'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog is at ${CMAKE_MATCH_1}, the project at "
                      "${PROJECT_VERSION}: give the new version an entry")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
set(reelscan_maintainer "reelscan developers <reelscan@example.org>")

# Each package's documentation directory holds the changelog and the licence, the latter in
# Debian's machine-readable copyright format, made from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE reelscan_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT reelscan_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
set(REELSCAN_COPYRIGHT ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" reelscan_license)
string(REPLACE "\n\n" "\n.\n" reelscan_license "${reelscan_license}")
string(REPLACE "\n" "\n " REELSCAN_LICENSE_TEXT " ${reelscan_license}")
set(REELSCAN_MAINTAINER ${reelscan_maintainer})
configure_file(${reelscan_debian_dir}/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
reelscan_gzip(${reelscan_debian_dir}/changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
# reelscan_package_docs(PACKAGE COMPONENT): the copyright file, changelog and lintian overrides
# of one package.
function(reelscan_package_docs package component)
  set(PACKAGE ${package})
  configure_file(${reelscan_debian_dir}/lintian-overrides
    ${PROJECT_BINARY_DIR}/debian/${package}.lintian-overrides @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright
    ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/debian/${package}.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
    COMPONENT ${component})
endfunction()
reelscan_package_docs(reelscan runtime)
reelscan_package_docs(reelscan-dev dev)
if(TARGET reelscan_python)
  reelscan_package_docs(python3-reelscan python)
endif()

set(CPACK_PACKAGE_NAME reelscan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${reelscan_maintainer})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Programs are stripped, and the library of its debug information, as Debian strips them.
set(CPACK_REELSCAN_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip_package.cmake)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME reelscan)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
# Depends on the shared libraries the binary links: the C and C++ runtimes, zlib and uriparser.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "write the text and links of a QMV movie as an HTML page
reelscan reads one QMV movie (a tagged binary format for vector animations)
and writes one HTML page with the text the movie shows and the links its
action code can open.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME reelscan-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The static library needs zlib and uriparser at link time.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zlib1g-dev, liburiparser-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "QMV movie to HTML converter library (development files)
The static library, headers, CMake package configuration and pkg-config file
of the reelscan converter, for programs that convert movies held in memory.")

if(TARGET reelscan_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-reelscan)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The runtimes and libraries the extension links, and the one version of the interpreter it
  # is built for.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
  math(EXPR reelscan_python_next "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), python3 (<< ${Python_VERSION_MAJOR}.${reelscan_python_next})")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "QMV movie to HTML converter (Python 3 module)
The reelscan module converts QMV movies held in memory: reelscan.convert
gives a movie's text and links as the record reelscan-batch writes for it,
and its HTML page when asked for.")
endif()
include(CPack)

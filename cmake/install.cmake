# Installation and Debian packages.
#
#   cmake --install build --prefix PREFIX     the tool, its man page, the core library, its public
#                                             headers and a package configuration, so another
#                                             project can find_package(reelscan) and link
#                                             reelscan::core
#   cd build && cpack -G DEB                  reelscan (tool and man page) and reelscan-dev
#                                             (library, headers, package configuration)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The archive may end up inside a shared object of the embedding program.
set_target_properties(reelscan_core PROPERTIES
  OUTPUT_NAME reelscan
  EXPORT_NAME core
  POSITION_INDEPENDENT_CODE ON)
target_sources(reelscan_core PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES
  movie/embed.h
  movie/memory_movie_converter.h
  movie/movie_converter.h
  movie/movie_reader.h
  movie/page_sink.h)

install(TARGETS reelscan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Man pages are installed compressed, as Debian keeps them.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(reelscan_man_page ${PROJECT_BINARY_DIR}/reelscan.1.gz)
add_custom_command(OUTPUT ${reelscan_man_page}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/reelscan.1 ${PROJECT_BINARY_DIR}/reelscan.1
  COMMAND ${GZIP_EXECUTABLE} -9nf ${PROJECT_BINARY_DIR}/reelscan.1
  DEPENDS ${PROJECT_SOURCE_DIR}/reelscan.1
  VERBATIM)
add_custom_target(reelscan_man_page ALL DEPENDS ${reelscan_man_page})
install(FILES ${reelscan_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

if(TARGET reelscan-batch)
  install(TARGETS reelscan-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  set(reelscan_batch_man_page ${PROJECT_BINARY_DIR}/reelscan-batch.1.gz)
  add_custom_command(OUTPUT ${reelscan_batch_man_page}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/reelscan-batch.1
      ${PROJECT_BINARY_DIR}/reelscan-batch.1
    COMMAND ${GZIP_EXECUTABLE} -9nf ${PROJECT_BINARY_DIR}/reelscan-batch.1
    DEPENDS ${PROJECT_SOURCE_DIR}/reelscan-batch.1
    VERBATIM)
  add_custom_target(reelscan_batch_man_page ALL DEPENDS ${reelscan_batch_man_page})
  install(FILES ${reelscan_batch_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT runtime)
endif()

set(reelscan_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/reelscan)
install(TARGETS reelscan_core EXPORT reelscanTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/reelscan COMPONENT dev)
install(EXPORT reelscanTargets NAMESPACE reelscan:: DESTINATION ${reelscan_cmake_dir}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/reelscanConfig.cmake.in
  ${PROJECT_BINARY_DIR}/reelscanConfig.cmake INSTALL_DESTINATION ${reelscan_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/reelscanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/reelscanConfig.cmake
  ${PROJECT_BINARY_DIR}/reelscanConfigVersion.cmake
  DESTINATION ${reelscan_cmake_dir} COMPONENT dev)

set(CPACK_PACKAGE_NAME reelscan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "reelscan maintainers <reelscan@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME reelscan)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
# Depends on the shared libraries the binary links: the C and C++ runtimes and zlib.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "write the text and links of a QMV movie as an HTML page
reelscan reads one QMV movie (a tagged binary format for vector animations)
and writes one HTML page with the text the movie shows and the links its
action code can open.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME reelscan-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The static library needs zlib at link time.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zlib1g-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "QMV movie to HTML converter library (development files)
The static library, headers and CMake package configuration of the reelscan
converter, for programs that convert movies held in memory.")
include(CPack)

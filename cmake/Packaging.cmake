# Installing and packaging both programs. The manual pages carry the project's
# version, as kelmpack --version and the packages do.
include(GNUInstallDirs)
install(TARGETS kelmbrix kelmpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page kelmbrix.1 kelmpack.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page} ${PROJECT_BINARY_DIR}/doc/${page} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/doc/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

if(WIN32)
  # Both programs and the README in one zip, beside the programs.
  set(zip ${PROJECT_BINARY_DIR}/kelmbrix-${PROJECT_VERSION}-windows.zip)
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/README.md
    COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip kelmbrix.exe kelmpack/kelmpack.exe README.md
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DEPENDS kelmbrix kelmpack ${PROJECT_SOURCE_DIR}/README.md
    COMMENT "Packing kelmbrix.exe, kelmpack.exe and the README")
  add_custom_target(windows_zip ALL DEPENDS ${zip})
else()
  # cpack -G DEB: one Debian package holding both programs and their manual pages.
  set(CPACK_PACKAGE_NAME kelmbrix)
  set(CPACK_PACKAGE_VENDOR "The kelmbrix developers")
  set(CPACK_PACKAGE_CONTACT "The kelmbrix developers <kelmbrix@zarvo.example>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Unpack, list, check and build Tarnwick Zarvo archives")
  set(CPACK_PACKAGE_DESCRIPTION "kelmbrix unpacks the archives of the DOS game Tarnwick Zarvo exactly as the game's own extractor did; kelmpack lists, checks, creates, changes and extracts them, predicting what kelmbrix does.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  # The shared libraries the programs link, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR DEB)
  include(CPack)
endif()

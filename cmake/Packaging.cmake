# Installing and packaging both programs. The manual pages carry the project's
# version, as kelmpack --version and the packages do; they and the changelog
# are installed compressed, as Debian asks, without a time stamp in the gzip
# header so that a build gives the same bytes each time.
include(GNUInstallDirs)
install(TARGETS kelmbrix kelmpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

file(STRINGS ${PROJECT_SOURCE_DIR}/doc/changelog latestChange LIMIT_COUNT 1)
if(NOT latestChange MATCHES "^kelmbrix \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog begins with another version than ${PROJECT_VERSION}: ${latestChange}")
endif()

find_program(GZIP gzip REQUIRED)
set(compressed)
foreach(page kelmbrix.1 kelmpack.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page} ${PROJECT_BINARY_DIR}/doc/${page} @ONLY)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/doc/changelog ${PROJECT_BINARY_DIR}/doc/changelog COPYONLY)
foreach(file kelmbrix.1 kelmpack.1 changelog)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/${file}.gz
    COMMAND ${GZIP} -9 -n -f -k ${file}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/doc
    DEPENDS ${PROJECT_BINARY_DIR}/doc/${file}
    COMMENT "Compressing ${file}")
  list(APPEND compressed ${PROJECT_BINARY_DIR}/doc/${file}.gz)
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/doc/kelmbrix.1.gz ${PROJECT_BINARY_DIR}/doc/kelmpack.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

if(WIN32)
  # One zip: both programs at its top, stripped, a short text for Windows users,
  # the README and the licence.
  set(zip ${PROJECT_BINARY_DIR}/kelmbrix-${PROJECT_VERSION}-windows.zip)
  set(stage ${PROJECT_BINARY_DIR}/zip)
  configure_file(${PROJECT_SOURCE_DIR}/doc/windows-readme.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_STRIP} -o ${stage}/kelmbrix.exe $<TARGET_FILE:kelmbrix>
    COMMAND ${CMAKE_STRIP} -o ${stage}/kelmpack.exe $<TARGET_FILE:kelmpack>
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_SOURCE_DIR}/README.md
            ${PROJECT_SOURCE_DIR}/LICENSE ${stage}
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
            ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip kelmbrix.exe kelmpack.exe README.txt README.md LICENSE
    DEPENDS kelmbrix kelmpack ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_SOURCE_DIR}/README.md
            ${PROJECT_SOURCE_DIR}/LICENSE
    COMMENT "Packing kelmbrix.exe and kelmpack.exe, stripped, with README.txt, the README and the licence")
  add_custom_target(windows_zip ALL DEPENDS ${zip})
else()
  # cpack -G DEB: one Debian package holding both programs and their manual pages.
  set(CPACK_PACKAGE_NAME kelmbrix)
  set(CPACK_PACKAGE_VENDOR "The kelmbrix developers")
  set(CPACK_PACKAGE_CONTACT "The kelmbrix developers <kelmbrix@zarvo.example>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Unpack, list, check and build Tarnwick Zarvo archives")
  # Lines of the extended description under 80 characters.
  set(CPACK_PACKAGE_DESCRIPTION "kelmbrix unpacks the archives of the DOS game Tarnwick Zarvo exactly as
the game's own extractor did: the same messages, the same overwrite question,
the same run-time errors. kelmpack lists, checks, creates, changes and
extracts them, predicting what kelmbrix does.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # File tools, not a game.
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The shared libraries the programs link, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR DEB)
  include(CPack)
endif()

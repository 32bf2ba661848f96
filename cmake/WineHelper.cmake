# The Windows helper programs of the wine tests and the wine benchmark,
# cross-built with mingw-w64 when it is there: sets KELMBRIX_WINE_HELPER,
# KELMBRIX_WINE_HOST_PROBE, KELMBRIX_WINE_SET_ASIDE_PROBE and
# KELMBRIX_WINE_REPLACEMENT_PROBE to their paths
# and, once, defines the target kelmbrix_wine_helper that builds them.
find_program(KELMBRIX_MINGW_CXX x86_64-w64-mingw32-g++)
set(KELMBRIX_WINE_HELPER ${PROJECT_BINARY_DIR}/kelmbrix_wine_helper.exe)
set(KELMBRIX_WINE_HOST_PROBE ${PROJECT_BINARY_DIR}/kelmbrix_wine_host_probe.exe)
set(KELMBRIX_WINE_SET_ASIDE_PROBE ${PROJECT_BINARY_DIR}/kelmbrix_wine_set_aside_probe.exe)
set(KELMBRIX_WINE_REPLACEMENT_PROBE ${PROJECT_BINARY_DIR}/kelmbrix_wine_replacement_probe.exe)
if(KELMBRIX_MINGW_CXX AND NOT TARGET kelmbrix_wine_helper)
  add_custom_command(OUTPUT ${KELMBRIX_WINE_HELPER}
    COMMAND ${KELMBRIX_MINGW_CXX} -std=c++20 -O2 -static -Wall -Wextra
            ${PROJECT_SOURCE_DIR}/tests/win32/WineHelper.cpp -o ${KELMBRIX_WINE_HELPER} -lshell32
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32/WineHelper.cpp
    COMMENT "Cross-building the Windows helper of the wine tests")
  # The Windows host itself, without the run around it.
  set(hostSources host/win32/Win32Host.cpp host/win32/Win32Files.cpp host/win32/Win32Names.cpp host/win32/SystemFolders.cpp
                  host/win32/ConsoleKeys.cpp host/names/EntryOrder.cpp host/names/NameIndex.cpp format/Cp437.cpp format/DosNames.cpp format/EntryFormat.cpp)
  list(TRANSFORM hostSources PREPEND ${PROJECT_SOURCE_DIR}/)
  add_custom_command(OUTPUT ${KELMBRIX_WINE_HOST_PROBE}
    COMMAND ${KELMBRIX_MINGW_CXX} -std=c++20 -O2 -static -I${PROJECT_SOURCE_DIR}
            ${PROJECT_SOURCE_DIR}/tests/win32/HostEndProbe.cpp ${hostSources} -o ${KELMBRIX_WINE_HOST_PROBE}
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32/HostEndProbe.cpp ${hostSources}
    COMMENT "Cross-building the Windows host probe of the wine tests")
  add_custom_command(OUTPUT ${KELMBRIX_WINE_SET_ASIDE_PROBE}
    COMMAND ${KELMBRIX_MINGW_CXX} -std=c++20 -O2 -static -I${PROJECT_SOURCE_DIR}
            ${PROJECT_SOURCE_DIR}/tests/win32/SetAsideProbe.cpp ${hostSources} -o ${KELMBRIX_WINE_SET_ASIDE_PROBE}
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32/SetAsideProbe.cpp ${PROJECT_SOURCE_DIR}/tests/win32/ConsoleClose.h
            ${hostSources}
    COMMENT "Cross-building the set-aside probe of the wine tests")
  # kelmpack's replacement of a file, without the commands around it.
  set(replacementSources kelmpack/Replacement.cpp kelmpack/Unicode.cpp kelmpack/Output.cpp kelmpack/Progress.cpp
                         format/Cp437.cpp)
  list(TRANSFORM replacementSources PREPEND ${PROJECT_SOURCE_DIR}/)
  add_custom_command(OUTPUT ${KELMBRIX_WINE_REPLACEMENT_PROBE}
    COMMAND ${KELMBRIX_MINGW_CXX} -std=c++20 -O2 -static -I${PROJECT_SOURCE_DIR}
            ${PROJECT_SOURCE_DIR}/tests/win32/ReplacementSignalProbe.cpp ${replacementSources}
            -o ${KELMBRIX_WINE_REPLACEMENT_PROBE}
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32/ReplacementSignalProbe.cpp ${PROJECT_SOURCE_DIR}/tests/win32/ConsoleClose.h
            ${replacementSources}
    COMMENT "Cross-building the kelmpack replacement probe of the wine tests")
  add_custom_target(kelmbrix_wine_helper ALL
    DEPENDS ${KELMBRIX_WINE_HELPER} ${KELMBRIX_WINE_HOST_PROBE} ${KELMBRIX_WINE_SET_ASIDE_PROBE}
            ${KELMBRIX_WINE_REPLACEMENT_PROBE})
endif()

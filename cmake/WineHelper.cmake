# The Windows helper program of the wine tests and the wine benchmark,
# cross-built with mingw-w64 when it is there: sets KELMBRIX_WINE_HELPER to its
# path and, once, defines the target kelmbrix_wine_helper that builds it.
find_program(KELMBRIX_MINGW_CXX x86_64-w64-mingw32-g++)
set(KELMBRIX_WINE_HELPER ${PROJECT_BINARY_DIR}/kelmbrix_wine_helper.exe)
if(KELMBRIX_MINGW_CXX AND NOT TARGET kelmbrix_wine_helper)
  add_custom_command(OUTPUT ${KELMBRIX_WINE_HELPER}
    COMMAND ${KELMBRIX_MINGW_CXX} -std=c++20 -O2 -static -Wall -Wextra
            ${PROJECT_SOURCE_DIR}/tests/win32/WineHelper.cpp -o ${KELMBRIX_WINE_HELPER} -lshell32
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32/WineHelper.cpp
    COMMENT "Cross-building the Windows helper of the wine tests")
  add_custom_target(kelmbrix_wine_helper ALL DEPENDS ${KELMBRIX_WINE_HELPER})
endif()

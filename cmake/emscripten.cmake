# The Emscripten toolchain wherever it is installed (Debian: the emscripten
# package), found through its em-config.
find_program(EM_CONFIG em-config REQUIRED)
execute_process(COMMAND ${EM_CONFIG} EMSCRIPTEN_ROOT OUTPUT_VARIABLE emscriptenRoot OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
include(${emscriptenRoot}/cmake/Modules/Platform/Emscripten.cmake)
# The linker runs node scripts that need acorn, which Debian keeps among its
# node modules; a node other than Debian's does not look there by itself.
if(EXISTS /usr/share/nodejs/acorn)
  set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
endif()

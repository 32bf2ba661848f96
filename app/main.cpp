#include "app/Extraction.h"
#include "runtime/Termination.h"

#if defined(__EMSCRIPTEN__)
#include "host/web/WebHost.h"
#elif defined(_WIN32)
#include "host/win32/Win32Host.h"
#else
#include "host/posix/PosixHost.h"
#endif

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#if defined(__EMSCRIPTEN__)
  WebHost host;  // the page has handed over the archive and the folder
#elif defined(_WIN32)
  Win32Host host;  // takes the raw command line itself, as DOS handed it over
#else
  PosixHost host(argc, argv);
#endif
  startProgram(host);
  runExtraction();
}

#include "app/Extraction.h"
#include "runtime/Termination.h"

#ifdef _WIN32
#include "host/win32/Win32Host.h"
#else
#include "host/posix/PosixHost.h"
#endif

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
  Win32Host host;  // takes the raw command line itself, as DOS handed it over
#else
  PosixHost host(argc, argv);
#endif
  startProgram(host);
  runExtraction();
}

// A Windows program that the wine tests run in a console: it takes the
// console over as a run of kelmbrix.exe does and gives it back as the run's
// end does, then sends its console a Ctrl-C, as a user could in the moment
// before the process ends. Prints "survived" when that Ctrl-C did not end it.
#include <windows.h>

#include <cstdio>

#include "host/win32/Win32Host.h"

int main() {
  SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl-C ends a program that does not handle it
  Win32Host host;
  host.process.takeOverSettings();
  host.process.giveBackSettings();
  std::printf("given back\n");
  std::fflush(stdout);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    std::printf("no Ctrl-C sent\n");
    return 1;
  }
  Sleep(500);  // the event is handled on a thread of its own
  std::printf("survived\n");
  std::fflush(stdout);
  ExitProcess(0);
}

// A Windows program that the wine tests run: it begins kelmpack's replacement
// of the file ARCHIVE, writes a little of the new content and raises SIGINT,
// as a Ctrl-C does, while the temporary file is still open; with "committed",
// once the new content is in place instead, then ends with status 0; with
// "close", it closes the console window instead of the Ctrl-C, and says
// "survived" if that did not end it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "kelmpack/Messages.h"
#include "kelmpack/Replacement.h"
#include "kelmpack/Unicode.h"
#include "tests/win32/ConsoleClose.h"

void complain(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

int main(int argc, char** argv) {
  bool committed = argc == 3 && std::strcmp(argv[2], "committed") == 0;
  bool close = argc == 3 && std::strcmp(argv[2], "close") == 0;
  if (argc != 2 && !committed && !close) return 2;
  Replacement replacement;
  std::string why;
  const uint8_t bytes[] = {'n', 'e', 'w'};
  if (!beginReplacement(pathOf(argv[1]), replacement, why) ||
      !writeReplacement(replacement, bytes, sizeof bytes, why) || std::fflush(replacement.file) != 0 ||
      (committed && !commitReplacement(replacement, why))) {
    complain(why);
    return 1;
  }
  if (close) {
    deliverConsoleEvent(CTRL_CLOSE_EVENT);
    std::printf("survived\n");
    return 1;
  }
  std::raise(SIGINT);
  return 0;
}

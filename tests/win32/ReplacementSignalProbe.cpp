// A Windows program that the wine tests run: it begins kelmpack's replacement
// of the file ARCHIVE, writes a little of the new content and raises SIGINT,
// as a Ctrl-C does, while the temporary file is still open.
#include <csignal>
#include <cstdio>
#include <string>

#include "kelmpack/Replacement.h"
#include "kelmpack/Unicode.h"

void complain(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Replacement replacement;
  std::string why;
  const uint8_t bytes[] = {'n', 'e', 'w'};
  if (!beginReplacement(pathOf(argv[1]), replacement, why) ||
      !writeReplacement(replacement, bytes, sizeof bytes, why) || std::fflush(replacement.file) != 0) {
    complain(why);
    return 1;
  }
  std::raise(SIGINT);
  return 0;
}

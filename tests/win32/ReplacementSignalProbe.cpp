// A Windows program that the wine tests run: it begins kelmpack's replacement
// of the file ARCHIVE, writes a little of the new content and raises SIGINT,
// as a Ctrl-C does, while the temporary file is still open; with "committed",
// once the new content is in place instead, then ends with status 0.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "kelmpack/Messages.h"
#include "kelmpack/Replacement.h"
#include "kelmpack/Unicode.h"

void complain(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

int main(int argc, char** argv) {
  bool committed = argc == 3 && std::strcmp(argv[2], "committed") == 0;
  if (argc != 2 && !committed) return 2;
  Replacement replacement;
  std::string why;
  const uint8_t bytes[] = {'n', 'e', 'w'};
  if (!beginReplacement(pathOf(argv[1]), replacement, why) ||
      !writeReplacement(replacement, bytes, sizeof bytes, why) || std::fflush(replacement.file) != 0 ||
      (committed && !commitReplacement(replacement, why))) {
    complain(why);
    return 1;
  }
  std::raise(SIGINT);
  return 0;
}

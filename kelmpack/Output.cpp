#include "kelmpack/Output.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "kelmpack/Commands.h"
#include "kelmpack/Messages.h"
#include "kelmpack/Unicode.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

int lostWrite = 0;  // the errno of the first write that failed

}  // namespace

void occupyClosedStandardDescriptors() {
#ifndef _WIN32
  const int reversed[] = {O_WRONLY, O_RDONLY, O_RDONLY};
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened = open("/dev/null", reversed[descriptor]);
    if (opened >= 0 && opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
#endif
}

void writeOutput(std::string_view text) {
  if (lostWrite != 0 || text.empty()) return;
  if (!writeText(stdout, text)) lostWrite = errno != 0 ? errno : EIO;
}

int finishOutput(int status) {
  errno = 0;
  // The stream CLI11 writes help and version to shares stdout's buffer.
  bool lost = std::fflush(stdout) != 0;
  int reason = errno;
  std::cout.flush();
  lost = lost || std::ferror(stdout) || std::cout.fail();
  if (lost && lostWrite == 0) lostWrite = reason != 0 ? reason : EIO;
  if (lostWrite == 0) return status;
  complain(std::string("write error: ") + std::strerror(lostWrite));
  return ExitProblem;
}

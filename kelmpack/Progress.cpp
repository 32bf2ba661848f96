#include "kelmpack/Progress.h"

#include <cstdio>

#include "kelmpack/Unicode.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

bool standardErrorIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

void printLine(const Progress& progress, int64_t done) {
  int percent = progress.total > 0 ? static_cast<int>(done * 100 / progress.total) : 100;
  char figure[8];
  std::snprintf(figure, sizeof figure, "%3d%%", percent);
  writeText(stderr, "\rkelmpack: " + progress.what + ": " + figure);
  std::fflush(stderr);
}

}  // namespace

Progress startProgress(const std::string& what, int64_t total) {
  Progress progress;
  progress.what = what;
  progress.total = total;
  progress.start = Clock::now();
  progress.onTerminal = standardErrorIsTerminal();
  return progress;
}

void showProgress(Progress& progress, int64_t done) {
  progress.done = done;
  if (!progress.onTerminal) return;
  Clock::time_point now = Clock::now();
  if (now - progress.start < std::chrono::seconds(1)) return;
  if (progress.shown && now - progress.lastShown < std::chrono::milliseconds(200)) return;
  printLine(progress, done);
  progress.shown = true;
  progress.lastShown = now;
}

void endProgress(Progress& progress) {
  if (!progress.shown) return;
  printLine(progress, progress.done);
  std::fputc('\n', stderr);
  progress.shown = false;
}

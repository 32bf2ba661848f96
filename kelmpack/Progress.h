// Progress of long work on standard error: shown only on a terminal, and only
// once the work has taken more than a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct Progress {
  std::string what;
  int64_t total = 0;
  int64_t done = 0;  // as far as the work has got
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastShown;
  bool onTerminal = false;
  bool shown = false;
};

Progress startProgress(const std::string& what, int64_t total);
void showProgress(Progress& progress, int64_t done);
// Ends the progress line, if one was shown, where the work stopped.
void endProgress(Progress& progress);

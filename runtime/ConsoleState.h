// The state of a run's console, kept in the run (runtime/Run.h).
#pragma once

#include <string>

struct ConsoleState {
  bool inputRedirected = false;
  bool outputRedirected = false;
  int width = 80;
  int rows = 25;
  // The display's cursor; column width + 1 means the row is full.
  int row = 1;
  int column = 1;
  bool scrollFirst = false;
  // The column of a redirected output.
  int outputColumn = 1;
  // The bytes of the print operation under way for a redirected output. Kept
  // between operations, so that its room is allocated once and not per line.
  std::string redirectedBytes;
};

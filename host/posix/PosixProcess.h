// Process services on POSIX: the command tail, the settings the run takes
// over, and leaving the process.
#pragma once

#include <signal.h>

#include <array>
#include <string>

#include "host/posix/PosixHost.h"

struct PosixHost::ProcessState {
  std::string commandTail;
  bool settingsTakenOver = false;
  // The disposition of each signal the run changes, as found at start.
  std::array<struct sigaction, NSIG> savedActions{};
};

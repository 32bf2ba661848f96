// Process services on POSIX: the command tail, the settings the run takes
// over, and leaving the process.
#pragma once

#include <signal.h>

#include <array>
#include <string>
#include <vector>

#include "host/posix/PosixHost.h"

struct PosixProcessState {
  std::string commandTail;
  bool terminalTakenOver = false;
  // The signals the run handles, with their dispositions and the alternate
  // signal stack as found at start. They stay the run's until the process
  // ends, or until the host is destroyed before it.
  bool signalsTakenOver = false;
  std::vector<int> changedSignals;
  std::array<struct sigaction, NSIG> savedActions;  // set for each of changedSignals
  stack_t savedStack{};
};

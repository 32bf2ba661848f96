// Process services on POSIX: the command tail, the settings the run takes
// over, and leaving the process.
#pragma once

#include <string>

#include "host/posix/PosixHost.h"

struct PosixHost::ProcessState {
  std::string commandTail;
};

// Runs the whole program on an in-memory host, as the program's entry does.
#pragma once

#include <string>

#include "host/memory/MemoryHost.h"

struct RunOutcome {
  bool exited = false;   // ended through the host's exit
  bool stalled = false;  // waited for a key that never came
  int status = -1;
};

RunOutcome runProgram(MemoryHost& host);

// The banner lines as they reach a redirected output.
std::string bannerOutput();

// Runs the whole program on an in-memory host, as the program's entry does.
#pragma once

#include <functional>
#include <string>

#include "host/memory/MemoryHost.h"

struct RunOutcome {
  bool exited = false;   // ended through the host's exit
  bool stalled = false;  // waited for a key that never came
  int status = -1;
};

RunOutcome runProgram(MemoryHost& host);
// Runs body after a successful start, in place of the extraction; body is
// expected to end the run.
RunOutcome runAfterStart(MemoryHost& host, const std::function<void()>& body);

// The banner lines as they reach a redirected output.
std::string bannerOutput();

// Runs the whole program on an in-memory host.
#pragma once

#include <string>

#include "host/memory/MemoryHost.h"

struct RunOutcome {
  bool exited = false;   // ended through the host's exit
  bool stalled = false;  // waited for a key that never came
  int status = -1;
};

RunOutcome runProgram(MemoryHost& host);

// A host with both standard streams redirected, the archive name as the
// command tail and the given redirected input.
MemoryHost redirectedHost(const std::string& tail, const std::string& input = "");

// The banner lines as they reach a redirected output.
std::string bannerOutput();

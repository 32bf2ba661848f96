// Runs the whole program, or the runtime's operations, on an in-memory host.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/memory/MemoryHost.h"

struct RunOutcome {
  bool exited = false;   // ended through the host's exit
  bool stalled = false;  // waited for a key that never came
  int status = -1;
};

// Starts a run afresh on the host's services in place of the program's
// entry. It stays the run under way, for the runtime's operations and for a
// look at how it ended, until the next one is started.
void startRun(Host host);

// Runs the whole program in a run started afresh, as the program's entry does.
RunOutcome runProgram(MemoryHost& host);
// Runs body after a successful start, in place of the extraction; body is
// expected to end the run.
RunOutcome runAfterStart(MemoryHost& host, const std::function<void()>& body);

// A host with both standard streams redirected, the archive name as the
// command tail and the given redirected input.
MemoryHost redirectedHost(const std::string& tail, const std::string& input = "");

// The problems a check of a run found, a line each, for a failure message.
std::string problemLines(const std::vector<std::string>& problems);

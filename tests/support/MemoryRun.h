// Runs the whole program on an in-memory host.
#pragma once

#include <string>
#include <vector>

#include "host/memory/MemoryRun.h"

// A host with both standard streams redirected, the archive name as the
// command tail and the given redirected input.
MemoryHost redirectedHost(const std::string& tail, const std::string& input = "");

// The problems a check of a run found, a line each, for a failure message.
std::string problemLines(const std::vector<std::string>& problems);

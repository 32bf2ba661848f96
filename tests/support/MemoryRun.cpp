#include "support/MemoryRun.h"

MemoryHost redirectedHost(const std::string& tail, const std::string& input) {
  MemoryHost host;
  host.tail = tail;
  host.arrangement = ConsoleArrangement{true, true};
  host.input.assign(input.begin(), input.end());
  return host;
}

std::string problemLines(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& problem : problems) out += problem + "\n";
  return out;
}

#include "support/MemoryRun.h"

MemoryHost redirectedHost(const std::string& tail, const std::string& input) {
  MemoryHost host;
  host.tail = tail;
  host.arrangement = ConsoleArrangement{true, true};
  host.input.assign(input.begin(), input.end());
  return host;
}

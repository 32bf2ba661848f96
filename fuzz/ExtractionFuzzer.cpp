// Runs the whole program on the in-memory host for every input and stops at
// the first run that breaks one of the run's invariants.
#include <cstdio>
#include <cstdlib>

#include "support/FuzzCase.h"
#include "support/RunInvariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzCase fuzzCase = decodeFuzzCase(data, size);
  MemoryHost host;
  prepareHost(host, fuzzCase);
  std::vector<std::string> problems = runAndCheck(host);
  if (problems.empty()) return 0;
  std::fprintf(stderr, "%s", describeFuzzCase(fuzzCase).c_str());
  for (const std::string& problem : problems) std::fprintf(stderr, "broken: %s\n", problem.c_str());
  std::abort();
}

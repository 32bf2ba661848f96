// Predicts kelmbrix's walk over arbitrary bytes with kelmpack's walk, makes
// list's and check's reports of it, and holds it against kelmbrix run on the
// in-memory host; stops at the first disagreement.
#include <cstdio>
#include <cstdlib>

#include "support/WalkAgreement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty archive is a missing one to kelmbrix; kelmpack does not walk it.
  if (size == 0) return 0;
  std::vector<std::string> problems = walkDisagreements(std::vector<uint8_t>(data, data + size));
  if (problems.empty()) return 0;
  for (const std::string& problem : problems) std::fprintf(stderr, "disagreement: %s\n", problem.c_str());
  std::abort();
}

// check: whether kelmbrix gives back every stored file under its stored name,
// with its stored bytes, up to the archive's end; a line per problem.
#include <cstdio>

#include "kelmpack/Commands.h"
#include "kelmpack/Output.h"
#include "kelmpack/Report.h"

int checkArchive(const std::string& path) {
  std::vector<WalkEntry> entries;
  WalkStop stop;
  int64_t length = 0;
  std::vector<std::pair<int64_t, std::string>> problems;
  switch (predictArchive(path, entries, stop, length)) {
    case Prediction::Made: problems = problemsOf(entries, stop, length); break;
    case Prediction::Empty:
      problems.emplace_back(0, "the archive is empty: kelmbrix takes it for a missing one, and deletes it");
      break;
    case Prediction::Unreadable: return ExitProblem;
  }
  for (const auto& [offset, problem] : problems) {
    writeOutput("offset " + std::to_string(offset) + ": " + problem + "\n");
  }
  return problems.empty() ? ExitSuccess : ExitProblem;
}

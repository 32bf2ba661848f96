// check: whether kelmbrix gives back every stored file under its stored name,
// with its stored bytes, up to the archive's end; a line per problem, written
// as the walk goes.
#include "kelmpack/Commands.h"
#include "kelmpack/Report.h"

int checkArchive(const std::string& path) {
  std::string out;
  int problems = 0;
  bool metAny = false;
  PredictedRun run;
  Prediction prediction = predictArchive(
      path, run, [](const PredictedRun&) {},
      [&](const WalkEntry& entry) {
        metAny = true;
        problems += appendEntryProblems(out, entry);
        writeBuffered(out, false);
      });
  switch (prediction) {
    case Prediction::Made: problems += appendStopProblems(out, run.stop, run.length, metAny); break;
    case Prediction::Empty:
      out += "offset 0: the archive is empty: kelmbrix takes it for a missing one, and deletes it\n";
      ++problems;
      break;
    case Prediction::Unreadable: writeBuffered(out, true); return ExitProblem;
  }
  writeBuffered(out, true);
  return problems == 0 ? ExitSuccess : ExitProblem;
}

// Runs that the fuzzer found to break the run's invariants, kept as tests.
#include <gtest/gtest.h>

#include "fuzz/FuzzCase.h"
#include "fuzz/RunInvariants.h"
#include "runtime/Channels.h"
#include "support/ArchiveWriter.h"

namespace {

std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& problem : problems) out += problem + "\n";
  return out;
}

// A final "." or ".." leaves an earlier component last: a pattern there is
// still a pattern, so the missing-archive probe cannot create a file of that
// name and then delete every file that it matches.
TEST(FuzzFindingsTest, APatternBeforeAFinalDotIsAPattern) {
  for (const char* tail : {"*.*/.", "????????.???\\.", "*.*\\SUB\\..", "A*/./."}) {
    FuzzCase fuzzCase;
    fuzzCase.tail = tail;
    fuzzCase.archive = entry("A.TXT", bytesOf("abc"));
    fuzzCase.files.push_back(FuzzFile{"KEEP.ME", bytesOf("kept")});
    MemoryHost host;
    prepareHost(host, fuzzCase);
    host.addDirectory("C:\\GAMES\\SUB");
    RunStart start = noteRunStart(host);
    RunOutcome outcome = runProgram(host);
    EXPECT_EQ(joined(checkRun(host, start, outcome)), "") << tail;
    EXPECT_NE(host.output.find("\r\nBad file name in module KELMBRIX"), std::string::npos) << tail << host.output;
    EXPECT_EQ(host.fileNames(), (std::vector<std::string>{"C:\\GAMES\\KEEP.ME", FuzzArchiveName})) << tail;
  }
}

}  // namespace

// Runs that the fuzzer found to break the run's invariants, kept as tests.
#include <gtest/gtest.h>

#include "runtime/Channels.h"
#include "support/ArchiveWriter.h"
#include "support/FuzzCase.h"
#include "support/MemoryRun.h"
#include "support/RunInvariants.h"

namespace {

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
    EXPECT_EQ(problemLines(runAndCheck(host)), "") << tail;
    EXPECT_NE(host.output.find("\r\nBad file name in module KELMBRIX"), std::string::npos) << tail << host.output;
    EXPECT_EQ(host.fileNames(), (std::vector<std::string>{"C:\\GAMES\\KEEP.ME", FuzzArchiveName})) << tail;
  }
}

// An entry that claims far more than the archive holds: the zeros past the
// archive's end are a hole, which the in-memory host holds as bytes. Past the
// longest file its disk takes, the extension is a full disk, and the run stays
// small enough to be judged.
TEST(FuzzFindingsTest, AHolePastTheLongestFileIsAFullDisk) {
  FuzzCase fuzzCase;
  Bytes archive = entry("A.TXT", bytesOf("abc"));
  archive[18] = 0x42, archive[19] = 0x42, archive[20] = 0x42, archive[21] = 0x42;
  fuzzCase.archive = archive;
  MemoryHost host;
  prepareHost(host, fuzzCase);
  EXPECT_EQ(problemLines(runAndCheck(host)), "");
  EXPECT_NE(host.output.find("\r\nDisk full in module KELMBRIX"), std::string::npos) << host.output;
  ASSERT_NE(host.file("C:\\GAMES\\A.TXT"), nullptr);
  EXPECT_EQ(host.file("C:\\GAMES\\A.TXT")->data, bytesOf("abc"));
}

// A name on another drive than C reaches no file of the disk, not even the
// one of that path on C.
TEST(FuzzFindingsTest, ANameOnAnotherDriveReachesNoFile) {
  FuzzCase fuzzCase;
  fuzzCase.tail = "G:\\GAMES/ZARVO.-0";
  fuzzCase.archive = entry("A.TXT", bytesOf("abc"));
  MemoryHost host;
  prepareHost(host, fuzzCase);
  EXPECT_EQ(host.file("G:\\GAMES\\ZARVO.-0"), nullptr);
  RunStart start = noteRunStart(host);
  RunOutcome outcome = runProgram(host);
  EXPECT_EQ(problemLines(checkRun(host, start, outcome)), "");
  EXPECT_EQ(host.fileNames(), (std::vector<std::string>{FuzzArchiveName}));
}

// A character device whose name differs from the written one in case alone
// is the one that name finds: it takes the entry's bytes, and no file of the
// written name is made beside it.
TEST(FuzzFindingsTest, ADeviceOfAnotherCaseTakesTheWrittenBytes) {
  FuzzCase fuzzCase;
  fuzzCase.smallDisk = true;
  fuzzCase.archive = entry("A.TXT", Bytes(1000, 'x'));
  FuzzFile device{"A.tXT", bytesOf("old")};
  device.hidden = true;
  device.characterDevice = true;
  fuzzCase.files.push_back(device);
  fuzzCase.answers = bytesOf("n");
  MemoryHost host;
  prepareHost(host, fuzzCase);
  EXPECT_EQ(problemLines(runAndCheck(host)), "");
  EXPECT_NE(host.output.find("\r\nA.TXT written.\r\n"), std::string::npos) << host.output;
  EXPECT_EQ(host.fileNames(), (std::vector<std::string>{"C:\\GAMES\\A.tXT", FuzzArchiveName}));
}

// An empty file whose name differs from the written one in case alone is
// the one that name finds, and is written in place without a question, also
// when the disk fills up in the middle.
TEST(FuzzFindingsTest, AnEmptyFileOfAnotherCaseIsWrittenInPlace) {
  struct Case {
    size_t size;
    const char* shown;
  };
  for (const Case& test : {Case{3, "\r\nA.TXT written.\r\n"}, Case{1 << 20, "\r\nDisk full in module KELMBRIX"}}) {
    FuzzCase fuzzCase;
    fuzzCase.smallDisk = true;
    fuzzCase.archive = entry("A.TXT", Bytes(test.size, 'x'));
    fuzzCase.files.push_back(FuzzFile{"a.TXT", {}});
    MemoryHost host;
    prepareHost(host, fuzzCase);
    EXPECT_EQ(problemLines(runAndCheck(host)), "") << test.size;
    EXPECT_NE(host.output.find(test.shown), std::string::npos) << host.output;
    EXPECT_EQ(host.fileNames(), (std::vector<std::string>{FuzzArchiveName, "C:\\GAMES\\a.TXT"})) << test.size;
  }
}

// An archive named in another case than its file's is the file the name
// finds when it is the only one of that name: the run reads it, and the
// checks follow the run through that file, not through a missing archive.
TEST(FuzzFindingsTest, AnArchiveOfAnotherCaseIsRead) {
  struct Case {
    const char* twin;  // a second entry of the name in another case, or nothing
    bool twinIsDirectory;
    const char* shown;
  };
  for (const Case& test : {Case{nullptr, false, "\r\nZ-\xC8" "AIABT has the wrong file format.\r\n"},
                           Case{"Z-\xC8" "AiAbt", false, "\r\nCan't find Z-\xC8" "AIABT."},
                           Case{"z-\xC8" "AIAbt", true, "\r\nCan't find Z-\xC8" "AIABT."}}) {
    FuzzCase fuzzCase;
    fuzzCase.tail = "z-\xC8" "aiAbT";
    fuzzCase.files.push_back(FuzzFile{"Z-\xC8" "AIAbT", Bytes{0x60, 0x00, 0x61}});
    if (test.twin) {
      FuzzFile twin{test.twin, bytesOf("twin")};
      twin.directory = test.twinIsDirectory;
      fuzzCase.files.push_back(twin);
    }
    MemoryHost host;
    prepareHost(host, fuzzCase);
    EXPECT_EQ(problemLines(runAndCheck(host)), "") << test.shown;
    EXPECT_NE(host.output.find(test.shown), std::string::npos) << host.output;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "app/Extraction.h"
#include "runtime/Channels.h"
#include "support/ArchiveWriter.h"
#include "support/MemoryRun.h"
#include "support/ProgramUnderTest.h"

namespace {

const std::string Archive = "C:\\GAMES\\ZARVO.-0";

std::string fileText(const MemoryHost& host, const std::string& name) {
  const MemoryFile* file = host.file(name);
  return file ? std::string(file->data.begin(), file->data.end()) : "<missing>";
}

// The part of a report that does not depend on source lines.
std::string reportPrefix(RunTimeError code) {
  return std::string("\r\n") + errorMessage(code) + " in module KELMBRIX at address 0001:";
}

void expectCleanEnd(const MemoryHost& host, const RunOutcome& outcome) {
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(host.openHandleCount(), 0);
  EXPECT_EQ(openChannelCount(), 0);
  EXPECT_EQ(host.settingsGivenBack, host.settingsTakenOver);
}

TEST(ExtractionTest, WritesEveryEntry) {
  MemoryHost host = redirectedHost("zarvo.-0");
  Bytes a = patternData(300, 1);
  Bytes b = patternData(25000, 2);
  host.addFile(Archive, concat({entry("A.TXT", a), entry("B.DAT", b), entry("EMPTY", {})}));
  RunOutcome outcome = runProgram(host);
  expectCleanEnd(host, outcome);
  EXPECT_EQ(host.output, RedirectedBanner + "A.TXT written.\r\nB.DAT written.\r\nEMPTY written.\r\n");
  EXPECT_EQ(fileText(host, "C:\\GAMES\\A.TXT"), text(a));
  EXPECT_EQ(fileText(host, "C:\\GAMES\\B.DAT"), text(b));
  EXPECT_EQ(fileText(host, "C:\\GAMES\\EMPTY"), "");
}

TEST(ExtractionTest, EmptyArgumentGivesUsage) {
  for (const char* tail : {"", "   "}) {
    MemoryHost host = redirectedHost(tail);
    size_t filesBefore = host.fileNames().size();
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    EXPECT_EQ(host.output, RedirectedBanner + "Usage: kelmbrix [file to extract]\r\nExample: kelmbrix zarvo.-0\r\n");
    EXPECT_EQ(host.fileNames().size(), filesBefore);
  }
}

TEST(ExtractionTest, MissingOrEmptyArchiveLeavesNoFile) {
  for (bool existsEmpty : {false, true}) {
    MemoryHost host = redirectedHost("  zarvo.-0");
    if (existsEmpty) host.addFile(Archive);
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    EXPECT_EQ(host.output, RedirectedBanner +
                               "Can't find ZARVO.-0. Make sure you've put this\r\n"
                               "program in your Tarnwick Zarvo directory.\r\n");
    EXPECT_FALSE(host.hasFile(Archive));
  }
}

// The writes of an entry's data: whole steps of 10000 bytes, up to a block at a
// time, then the rest; single steps with the reference block size.
TEST(ExtractionTest, CopiesWholeStepsABlockAtATime) {
  struct Case {
    int32_t size;
    int32_t blockSize;
    std::vector<uint32_t> writes;
  };
  const uint32_t Block = CopyBlockSize;
  const Case cases[] = {
      {0, CopyBlockSize, {}},
      {9999, CopyBlockSize, {9999}},
      {10000, CopyBlockSize, {10000}},
      {10001, CopyBlockSize, {10000, 1}},
      {20001, CopyBlockSize, {20000, 1}},
      {CopyBlockSize + 30001, CopyBlockSize, {Block, 30000, 1}},
      {2 * CopyBlockSize, CopyBlockSize, {Block, Block}},
      {20001, CopyChunkSize, {10000, 10000, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, blocks of " << c.blockSize);
    MemoryHost host = redirectedHost("zarvo.-0");
    Bytes data = patternData(static_cast<size_t>(c.size), 3);
    host.addFile(Archive, entry("OUT.BIN", data));
    RunOutcome outcome = runAfterStart(host, [&] { runExtraction(c.blockSize); });
    expectCleanEnd(host, outcome);
    EXPECT_TRUE(fileText(host, "C:\\GAMES\\OUT.BIN") == text(data));
    EXPECT_EQ(host.writeCounts, c.writes);
  }
}

TEST(ExtractionTest, ArchiveEndingInsideDataFillsWithZeros) {
  MemoryHost host = redirectedHost("zarvo.-0");
  Bytes present = patternData(12345, 4);
  host.addFile(Archive, concat({entryHeader(HeaderFields{"CUT.BIN", -1, 25000}), present}));
  RunOutcome outcome = runProgram(host);
  expectCleanEnd(host, outcome);
  Bytes expected = present;
  expected.resize(25000, 0);
  EXPECT_EQ(fileText(host, "C:\\GAMES\\CUT.BIN"), text(expected));
  EXPECT_EQ(host.output, RedirectedBanner + "CUT.BIN written.\r\n");
  // The bytes the archive holds are written; the zeros past its end are a hole.
  EXPECT_EQ(host.writeCounts, (std::vector<uint32_t>{10000, 2345}));
  EXPECT_EQ(host.extendedLengths, (std::vector<uint64_t>{25000}));
}

// Another program may add to the archive while it is extracted: an entry is
// copied from what the archive holds when its copy starts, and the walk goes
// on into entries added behind the last one.
TEST(ExtractionTest, AnArchiveThatGrowsIsReadOn) {
  Bytes first = patternData(300, 1);
  Bytes cut = patternData(5000, 2);
  Bytes rest = patternData(3000, 3);
  Bytes later = patternData(40, 4);
  MemoryHost host = redirectedHost("zarvo.-0");
  MemoryFile& archive =
      host.addFile(Archive, concat({entry("FIRST.BIN", first), entryHeader(HeaderFields{"CUT.BIN", -1, 8000}), cut}));
  int creations = 0;
  int closes = 0;
  host.injector = [&](HostCall call, int) -> std::optional<InjectedAnswer> {
    // The rest of CUT.BIN comes once the walk has learnt the archive's length,
    // an entry more once CUT.BIN is written.
    Bytes added;
    if (call == HostCall::CreateFile && ++creations == 1) added = rest;
    if (call == HostCall::CloseFile && ++closes == 2) added = entry("LATER.BIN", later);
    archive.data.insert(archive.data.end(), added.begin(), added.end());
    return std::nullopt;
  };
  RunOutcome outcome = runProgram(host);
  expectCleanEnd(host, outcome);
  EXPECT_EQ(host.output, RedirectedBanner + "FIRST.BIN written.\r\nCUT.BIN written.\r\nLATER.BIN written.\r\n");
  EXPECT_EQ(fileText(host, "C:\\GAMES\\CUT.BIN"), text(concat({cut, rest})));
  EXPECT_EQ(fileText(host, "C:\\GAMES\\LATER.BIN"), text(later));
  EXPECT_TRUE(host.extendedLengths.empty());
}

// The user may change the archive while a question waits: the answer's run
// goes on with the archive as it is then, not with what was read before.
TEST(ExtractionTest, TheArchiveIsSeenAsItIsAfterAQuestion) {
  struct AnsweringHost : MemoryHost {
    std::function<void()> whileAsked;
    bool readInputByte(uint8_t& byte) override {
      if (whileAsked) whileAsked();
      return MemoryHost::readInputByte(byte);
    }
  };
  Bytes a = bytesOf("new a");
  Bytes b = bytesOf("bbb");
  Bytes archiveBytes = concat({entry("A.TXT", a), entry("B.TXT", b)});
  size_t bStart = entry("A.TXT", a).size();
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    std::string output;
    std::string aText, bText;
  };
  const Case cases[] = {
      {"cut behind the first entry", [&](Bytes& data) { data.resize(bStart); },
       "A.TXT written.\r\n", "new a", "<missing>"},
      {"cut inside the first entry's data", [&](Bytes& data) { data.resize(bStart - 2); },
       "A.TXT written.\r\n", std::string("new") + std::string(2, '\0'), "<missing>"},
      {"overwritten in place", [&](Bytes& data) { data[data.size() - 1] = 'X'; },
       "A.TXT written.\r\nB.TXT written.\r\n", "new a", "bbX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnsweringHost host;
    static_cast<MemoryHost&>(host) = redirectedHost("zarvo.-0", "y");
    MemoryFile& archive = host.addFile(Archive, archiveBytes);
    host.addFile("C:\\GAMES\\A.TXT", bytesOf("old"));
    host.whileAsked = [&] { c.change(archive.data); };
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    EXPECT_EQ(host.output, RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? y\r\n" + c.output);
    EXPECT_EQ(fileText(host, "C:\\GAMES\\A.TXT"), c.aText);
    EXPECT_EQ(fileText(host, "C:\\GAMES\\B.TXT"), c.bText);
  }
}

TEST(ExtractionTest, WrongSignatureEndsTheWalk) {
  struct Case {
    const char* what;
    Bytes tail;
  };
  Bytes good = entry("GOOD", bytesOf("good"));
  Bytes full = entryHeader(HeaderFields{"LATE", -1, 0});
  const Case cases[] = {
      {"lower-case signature", entryHeader(HeaderFields{"BAD", -1, 0, "-id-"})},
      {"four bytes left", Bytes(full.begin(), full.begin() + 4)},
      {"one byte left", Bytes{4}},
  };
  for (const Case& c : cases) {
    MemoryHost host = redirectedHost("zarvo.-0");
    host.addFile(Archive, concat({good, c.tail}));
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    EXPECT_EQ(host.output, RedirectedBanner + "GOOD written.\r\nZARVO.-0 has the wrong file format.\r\n") << c.what;
    EXPECT_EQ(fileText(host, "C:\\GAMES\\GOOD"), "good");
  }
}

TEST(ExtractionTest, ShortHeaderWithGoodSignatureGivesEmptyName) {
  MemoryHost host = redirectedHost("zarvo.-0");
  Bytes full = entryHeader(HeaderFields{"LATE", -1, 0});
  host.addFile(Archive, Bytes(full.begin(), full.begin() + 5));
  RunOutcome outcome = runProgram(host);
  expectCleanEnd(host, outcome);
  EXPECT_EQ(host.output.substr(0, RedirectedBanner.size()), RedirectedBanner);
  EXPECT_EQ(host.output.substr(RedirectedBanner.size()).rfind(reportPrefix(BadFileNameOrNumber), 0), 0u);
}

TEST(ExtractionTest, DirectoryPartsAreDropped) {
  struct Case {
    std::string stored;
    std::string written;
  };
  const Case cases[] = {
      {"C:A.TXT", "A.TXT"},
      {"\\DIR\\B.TXT", "B.TXT"},
      {"X/Y/C.TXT", "C.TXT"},
      {"D:\\SUB/D.TXT", "D.TXT"},
  };
  for (const Case& c : cases) {
    MemoryHost host = redirectedHost("zarvo.-0");
    host.addFile(Archive, entry(c.stored, bytesOf("data")));
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    EXPECT_EQ(host.output, RedirectedBanner + c.written + " written.\r\n") << c.stored;
    EXPECT_EQ(fileText(host, "C:\\GAMES\\" + c.written), "data") << c.stored;
  }
}

TEST(ExtractionTest, NamesThatCannotBeOpenedRaiseErrors) {
  struct Case {
    HeaderFields fields;
    RunTimeError error;
  };
  const Case cases[] = {
      {HeaderFields{"", 0, 0}, BadFileNameOrNumber},
      {HeaderFields{"C:\\", -1, 0}, BadFileNameOrNumber},
      {HeaderFields{std::string("AB\0DEFGHIJKL", 12), 12, 0}, BadFileName},
      {HeaderFields{"A*.TXT", -1, 0}, BadFileName},
  };
  for (const Case& c : cases) {
    MemoryHost host = redirectedHost("zarvo.-0");
    host.addFile(Archive, entryHeader(c.fields));
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    EXPECT_EQ(host.output.substr(RedirectedBanner.size()).rfind(reportPrefix(c.error), 0), 0u) << host.output;
    EXPECT_EQ(host.output.back(), '\n');
  }
}

struct AnswerCase {
  const char* what;
  std::vector<KeyStroke> keys;
  std::string echo;
  bool replaced;
};

TEST(ExtractionTest, OverwriteAnswersFromTheKeyboard) {
  const AnswerCase cases[] = {
      {"n", {{'n', 0x31}}, "n", false},
      {"N", {{'N', 0x31}}, "N", false},
      {"y", {{'y', 0x15}}, "y", true},
      {"Y", {{'Y', 0x15}}, "Y", true},
      {"Enter", {{13, 0x1C}}, "\r\n", true},
      {"Escape", {{27, 0x01}}, "\x1b", true},
      {"Ctrl-C", {{3, 0x2E}}, "\x03", true},
      {"F1", {{0, 0x3B}}, "\x3b", true},
      {"Ctrl-Break, then n", {{0, 0}, {'n', 0x31}}, "n", false},
      {"discarded Alt-Enter, then n", {{0, 0x1C}, {'n', 0x31}}, "n", false},
  };
  for (const AnswerCase& c : cases) {
    MemoryHost host = redirectedHost("zarvo.-0");
    host.arrangement.inputRedirected = false;
    host.keys.assign(c.keys.begin(), c.keys.end());
    host.addFile("C:\\GAMES\\A.TXT", bytesOf("old content"));
    host.addFile(Archive, concat({entry("A.TXT", bytesOf("new")), entry("B.TXT", bytesOf("b"))}));
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    std::string expected = RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? " + c.echo + "\r\n" +
                           (c.replaced ? "A.TXT written.\r\n" : "") + "B.TXT written.\r\n";
    EXPECT_EQ(host.output, expected) << c.what;
    EXPECT_EQ(fileText(host, "C:\\GAMES\\A.TXT"), c.replaced ? "new" : "old content") << c.what;
  }
}

TEST(ExtractionTest, OverwriteAnswerFromRedirectedInput) {
  struct Case {
    std::string input;
    bool replaced;
  };
  const Case cases[] = {{"n", false}, {"N", false}, {"y", true}, {std::string(1, '\0'), true}, {"\xff", true}};
  for (const Case& c : cases) {
    MemoryHost host = redirectedHost("zarvo.-0", c.input);
    host.addFile("C:\\GAMES\\A.TXT", bytesOf("old"));
    host.addFile(Archive, entry("A.TXT", bytesOf("new")));
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    EXPECT_EQ(fileText(host, "C:\\GAMES\\A.TXT"), c.replaced ? "new" : "old");
  }
}

// An entry's name finds a file of another case only when no other file
// differs from it in case alone; a file it finds is asked about and replaced
// under the entry's own name.
TEST(ExtractionTest, AFileOfAnotherCaseIsTheEntrysWhenItIsTheOnlyOne) {
  struct Case {
    std::vector<std::string> existing;
    std::string input;
    bool asked;
    std::vector<std::pair<std::string, std::string>> after;  // name in C:\GAMES, content
  };
  const Case cases[] = {
      {{"a.txt"}, "y", true, {{"a.txt", "<missing>"}, {"A.TXT", "new"}}},
      {{"a.txt"}, "n", true, {{"a.txt", "old"}, {"A.TXT", "<missing>"}}},
      {{"a.txt", "A.txt"}, "y", false, {{"a.txt", "old"}, {"A.txt", "old"}, {"A.TXT", "new"}}},
  };
  for (const Case& c : cases) {
    MemoryHost host = redirectedHost("zarvo.-0", c.input);
    for (const std::string& name : c.existing) host.addFile("C:\\GAMES\\" + name, bytesOf("old"));
    host.addFile(Archive, entry("A.TXT", bytesOf("new")));
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    EXPECT_EQ(host.output.find("A.TXT already exists.") != std::string::npos, c.asked) << host.output;
    for (const auto& [name, content] : c.after) EXPECT_EQ(fileText(host, "C:\\GAMES\\" + name), content) << name;
  }
}

TEST(ExtractionTest, SameNameTwiceAsksTheSecondTime) {
  MemoryHost host = redirectedHost("zarvo.-0", "y");
  host.addFile(Archive, concat({entry("A.TXT", bytesOf("one")), entry("A.TXT", bytesOf("two"))}));
  RunOutcome outcome = runProgram(host);
  expectCleanEnd(host, outcome);
  EXPECT_EQ(host.output, RedirectedBanner + "A.TXT written.\r\nA.TXT already exists. Overwrite file (Y/N)? y\r\n" +
                             "A.TXT written.\r\n");
  EXPECT_EQ(fileText(host, "C:\\GAMES\\A.TXT"), "two");
}

TEST(ExtractionTest, ExistingEmptyFileIsNotAskedAbout) {
  MemoryHost host = redirectedHost("zarvo.-0");
  host.addFile("C:\\GAMES\\A.TXT");
  host.addFile(Archive, entry("A.TXT", bytesOf("new")));
  RunOutcome outcome = runProgram(host);
  expectCleanEnd(host, outcome);
  EXPECT_EQ(host.output, RedirectedBanner + "A.TXT written.\r\n");
}

TEST(ExtractionTest, KeyboardGoneAtTheQuestionEndsNormally) {
  MemoryHost host = redirectedHost("zarvo.-0");
  host.arrangement.inputRedirected = false;
  host.keyboardGoesAway = true;
  host.addFile("C:\\GAMES\\A.TXT", bytesOf("old content"));
  host.addFile(Archive, entry("A.TXT", bytesOf("new")));
  RunOutcome outcome = runProgram(host);
  expectCleanEnd(host, outcome);
  EXPECT_EQ(host.output, RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? ");
  EXPECT_EQ(fileText(host, "C:\\GAMES\\A.TXT"), "old content");
}

TEST(ExtractionTest, InputRunningOutAtTheQuestionEndsNormally) {
  MemoryHost host = redirectedHost("zarvo.-0", "");
  host.addFile("C:\\GAMES\\A.TXT", bytesOf("old"));
  host.addFile(Archive, concat({entry("A.TXT", bytesOf("new")), entry("B.TXT", bytesOf("b"))}));
  RunOutcome outcome = runProgram(host);
  expectCleanEnd(host, outcome);
  EXPECT_EQ(host.output, RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? ");
  EXPECT_EQ(fileText(host, "C:\\GAMES\\A.TXT"), "old");
  EXPECT_FALSE(host.hasFile("C:\\GAMES\\B.TXT"));
}

TEST(ExtractionTest, TheArchiveItselfIsNeverReplaced) {
  for (const char* answer : {"n", "y"}) {
    MemoryHost host = redirectedHost("zarvo.-0", answer);
    Bytes archive = concat({entry("ZARVO.-0", bytesOf("evil")), entry("B.TXT", bytesOf("b"))});
    host.addFile(Archive, archive);
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    EXPECT_EQ(fileText(host, Archive), text(archive));
    std::string asked = RedirectedBanner + "ZARVO.-0 already exists. Overwrite file (Y/N)? " + answer + "\r\n";
    if (answer[0] == 'n') {
      EXPECT_EQ(host.output, asked + "B.TXT written.\r\n");
    } else {
      EXPECT_EQ(host.output.rfind(asked + reportPrefix(FileAlreadyOpen), 0), 0u) << host.output;
    }
  }
}

TEST(ExtractionTest, ReadOnlyFileIsKept) {
  MemoryHost host = redirectedHost("zarvo.-0", "y");
  host.addFile("C:\\GAMES\\A.TXT", bytesOf("old")).readOnly = true;
  host.addFile(Archive, entry("A.TXT", bytesOf("new")));
  RunOutcome outcome = runProgram(host);
  expectCleanEnd(host, outcome);
  EXPECT_EQ(fileText(host, "C:\\GAMES\\A.TXT"), "old");
  EXPECT_NE(host.output.find(reportPrefix(PathFileAccessError)), std::string::npos);
}

// The replacement cannot be created once the old file has left its name
// (no room in the directory, a quota, a right to delete but not to create),
// or the run ends once it is made but before the old file goes (a device
// failure): the old file is back under its name, the new one gone, and the
// run ends as it would.
TEST(ExtractionTest, AReplacementThatCannotBeCreatedKeepsTheOldFile) {
  const struct {
    HostCall failing;
    HostResult refusal;
    RunTimeError error;
  } cases[] = {
      {HostCall::CreateFile, HostResult{HostAnswer::DirectoryFull, {}}, TooManyFiles},
      {HostCall::CreateFile, HostResult{HostAnswer::AccessDenied, {}}, PathFileAccessError},
      {HostCall::DeviceInformation,
       HostResult{HostAnswer::DeviceFailure, {DeviceFailureKind::WriteProtected, true, false}}, PermissionDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(errorMessage(c.error));
    MemoryHost host = redirectedHost("zarvo.-0", "y");
    host.addFile("C:\\GAMES\\A.TXT", bytesOf("old precious"));
    host.addFile(Archive, entry("A.TXT", bytesOf("new")));
    bool created = false;
    host.injector = [&](HostCall call, int) -> std::optional<InjectedAnswer> {
      if (call == HostCall::CreateFile) {
        EXPECT_EQ(host.file("C:\\GAMES\\A.TXT"), nullptr) << "created while the old file still had the name";
        created = true;
      }
      if (call != c.failing || (call == HostCall::DeviceInformation && !created)) return std::nullopt;
      return InjectedAnswer{c.refusal, 0};
    };
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    EXPECT_EQ(host.output, RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? y\r\n" +
                               reportPrefix(c.error) + "0014\r\n");
    EXPECT_EQ(fileText(host, "C:\\GAMES\\A.TXT"), "old precious");
    EXPECT_EQ(host.fileNames().size(), 2u);
  }
}

TEST(ExtractionTest, DeclinedEntriesAreSkipped) {
  // The first entry is declined and skipped; a negative size on a declined entry moves the walk back.
  MemoryHost host = redirectedHost("zarvo.-0", "nn");
  host.addFile("C:\\GAMES\\A.TXT", bytesOf("old"));
  Bytes first = entry("A.TXT", patternData(15000));
  Bytes second = entry("B.TXT", bytesOf("b"));
  host.addFile(Archive, concat({first, second}));
  RunOutcome outcome = runProgram(host);
  expectCleanEnd(host, outcome);
  EXPECT_EQ(host.output, RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? n\r\nB.TXT written.\r\n");
}

TEST(ExtractionTest, SkipTargets) {
  struct Case {
    const char* what;
    int32_t dataSize;
    std::string after;
  };
  const Case cases[] = {
      {"past the end ends the walk", 1000000, ""},
      {"below zero raises 63", -23, reportPrefix(BadRecordNumber)},
      {"largest size raises 63", 2147483647, reportPrefix(BadRecordNumber)},
  };
  for (const Case& c : cases) {
    MemoryHost host = redirectedHost("zarvo.-0", "n");
    host.addFile("C:\\GAMES\\A.TXT", bytesOf("old"));
    host.addFile(Archive, entryHeader(HeaderFields{"A.TXT", -1, c.dataSize}));
    RunOutcome outcome = runProgram(host);
    expectCleanEnd(host, outcome);
    std::string asked = RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? n\r\n";
    EXPECT_EQ(host.output.substr(0, asked.size()), asked) << c.what;
    EXPECT_EQ(host.output.substr(asked.size(), c.after.size()), c.after) << c.what;
    if (c.after.empty()) {
      EXPECT_EQ(host.output, asked) << c.what;
    }
    EXPECT_EQ(fileText(host, "C:\\GAMES\\A.TXT"), "old");
  }
}

TEST(ExtractionTest, NegativeSizeOnTheCopyPathRaisesError5) {
  MemoryHost host = redirectedHost("zarvo.-0");
  host.addFile(Archive, concat({entryHeader(HeaderFields{"NEG.BIN", -1, -5}), patternData(100)}));
  RunOutcome outcome = runProgram(host);
  expectCleanEnd(host, outcome);
  EXPECT_EQ(host.output.rfind(RedirectedBanner + reportPrefix(IllegalFunctionCall), 0), 0u) << host.output;
  EXPECT_EQ(fileText(host, "C:\\GAMES\\NEG.BIN"), "");
}

// Every failing call has its own address, the same in every version: these
// are the addresses the program has always given, and the README's example
// is one of them.
TEST(ExtractionTest, ReportsGiveEachCallsFixedAddress) {
  struct Case {
    const char* what;
    Bytes archive;
    std::function<void(MemoryHost&)> arrange;
    std::string report;
  };
  Bytes big = entry("BIG.BIN", patternData(25000, 1));
  const Case cases[] = {
      {"a full disk in a step's write", big, [&](MemoryHost& h) { h.capacity = big.size() + 15000; },
       "Disk full in module KELMBRIX at address 0001:004B"},
      {"a full disk in the tail's write", big, [&](MemoryHost& h) { h.capacity = big.size() + 24000; },
       "Disk full in module KELMBRIX at address 0001:0051"},
      {"a negative size", entryHeader(HeaderFields{"X", -1, -5}), nullptr,
       "Illegal function call in module KELMBRIX at address 0001:004F"},
      {"an empty stored name", entryHeader(HeaderFields{"", 0, 0}), nullptr,
       "Bad file name or number in module KELMBRIX at address 0001:003C"},
      {"a header the disk cannot read", big,
       [](MemoryHost& h) {
         h.injector = [](HostCall call, int) -> std::optional<InjectedAnswer> {
           if (call != HostCall::ReadFile) return std::nullopt;
           return InjectedAnswer{HostResult{HostAnswer::DeviceFailure, DeviceFailure{DeviceFailureKind::ReadFault}}, 0};
         };
       },
       "Device I/O error in module KELMBRIX at address 0002:0008"},
      {"a replacement whose delete is refused", big,
       [](MemoryHost& h) {
         h.addFile("C:\\GAMES\\BIG.BIN", bytesOf("old"));
         h.input.push_back('y');
         h.injector = [](HostCall call, int) -> std::optional<InjectedAnswer> {
           if (call != HostCall::DeleteFile) return std::nullopt;
           return InjectedAnswer{HostResult{HostAnswer::AccessDenied, {}}, 0};
         };
       },
       "Path/File access error in module KELMBRIX at address 0001:0012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost host = redirectedHost("zarvo.-0");
    host.addFile(Archive, c.archive);
    if (c.arrange) c.arrange(host);
    runProgram(host);
    std::string line = "\r\n" + c.report + "\r\n";
    ASSERT_GE(host.output.size(), line.size());
    EXPECT_EQ(host.output.substr(host.output.size() - line.size()), line);
  }
  std::ifstream readme(README_PATH);
  std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\n" + std::string(cases[0].report) + "\n"), std::string::npos);
}

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/ArchiveWriter.h"
#include "support/FuzzCase.h"
#include "support/MemoryRun.h"
#include "support/ProgramUnderTest.h"
#include "support/RunInvariants.h"

namespace {

TEST(RunChecksTest, EverySeedOfTheCorpusKeepsTheInvariants) {
  std::vector<std::filesystem::path> seeds;
  for (const auto& item : std::filesystem::directory_iterator(KELMBRIX_CORPUS_DIR)) seeds.push_back(item.path());
  ASSERT_FALSE(seeds.empty());
  for (const auto& path : seeds) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    MemoryHost host;
    prepareHost(host, decodeFuzzCase(bytes.data(), bytes.size()));
    EXPECT_EQ(problemLines(runAndCheck(host)), "") << path.filename() << "\n" << host.output;
  }
}

TEST(RunChecksTest, CasesSurviveEncoding) {
  FuzzCase original;
  original.inputRedirected = false;
  original.archiveReadOnly = true;
  original.smallDisk = true;
  original.tail = " zarvo.-0";
  original.archive = entry("A.TXT", patternData(70000, 1));  // cut to 65535 bytes
  original.files.push_back(FuzzFile{"A.TXT", bytesOf("old"), true, false, false, true});
  original.files.push_back(FuzzFile{"SUB", {}, false, true, true, false});
  original.answers = {'n', 0, 0, 0x48};
  std::vector<uint8_t> bytes = encodeFuzzCase(original);
  FuzzCase decoded = decodeFuzzCase(bytes.data(), bytes.size());
  EXPECT_FALSE(decoded.inputRedirected);
  EXPECT_TRUE(decoded.archiveReadOnly);
  EXPECT_TRUE(decoded.smallDisk);
  EXPECT_EQ(decoded.tail, original.tail);
  EXPECT_EQ(decoded.archive, Bytes(original.archive.begin(), original.archive.begin() + 65535));
  ASSERT_EQ(decoded.files.size(), 2u);
  EXPECT_EQ(decoded.files[0].name, "A.TXT");
  EXPECT_EQ(decoded.files[0].data, bytesOf("old"));
  EXPECT_TRUE(decoded.files[0].readOnly && decoded.files[0].characterDevice);
  EXPECT_TRUE(decoded.files[1].hidden && decoded.files[1].directory);
  EXPECT_EQ(decoded.answers, original.answers);
  // Input cut anywhere still decodes.
  for (size_t cut = 0; cut < 40; ++cut) decodeFuzzCase(bytes.data(), cut);
}

// A sound run, then one fault planted in its result: the checks must name it.
TEST(RunChecksTest, ChecksCatchABrokenRun) {
  const struct {
    const char* what;
    std::function<void(MemoryHost&)> plant;
  } cases[] = {
      {"a written file with a wrong byte", [](MemoryHost& h) { const_cast<MemoryFile*>(h.file("C:\\GAMES\\B.TXT"))->data[3] ^= 1; }},
      {"a written file cut short", [](MemoryHost& h) { const_cast<MemoryFile*>(h.file("C:\\GAMES\\B.TXT"))->data.pop_back(); }},
      {"a declined file changed", [](MemoryHost& h) { const_cast<MemoryFile*>(h.file("C:\\GAMES\\A.TXT"))->data.push_back(0); }},
      {"a file never named changed", [](MemoryHost& h) { const_cast<MemoryFile*>(h.file("C:\\GAMES\\KEEP.ME"))->data[0] = 'x'; }},
      {"a file never named gone", [](MemoryHost& h) { h.deleteFile("C:\\GAMES\\KEEP.ME", FileIdentity{0, h.file("C:\\GAMES\\KEEP.ME")->node}); }},
      {"the archive changed", [](MemoryHost& h) { const_cast<MemoryFile*>(h.file(FuzzArchiveName))->data[30] ^= 1; }},
      {"a stray file", [](MemoryHost& h) { h.addFile("C:\\GAMES\\STRAY"); }},
      {"output after the end", [](MemoryHost& h) { h.output += "x"; }},
      {"a report after the end", [](MemoryHost& h) { h.output += "\r\nDisk full in module KELMBRIX at address 0001:0042\r\n"; }},
      {"a handle left open", [](MemoryHost& h) { HostHandle handle; h.openExisting("C:\\GAMES\\KEEP.ME", handle); }},
      {"settings kept", [](MemoryHost& h) { h.settingsGivenBack = 0; }},
  };
  for (const auto& c : cases) {
    FuzzCase fuzzCase;
    fuzzCase.archive = concat({entry("A.TXT", patternData(300, 1)), entry("B.TXT", patternData(40, 2))});
    fuzzCase.files.push_back(FuzzFile{"A.TXT", bytesOf("old")});
    fuzzCase.files.push_back(FuzzFile{"KEEP.ME", bytesOf("kept")});
    fuzzCase.answers = bytesOf("n");
    MemoryHost host;
    prepareHost(host, fuzzCase);
    RunStart start = noteRunStart(host);
    RunOutcome outcome = runProgram(host);
    ASSERT_EQ(host.output, RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? n\r\nB.TXT written.\r\n");
    ASSERT_EQ(problemLines(checkRun(host, start, outcome)), "");
    c.plant(host);
    EXPECT_NE(problemLines(checkRun(host, start, outcome)), "") << c.what;
  }
}

TEST(RunChecksTest, ChecksCatchARunThatDidNotEnd) {
  MemoryHost host;
  host.tail = "ZARVO.-0";
  host.addFile(FuzzArchiveName, entry("A.TXT", bytesOf("abc")));
  RunStart start = noteRunStart(host);
  RunOutcome outcome = runProgram(host);
  ASSERT_TRUE(outcome.exited);
  EXPECT_NE(problemLines(checkRun(host, start, RunOutcome{})), "");
  EXPECT_NE(problemLines(checkRun(host, start, RunOutcome{true, false, 1})), "");
}

}  // namespace

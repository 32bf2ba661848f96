// kelmpack's walk: its prediction held against kelmbrix on the in-memory host,
// and the declining walk that extract makes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "kelmpack/Walk.h"
#include "support/ArchiveWriter.h"
#include "support/DamagedArchives.h"
#include "support/MemoryRun.h"
#include "support/WalkAgreement.h"

namespace {

TEST(KelmpackWalkTest, PredictionsOfDamagedArchivesAgreeWithKelmbrix) {
  for (const DamagedArchive& archive : damagedArchives()) {
    EXPECT_EQ(problemLines(walkDisagreements(archive.bytes)), "") << archive.what;
  }
}

TEST(KelmpackWalkTest, EverySeedOfTheCorpusAgrees) {
  size_t seeds = 0;
  for (const auto& item : std::filesystem::directory_iterator(KELMPACK_CORPUS_DIR)) {
    std::ifstream file(item.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(problemLines(walkDisagreements(bytes)), "") << item.path().filename();
    ++seeds;
  }
  EXPECT_GT(seeds, 0u);
}

// A directory in which some names stand for files with content, one of them
// perhaps the archive; the walk's writes are only counted.
class FakeDirectory final : public WalkTarget {
 public:
  std::set<std::string> withContent;
  std::string archiveName;
  std::vector<std::string> written;
  std::map<std::string, int32_t> sizes;

  uint8_t currentDrive() override { return 'C'; }
  NameFault currentDirectory(uint8_t, std::string& directory) override {
    directory = "GAMES";
    return NameFault::None;
  }
  bool routesToDevice(const std::string&) override { return false; }
  Presence presence(const WalkEntry& entry, const WrittenFile*) override {
    std::string name = lastComponent(entry.resolvedName);
    if (name == archiveName) return {Presence::TheArchive};
    if (withContent.count(name)) return {Presence::WithContent};
    auto found = sizes.find(name);
    if (found == sizes.end()) return {Presence::Missing};
    return {found->second > 0 ? Presence::WithContent : Presence::Empty};
  }
  int write(const WalkEntry& entry, bool) override {
    written.push_back(lastComponent(entry.resolvedName));
    sizes[written.back()] = entry.dataSize;
    return 0;
  }
};

ArchiveSource sourceOf(const Bytes& bytes) {
  ArchiveSource source;
  source.length = static_cast<int64_t>(bytes.size());
  source.read = [&bytes](int64_t offset, uint8_t* into, size_t count) {
    std::memcpy(into, bytes.data() + offset, count);
    return true;
  };
  return source;
}

Bytes header(const std::string& name, int32_t size) { return entryHeader(HeaderFields{name, -1, size}); }

TEST(KelmpackWalkTest, DecliningSkipsAsKelmbrixSeeks) {
  struct Case {
    const char* what;
    Bytes archive;
    StopReason reason;
    int64_t offset;
    int error;
    std::vector<std::string> written;
  };
  Bytes a = entry("A.TXT", bytesOf("a"));  // 23 bytes
  const Case cases[] = {
      {"a declined entry's data is skipped", concat({entry("OLD", bytesOf("xyz")), a}), StopReason::End, 48, 0, {"A.TXT"}},
      {"a skip past the end ends the walk", concat({header("OLD", 100), bytesOf("x")}), StopReason::End, 122, 0, {}},
      {"a skip back before the start", concat({a, header("OLD", -46)}), StopReason::Error, 23, 63, {"A.TXT"}},
      {"a skip back to an earlier header, met again with nothing changed",
       concat({a, header("OLD", -45)}), StopReason::Loop, 23, 0, {"A.TXT"}},
      {"an empty file written again on the way round is no change",
       concat({entry("E", {}), header("OLD", -44)}), StopReason::Loop, 22, 0, {"E", "E"}},
      {"the archive itself is skipped", concat({entry("ZARVO.-0", bytesOf("z")), a}), StopReason::End, 46, 0, {"A.TXT"}},
  };
  for (const Case& c : cases) {
    FakeDirectory directory;
    directory.withContent = {"OLD"};
    directory.archiveName = "ZARVO.-0";
    WrittenFiles files;
    WalkStop stop = walkArchive(sourceOf(c.archive), Answer::Keep, directory, files, [](const WalkEntry&) {});
    EXPECT_EQ(stop.reason, c.reason) << c.what;
    EXPECT_EQ(stop.offset, c.offset) << c.what;
    EXPECT_EQ(stop.error, c.error) << c.what;
    EXPECT_EQ(directory.written, c.written) << c.what;
  }
}

// Where Windows routes names to devices, kelmbrix refuses a stored device name
// as a bad one before it opens anything; elsewhere it is an ordinary file.
TEST(KelmpackWalkTest, StoredDeviceNamesStopTheWalkOnlyWhereTheSystemRoutesThem) {
  Bytes a = entry("A.TXT", bytesOf("a"));  // 23 bytes
  for (const char* device : {"NUL.X", "com1 .dat", "DIR\\AUX", "LPT\xFD", "CONOUT$"}) {
    Bytes archive = concat({a, entry(device, bytesOf("data")), entry("B.TXT", bytesOf("b"))});
    for (bool windows : {false, true}) {
      EXPECT_EQ(problemLines(walkDisagreements(archive, windows)), "") << device << (windows ? " on Windows" : "");
      std::vector<WalkEntry> entries;
      WalkStop stop = predictInMemoryFolder(archive, windows, entries);
      EXPECT_EQ(stop.reason, windows ? StopReason::Error : StopReason::End) << device;
      EXPECT_EQ(stop.error, windows ? 64 : 0) << device;
      ASSERT_EQ(entries.size(), windows ? 2u : 3u) << device;
      EXPECT_EQ(entries[1].written, !windows) << device;
    }
  }
}

TEST(KelmpackWalkTest, ReplacingTheArchiveItselfIsRefused) {
  FakeDirectory directory;
  directory.archiveName = "ZARVO.-0";
  WrittenFiles files;
  Bytes archive = concat({entry("A.TXT", bytesOf("a")), entry("zarvo.-0", bytesOf("z"))});
  WalkStop stop = walkArchive(sourceOf(archive), Answer::Replace, directory, files, [](const WalkEntry&) {});
  EXPECT_EQ(stop.reason, StopReason::Error);
  EXPECT_EQ(stop.offset, 23);
  EXPECT_EQ(stop.error, 55);
  EXPECT_EQ(directory.written, std::vector<std::string>{"A.TXT"});
}

TEST(KelmpackWalkTest, NamesWrittenUnchanged) {
  for (const char* name : {"A", "A.TXT", "ABCDEFGH.IJK", "A B.TXT", "\x80.TXT", "ZARVO.-0", "A_1.~X$"}) {
    EXPECT_TRUE(isWrittenUnchanged(name)) << name;
  }
  for (const char* name : {"", "a.txt", "ABCDEFGHI", "A.TEXT", "A.B.C", "A+B", "A*", "A?", ".", "..", ".A", "A.",
                           "A ", "C:A", "SUB\\A", "SUB/A", "ABCDEFGH.IJKL"}) {
    EXPECT_FALSE(isWrittenUnchanged(name)) << name;
  }
}

}  // namespace

// Extraction through an overlay file system, as in containers and live
// systems: the archive and the existing files lie in the lower layer, and the
// upper layer is a tmpfs too small to hold the archive. Whatever the run
// opens for writing is copied up whole first, so only the files written may
// appear in the upper layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/ArchiveWriter.h"
#include "support/ProgramUnderTest.h"
#include "support/ScratchFiles.h"

namespace fs = std::filesystem;

namespace {

// Ends the child when the machine refuses; the case then fails on what it finds.
void check(bool ok, int status) {
  if (!ok) _exit(status);
}

// Enters a mount namespace of its own (and a user namespace where the test
// may not mount), and mounts the overlay of lower over merged, with its upper
// layer on a tmpfs of 1 MiB at upperDisk.
void mountOverlay(const fs::path& lower, const fs::path& upperDisk, const fs::path& merged) {
  if (geteuid() != 0) {
    std::string uid = std::to_string(getuid());
    std::string gid = std::to_string(getgid());
    check(unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0, 80);
    for (auto [file, line] : {std::pair<const char*, std::string>{"/proc/self/setgroups", "deny"},
                              {"/proc/self/uid_map", "0 " + uid + " 1"},
                              {"/proc/self/gid_map", "0 " + gid + " 1"}}) {
      std::ofstream out(file);
      out << line;
      check(static_cast<bool>(out.flush()), 81);
    }
  } else {
    check(unshare(CLONE_NEWNS) == 0, 80);
  }
  check(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, 82);
  check(mount("tmpfs", upperDisk.c_str(), "tmpfs", 0, "size=1m") == 0, 83);
  fs::create_directory(upperDisk / "upper");
  fs::create_directory(upperDisk / "work");
  std::string options = "lowerdir=" + lower.string() + ",upperdir=" + (upperDisk / "upper").string() +
                        ",workdir=" + (upperDisk / "work").string();
  check(mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) == 0, 84);
}

// Each entry of a directory: its bytes for a regular file, else "<other>".
std::map<std::string, std::string> entriesOf(const fs::path& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& item : fs::directory_iterator(directory)) {
    entries[item.path().filename().string()] = item.is_regular_file() ? readFile(item.path()) : "<other>";
  }
  return entries;
}

// The entries one a line, a file by its size and its first bytes and a hash
// of all of them, so that a difference reads at a glance.
std::string listing(const std::map<std::string, std::string>& entries) {
  std::string out;
  for (const auto& [name, bytes] : entries) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    out += name + ": " + std::to_string(bytes.size()) + " bytes \"" + bytes.substr(0, 8) + "\" " + std::to_string(hash) + "\n";
  }
  return out;
}

// Copies what entriesOf found into a directory of the same names, for the
// test to read once the namespace, and the overlay with it, is gone.
void keep(const std::map<std::string, std::string>& entries, const fs::path& into) {
  fs::create_directory(into);
  for (const auto& [name, bytes] : entries) writeFile(into / name, bytes);
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* directory : {"lower", "upper-disk", "merged"}) fs::create_directory(root_ / directory);
  }

  // Runs the command in the merged view with the input; keeps the merged
  // view's and the upper layer's entries afterwards in merged-after/ and
  // upper-after/. Returns the command's output, or what failed.
  std::string runThroughOverlay(const std::vector<std::string>& command, const std::string& input, int& status) {
    writeFile(root_ / "stdin", input);
    pid_t child = fork();
    if (child == 0) {
      mountOverlay(root_ / "lower", root_ / "upper-disk", root_ / "merged");
      int runStatus = runChild(command, {.directory = root_ / "merged", .input = root_ / "stdin",
                                         .output = root_ / "stdout", .errorsToOutput = true});
      check(runStatus >= 0, 86);
      keep(entriesOf(root_ / "merged"), root_ / "merged-after");
      keep(entriesOf(root_ / "upper-disk" / "upper"), root_ / "upper-after");
      _exit(runStatus);
    }
    status = exitStatusOf(child);
    return readFile(root_ / "stdout");
  }

  ScratchDirectory scratch_{"kelmbrix-overlay-"};
  fs::path root_ = scratch_.path();
};

// A 3 MiB archive whose big entry is declined; one existing file declined,
// one replaced, an empty one written in place, one new.
TEST_F(OverlayTest, OnlyTheFilesWrittenReachTheUpperLayer) {
  const std::string big = text(patternData(3 << 20, 7));
  const std::string archive = text(concat({entry("A.TXT", bytesOf("new a")), entry("BIG.DAT", bytesOf(big)),
                                           entry("B.TXT", bytesOf("new b")), entry("C.TXT", bytesOf("new c")),
                                           entry("D.TXT", bytesOf("new d"))}));
  const std::map<std::string, std::string> lower = {
      {"ZARVO.-0", archive}, {"A.TXT", "old a"}, {"BIG.DAT", big.substr(1)}, {"B.TXT", "old b"}, {"C.TXT", ""}};
  struct Case {
    std::string what;
    std::vector<std::string> command;
    std::string input;
    std::string output;  // kelmbrix's transcript; not checked when empty
    std::map<std::string, std::string> upper;
  };
  const std::vector<Case> cases = {
      {"kelmbrix", {KELMBRIX_BINARY, "zarvo.-0"}, "nny",
       RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? n\r\n" +
           "BIG.DAT already exists. Overwrite file (Y/N)? n\r\n" +
           "B.TXT already exists. Overwrite file (Y/N)? y\r\nB.TXT written.\r\nC.TXT written.\r\nD.TXT written.\r\n",
       {{"B.TXT", "new b"}, {"C.TXT", "new c"}, {"D.TXT", "new d"}}},
      {"kelmpack extract --keep", {KELMPACK_BINARY, "extract", "--keep", "ZARVO.-0"}, "", "",
       {{"C.TXT", "new c"}, {"D.TXT", "new d"}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_ / "lower");
    fs::create_directory(root_ / "lower");
    for (const auto& [name, bytes] : lower) writeFile(root_ / "lower" / name, bytes);
    fs::remove_all(root_ / "merged-after");
    fs::remove_all(root_ / "upper-after");
    int status = -1;
    std::string output = runThroughOverlay(c.command, c.input, status);
    EXPECT_EQ(status, 0) << c.what << ": " << output;
    if (!c.output.empty()) {
      EXPECT_EQ(output, c.output) << c.what;
    }
    ASSERT_TRUE(fs::exists(root_ / "upper-after")) << c.what << ": the overlay was not mounted (status " << status << ")";
    // Everything extracted, as seen through the merged view.
    std::map<std::string, std::string> merged = lower;
    for (const auto& [name, bytes] : c.upper) merged[name] = bytes;
    EXPECT_EQ(listing(entriesOf(root_ / "merged-after")), listing(merged)) << c.what;
    // The upper layer holds the files written, and neither the archive nor a
    // file left as it was.
    EXPECT_EQ(listing(entriesOf(root_ / "upper-after")), listing(c.upper)) << c.what;
    EXPECT_EQ(listing(entriesOf(root_ / "lower")), listing(lower)) << c.what;
  }
}

}  // namespace

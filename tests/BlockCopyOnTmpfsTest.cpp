// The block copy against single steps on a real file system: each run has a
// small tmpfs of its own, in a mount namespace of its own, that fills up at a
// chosen page, or a file size limit at a chosen byte. Both copies must leave
// the same files and print the same.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "BlockCopyPositions.h"
#include "app/Extraction.h"
#include "host/posix/PosixHost.h"
#include "host/posix/SystemCalls.h"
#include "runtime/Run.h"
#include "support/ArchiveWriter.h"
#include "support/MemoryRun.h"
#include "support/ScratchFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t Nobody = 65534;
constexpr int64_t Page = 4096;

enum class Limit { DiskFull, FileSize };

struct Outcome {
  int status = -1;  // exit status, -1 when the run did not exit
  std::string output;
  std::map<std::string, std::string> files;
};

void check(bool ok, int status) {
  if (!ok) _exit(status);
}

void put(const char* file, const std::string& text) {
  int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && close(fd) == 0, 81);
}

// As nobody, in a user and a mount namespace of its own: what an unprivileged
// user can do, so the root of CI runs it the same way.
void enterOwnNamespaces() {
  if (geteuid() == 0) {
    check(setgroups(0, nullptr) == 0 && setresgid(Nobody, Nobody, Nobody) == 0 &&
              setresuid(Nobody, Nobody, Nobody) == 0, 91);
  }
  std::string uid = std::to_string(getuid());
  std::string gid = std::to_string(getgid());
  // A process that gave up root is not dumpable, which hides its own /proc files from it.
  check(prctl(PR_SET_DUMPABLE, 1) == 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0, 80);
  put("/proc/self/setgroups", "deny");
  put("/proc/self/uid_map", "0 " + uid + " 1");
  put("/proc/self/gid_map", "0 " + gid + " 1");
  check(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, 82);
}

// Where the run's end copies the files of the tmpfs, which goes with the
// namespace.
std::string keptDirectory;

void keepFilesAndExit(int status) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_FSIZE, &limit);
  DIR* here = opendir(".");
  check(here != nullptr, 95);
  while (dirent* item = readdir(here)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    writeFile(fs::path(keptDirectory) / name, readFile(name));
  }
  closedir(here);
  _exit(status);
}

Outcome runOnTmpfs(const fs::path& scratch, const Bytes& archive, Limit limit, int64_t at, int32_t blockSize) {
  fs::path disk = scratch / "disk";
  fs::path kept = scratch / "kept";
  fs::remove_all(kept);
  fs::create_directories(disk);
  fs::create_directory(kept);
  if (geteuid() == 0) {
    fs::path paths[] = {scratch, disk, kept};
    for (const fs::path& path : paths) EXPECT_EQ(chown(path.c_str(), Nobody, Nobody), 0);
  }
  keptDirectory = kept.string();
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    alarm(30);
    close(fds[0]);
    int null = open("/dev/null", O_RDONLY);
    check(null >= 0 && dup2(null, STDIN_FILENO) >= 0 && dup2(fds[1], STDOUT_FILENO) >= 0, 90);
    enterOwnNamespaces();
    // tmpfs counts whole pages, and none for the directory: the archive's
    // pages and at bytes more fill it.
    int64_t archivePages = (static_cast<int64_t>(archive.size()) + Page - 1) / Page;
    std::string options = limit == Limit::DiskFull ? "size=" + std::to_string(archivePages * Page + at) : "";
    check(mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) == 0 && chdir(disk.c_str()) == 0, 83);
    writeFile("ZARVO.-0", archive);
    if (limit == Limit::FileSize) {
      rlimit size{};
      getrlimit(RLIMIT_FSIZE, &size);
      size.rlim_cur = static_cast<rlim_t>(at);
      check(setrlimit(RLIMIT_FSIZE, &size) == 0, 84);
    }
    systemCalls.exit = keepFilesAndExit;
    static char name[] = "kelmbrix";
    static char argument[] = "ZARVO.-0";
    char* argv[] = {name, argument, nullptr};
    PosixHost host(2, argv);
    startRun(host.services());
    runExtraction(blockSize);
  }
  close(fds[1]);
  Outcome outcome;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  for (const auto& item : fs::directory_iterator(kept)) {
    outcome.files[item.path().filename().string()] = readFile(item.path());
  }
  return outcome;
}

// Each limit at each of its positions in the first entry's data: the disk at
// every page up to past its end, the file size at the steps' and blocks' ends.
void expectSameOutcomes(const Bytes& archive, int64_t dataLength, const std::vector<int64_t>& sizeLimits,
                        int32_t blockSize) {
  ScratchDirectory scratch("kelmbrix-tmpfs-");
  std::vector<std::pair<Limit, int64_t>> faults;
  for (int64_t at = 0; at <= dataLength + Page; at += Page) faults.emplace_back(Limit::DiskFull, at);
  for (int64_t at : sizeLimits) faults.emplace_back(Limit::FileSize, at);
  for (auto [limit, at] : faults) {
    SCOPED_TRACE(testing::Message() << (limit == Limit::DiskFull ? "disk full at output byte " : "file size limit ")
                                    << at << ", blocks of " << blockSize);
    Outcome reference = runOnTmpfs(scratch.path(), archive, limit, at, CopyChunkSize);
    Outcome blocks = runOnTmpfs(scratch.path(), archive, limit, at, blockSize);
    // A run the machine refused (no user namespace, no tmpfs) fails here.
    ASSERT_LT(reference.status, 80) << reference.output;
    EXPECT_EQ(blocks.status, reference.status);
    EXPECT_EQ(blocks.output, reference.output);
    EXPECT_TRUE(blocks.files == reference.files);
    EXPECT_TRUE(reference.files.count("ZARVO.-0"));
  }
}

TEST(BlockCopyOnTmpfsTest, EveryLimitLeavesWhatSingleStepsLeave) {
  const int32_t SmallBlock = 3 * CopyChunkSize;
  Bytes data = patternData(95001, 5);
  Bytes archive = concat({entry("A.BIN", data), entry("B.TXT", bytesOf("after"))});
  expectSameOutcomes(archive, static_cast<int64_t>(data.size()),
                     faultPositions(static_cast<int64_t>(data.size()), SmallBlock), SmallBlock);
}

TEST(BlockCopyOnTmpfsTest, LimitsAtTheEndsOfTheProgramsOwnBlocks) {
  Bytes data = patternData(static_cast<size_t>(2 * CopyBlockSize + 25001), 6);
  const int64_t Block = CopyBlockSize;
  expectSameOutcomes(entry("BIG.BIN", data), static_cast<int64_t>(data.size()),
                     {0, CopyChunkSize - 1, Block - 1, Block, Block + 1, Block + CopyChunkSize, 2 * Block + 1,
                      static_cast<int64_t>(data.size()) - 1},
                     CopyBlockSize);
}

}  // namespace

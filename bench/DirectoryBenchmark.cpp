// Times kelmbrix extracting archives of many small entries into one directory:
// 10,000, 30,000 and 100,000 entries of 10 bytes each. Prints the wall time,
// the time per entry and the program's peak memory for each size; a time per
// entry that stays flat as the directory grows shows that the cost of a file
// does not depend on how many files the directory already holds. The program's
// own processor time is shown apart from the kernel's, whose share depends on
// the file system. It judges
// nothing and is not a test.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "SmallEntries.h"

namespace fs = std::filesystem;

namespace {

struct Run {
  double seconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

Run extract(const fs::path& directory, const fs::path& archive) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || chdir(directory.c_str()) != 0) _exit(127);
    execl(KELMBRIX_BINARY, "kelmbrix", archive.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  Run run;
  if (child > 0 && wait4(child, &status, 0, &usage) == child) {
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    run.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path parent = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  std::string pattern = (parent / "kelmbrix-dir-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path root = pattern;
  std::printf("%10s %10s %8s %8s %14s %16s %10s %10s\n", "entries", "seconds", "user", "system", "us per entry",
              "user us per entry", "peak KiB", "files");
  for (int entries : {10000, 30000, 100000}) {
    char archiveName[32];
    char directoryName[32];
    std::snprintf(archiveName, sizeof archiveName, "a%d.-0", entries);
    std::snprintf(directoryName, sizeof directoryName, "d%d", entries);
    fs::path archive = root / archiveName;
    fs::path directory = root / directoryName;
    writeSmallEntriesArchive(archive, entries);
    fs::create_directory(directory);
    Run run = extract(directory, archive);
    auto files = std::distance(fs::directory_iterator(directory), fs::directory_iterator());
    std::printf("%10d %10.2f %8.2f %8.2f %14.1f %16.1f %10ld %10ld%s\n", entries, run.seconds, run.userSeconds,
                run.systemSeconds, run.seconds * 1e6 / entries, run.userSeconds * 1e6 / entries, run.peakKiB,
                static_cast<long>(files), run.ok ? "" : "  (run failed)");
    fs::remove_all(directory);
    fs::remove(archive);
  }
  fs::remove_all(root);
  return 0;
}

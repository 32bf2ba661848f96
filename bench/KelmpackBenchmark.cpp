// Times kelmpack against tar on 100,000 tiny files (0 to 200 bytes): create
// against tar -cf, both from one list of names (-T), list and check against
// tar -tf, list --json against tar -tf, extract against tar -xf. Prints the
// medians of interleaved runs with the goals beside them, then the peak memory
// of list, list --json and check on a million entries, of distinct names and
// of one name. It asserts nothing and is not a test.
//
// Every run is a child process in the scratch directory, standard input from
// /dev/null, standard output to a file; before each, the previous output is
// removed and dirty pages are written back (sync), so that no write-back of an
// earlier run overlaps it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/EntryHeader.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t TinyFiles = 100000;
constexpr size_t ManyEntries = 1000000;

fs::path scratchRoot;  // removed on every way out

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "kelmpack_bench: %s%s%s\n", what.c_str(), errno ? ": " : "", errno ? std::strerror(errno) : "");
  std::error_code ignored;
  if (!scratchRoot.empty()) fs::remove_all(scratchRoot, ignored);
  std::exit(1);
}

void writeFile(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::close(fd) != 0) {
    fail("writing " + path.string());
  }
}

std::string header(const std::string& name, uint32_t size) {
  uint8_t bytes[EntryHeaderSize] = {4};
  std::memcpy(bytes + 1, EntrySignature, 4);
  bytes[5] = static_cast<uint8_t>(name.size());
  std::memcpy(bytes + 6, name.data(), std::min<size_t>(12, name.size()));
  for (int byte = 0; byte < 4; ++byte) bytes[18 + byte] = static_cast<uint8_t>(size >> (8 * byte));
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

struct Run {
  double seconds = 0;
  long peakKib = 0;
  int status = -1;
};

// Runs the command in directory, standard output to outPath.
Run runCommand(const std::vector<std::string>& command, const fs::path& directory, const fs::path& outPath) {
  ::sync();
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(directory.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail("wait4");
  }
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Contender {
  std::string name;
  std::vector<std::string> command;
  fs::path cleanDirectory;  // emptied before each run, when not empty
  std::vector<double> seconds = {};
  bool failed = false;  // a run did not exit with 0
};

struct Goal {
  size_t kelmpack;  // indexes of the contenders
  size_t tar;
  double atMost;
};

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 7;
  fs::path parent = fs::current_path();
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--repetitions" && i + 1 < argc) {
      repetitions = std::max(1, std::atoi(argv[++i]));
    } else if (!argument.empty() && argument[0] != '-') {
      parent = argument;
    } else {
      std::fprintf(stderr, "usage: kelmpack_bench [--repetitions N] [scratch-parent-directory]\n");
      return 2;
    }
  }
  std::string pattern = (parent / "kelmpack-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) fail("making the scratch directory");
  scratchRoot = pattern;
  const fs::path root = scratchRoot;
  const std::string kelmpack = KELMPACK_BINARY;

  // The tiny files, the list of their names, the archive and a tar of them.
  std::fprintf(stderr, "building %zu files\n", TinyFiles);
  fs::create_directories(root / "src");
  {
    // In a scope of their own, so that the children forked later start small.
    std::string list;
    std::string archive;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < TinyFiles; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%07zu.BIN", i);
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::string data(state % 201, '\0');
      for (char& c : data) c = static_cast<char>(state >> 24), state = state * 6364136223846793005ull + 1;
      writeFile(root / "src" / name, data);
      list += std::string("src/") + name + "\n";
      archive += header(name, static_cast<uint32_t>(data.size())) + data;
    }
    writeFile(root / "list.txt", list);
    writeFile(root / "ZARVO.-0", archive);
  }
  if (runCommand({"tar", "-cf", "files.tar", "-T", "list.txt"}, root, root / "out").status != 0) fail("tar -cf");

  fs::path out = root / "out";
  std::vector<Contender> contenders = {
      {"kelmpack create -T", {kelmpack, "create", "--force", "-T", "list.txt", "NEW.-0"}, {}},
      {"tar -cf -T", {"tar", "-cf", "new.tar", "-T", "list.txt"}, {}},
      {"kelmpack list", {kelmpack, "list", "ZARVO.-0"}, {}},
      {"kelmpack check", {kelmpack, "check", "ZARVO.-0"}, {}},
      {"kelmpack list --json", {kelmpack, "list", "--json", "ZARVO.-0"}, {}},
      {"tar -tf", {"tar", "-tf", "files.tar"}, {}},
      {"kelmpack extract", {kelmpack, "extract", "-C", "run", "ZARVO.-0"}, root / "run"},
      {"tar -xf", {"tar", "-C", "run", "-xf", "files.tar"}, root / "run"},
  };
  const Goal goals[] = {{0, 1, 0.8}, {2, 5, 0.8}, {3, 5, 0.8}, {4, 5, 1.2}, {6, 7, 0.9}};

  for (int repetition = 0; repetition < repetitions; ++repetition) {
    std::fprintf(stderr, "repetition %d of %d\n", repetition + 1, repetitions);
    for (Contender& contender : contenders) {
      if (!contender.cleanDirectory.empty()) {
        fs::remove_all(contender.cleanDirectory);
        fs::create_directory(contender.cleanDirectory);
      }
      Run run = runCommand(contender.command, root, out);
      contender.seconds.push_back(run.seconds);
      contender.failed = contender.failed || run.status != 0;
    }
  }

  std::printf("kelmpack against tar on %zu files of 0 to 200 bytes\n", TinyFiles);
  std::printf("program: %s\n", KELMPACK_BINARY);
  std::printf("median of %d interleaved runs each; sync before every run\n\n", repetitions);
  std::printf("  %-22s %9s %9s %9s\n", "contender", "median s", "min s", "max s");
  for (const Contender& c : contenders) {
    std::printf("  %-22s %9.4f %9.4f %9.4f%s\n", c.name.c_str(), median(c.seconds),
                *std::min_element(c.seconds.begin(), c.seconds.end()),
                *std::max_element(c.seconds.begin(), c.seconds.end()), c.failed ? "  (failed)" : "");
  }
  std::printf("\n");
  for (const Goal& goal : goals) {
    const Contender& ours = contenders[goal.kelmpack];
    const Contender& tar = contenders[goal.tar];
    double ratio = median(ours.seconds) / median(tar.seconds);
    std::vector<double> paired;
    for (size_t i = 0; i < ours.seconds.size(); ++i) paired.push_back(ours.seconds[i] / tar.seconds[i]);
    std::printf("  goal: %s / %s at most %.2f -> %.2f, %s (median of the ratios within each repetition: %.2f)\n",
                ours.name.c_str(), tar.name.c_str(), goal.atMost, ratio, ratio <= goal.atMost ? "met" : "NOT met",
                median(paired));
  }

  // Peak memory on a million empty entries.
  {
    std::string distinct;
    std::string repeated;
    for (size_t i = 0; i < ManyEntries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%08zu.BIN", i);
      distinct += header(name, 0);
      repeated += header("SAME.BIN", 0);
    }
    writeFile(root / "DISTINCT.-0", distinct);
    writeFile(root / "REPEATED.-0", repeated);
  }
  std::printf("\npeak memory on %zu empty entries\n", ManyEntries);
  struct MemoryGoal {
    const char* archive;
    const char* what;
    long atMostKib;
  };
  for (const MemoryGoal& goal : {MemoryGoal{"DISTINCT.-0", "distinct names", 64 * 1024},
                                 MemoryGoal{"REPEATED.-0", "one name", 16 * 1024}}) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"list"}, {"list", "--json"}, {"check"}}) {
      std::vector<std::string> command = {kelmpack};
      command.insert(command.end(), arguments.begin(), arguments.end());
      command.push_back(goal.archive);
      Run run = runCommand(command, root, out);
      std::string name = arguments.size() > 1 ? "list --json" : arguments[0];
      std::printf("  goal: %-11s of %-14s under %3ld MiB -> %6.1f MiB, %s (%.2f s, exit %d)\n", name.c_str(), goal.what,
                  goal.atMostKib / 1024, run.peakKib / 1024.0, run.peakKib < goal.atMostKib ? "met" : "NOT met",
                  run.seconds, run.status);
    }
  }
  std::printf("\nscratch: %s (removed)\n", root.c_str());
  fs::remove_all(root);
  return 0;
}

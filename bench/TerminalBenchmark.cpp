// The program on a real terminal (tmux): the processor time it uses while the
// overwrite question waits for a key, and the time it takes to draw many
// " written." lines against writing them to a file. Prints figures.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TerminalSession.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string entry(const std::string& name, const std::string& data) {
  std::string header(22, '\0');
  header[0] = 4;
  header.replace(1, 4, "-ID-");
  header[5] = static_cast<char>(name.size());
  header.replace(6, name.size(), name);
  uint32_t size = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) header[static_cast<size_t>(18 + i)] = static_cast<char>(size >> (8 * i));
  return header + data;
}

// Processor time of a process so far, in nanoseconds, from the scheduler.
long long processorNanoseconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long running = -1;
  in >> running;
  return running;
}

void measureIdleQuestion(const fs::path& work) {
  writeFile(work / "ZARVO.-0", entry("A.TXT", "new"));
  writeFile(work / "A.TXT", "old");
  TerminalSession session({KELMBRIX_BINARY, "zarvo.-0"}, work);
  if (!session.waitForText("Overwrite file (Y/N)?")) {
    std::printf("the question did not show\n");
    return;
  }
  int pid = session.programPid();
  constexpr int Seconds = 10;
  long long before = processorNanoseconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(Seconds));
  long long after = processorNanoseconds(pid);
  session.sendKeys({"n"});
  session.waitForExit();
  double share = static_cast<double>(after - before) / (Seconds * 1e9) * 100.0;
  std::printf("question waiting %d s: %.1f ms of processor time, %.2f %% of one core\n", Seconds,
              static_cast<double>(after - before) / 1e6, share);
}

// The program's own time from start to end inside the terminal, without the
// terminal's start: a shell around it notes the time before and after.
double programSeconds(const fs::path& work, const TerminalOptions& options) {
  fs::path timeFile = work / "nanoseconds";
  std::string script = "t0=$(date +%s%N); '" KELMBRIX_BINARY "' zarvo.-0; t1=$(date +%s%N); echo $((t1 - t0)) > '" +
                       timeFile.string() + "'";
  {
    TerminalSession session({"/bin/sh", "-c", script}, work / "draw", options);
    session.waitForExit(std::chrono::seconds(120));
  }
  std::ifstream in(timeFile);
  long long nanoseconds = -1;
  in >> nanoseconds;
  fs::remove(timeFile);
  return static_cast<double>(nanoseconds) / 1e9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Tiny entries, one written line each, drawn on the terminal and written to a
// file, the two interleaved; the goal is judged on the medians.
void measureDrawing(const fs::path& parent, int repetitions) {
  constexpr int Lines = 20000;
  std::string pattern = (fs::absolute(parent) / "kelmbrix-terminal-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return;
  fs::path work = pattern;
  std::string archive;
  for (int i = 0; i < Lines; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d.BIN", i);
    archive += entry(name, "");
  }
  TerminalOptions toFile;
  toFile.outputFile = work / "output.txt";
  std::vector<double> onTerminal;
  std::vector<double> inFile;
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    for (bool terminal : {true, false}) {
      fs::remove_all(work / "draw");
      fs::create_directory(work / "draw");
      writeFile(work / "draw" / "ZARVO.-0", archive);
      double seconds = programSeconds(work, terminal ? TerminalOptions{} : toFile);
      (terminal ? onTerminal : inFile).push_back(seconds);
    }
  }
  fs::remove_all(work);
  double ratio = median(onTerminal) / median(inFile);
  std::printf("%d tiny entries on %s, median of %d interleaved runs: on an 80x25 terminal %.3f s, output to a file "
              "%.3f s\n  goal: terminal/file at most 1.20 -> %.2f, %s\n",
              Lines, parent.c_str(), repetitions, median(onTerminal), median(inFile), ratio,
              ratio <= 1.2 ? "met" : "NOT met");
}

}  // namespace

// kelmbrix_terminal_bench [--repetitions N] [scratch-parent-directory...]
// (by default the temporary directory's file system and /dev/shm, a tmpfs).
int main(int argc, char** argv) {
  int repetitions = 7;
  std::vector<fs::path> parents;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--repetitions" && i + 1 < argc) {
      repetitions = std::max(1, std::atoi(argv[++i]));
    } else {
      parents.push_back(argument);
    }
  }
  if (parents.empty()) {
    parents.push_back(fs::temp_directory_path());
    if (fs::is_directory("/dev/shm")) parents.push_back("/dev/shm");
  }
  std::string pattern = (fs::temp_directory_path() / "kelmbrix-terminal-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  fs::path work = pattern;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) std::printf("load average %.2f on %u processors\n", load[0], std::thread::hardware_concurrency());
  measureIdleQuestion(work);
  fs::remove_all(work);
  for (const fs::path& parent : parents) measureDrawing(parent, repetitions);
}

// The program on a real terminal (tmux): the processor time it uses while the
// overwrite question waits for a key, and the time it takes to draw many
// " written." lines against cat printing the same lines. Prints figures.
#include <unistd.h>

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

double secondsToExit(const std::vector<std::string>& command, const fs::path& work, const TerminalOptions& options = {}) {
  auto start = std::chrono::steady_clock::now();
  TerminalSession session(command, work, options);
  session.waitForExit(std::chrono::seconds(120));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void measureDrawing(const fs::path& work) {
  constexpr int Lines = 5000;
  std::string archive;
  std::string text;
  for (int i = 0; i < Lines; ++i) {
    std::string name = "F" + std::to_string(i) + ".BIN";
    archive += entry(name, "");
    text += name + " written.\n";
  }
  fs::create_directory(work / "draw");
  writeFile(work / "draw" / "ZARVO.-0", archive);
  writeFile(work / "lines.txt", text);
  double program = secondsToExit({KELMBRIX_BINARY, "zarvo.-0"}, work / "draw");
  fs::remove_all(work / "draw");
  fs::create_directory(work / "draw");
  writeFile(work / "draw" / "ZARVO.-0", archive);
  TerminalOptions quiet;
  quiet.outputFile = "/dev/null";
  double withoutTerminal = secondsToExit({KELMBRIX_BINARY, "zarvo.-0"}, work / "draw", quiet);
  double cat = secondsToExit({"cat", (work / "lines.txt").string()}, work);
  std::printf("%d entries, one written line each, on an 80x25 terminal: kelmbrix %.3f s (output to /dev/null %.3f s);"
              " cat of the same lines %.3f s\n",
              Lines, program, withoutTerminal, cat);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "kelmbrix-terminal-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  fs::path work = pattern;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) std::printf("load average %.2f on %u processors\n", load[0], std::thread::hardware_concurrency());
  measureIdleQuestion(work);
  measureDrawing(work);
  fs::remove_all(work);
}

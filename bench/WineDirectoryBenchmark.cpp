// Times kelmbrix.exe under wine extracting 250, 1,000 and 2,000 entries of 10
// bytes into one empty folder, against a bare loop that creates and writes the
// same files through the same Win32 calls (the Windows helper's "bare" mode).
// Wine's start-up is the same for every size, so the figures that count are
// the costs of each further entry: from 250 to 1,000 entries and from 1,000 to
// 2,000. Prints the median wall time of the runs of each size (interleaved),
// those costs, and the ratios beside their goals: the cost from 1,000 to
// 2,000 within 1.5 times the one from 250 to 1,000, and within 3 times the
// bare loop's cost from 1,000 to 2,000. Then one entry of 512 MiB against a
// bare Win32 loop that reads the same bytes and writes them 64 KiB at a time
// (the helper's "copy" mode), the goal at most 1.1 times its median. Judges
// nothing and is not a test.
//   KELMBRIX_COMMAND="wine .../kelmbrix.exe" kelmbrix_wine_directory_bench [--repetitions N] [directory]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SmallEntries.h"

namespace fs = std::filesystem;

namespace {

constexpr int Sizes[] = {250, 1000, 2000};

// Runs words in a directory with standard input and output on /dev/null; the
// wall time in seconds, or a negative one when the run failed.
double timed(const fs::path& directory, std::vector<std::string> words) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || chdir(directory.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  fs::path parent = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) {
      repetitions = std::max(1, std::atoi(argv[++i]));
    } else {
      parent = argv[i];
    }
  }
  const char* command = std::getenv("KELMBRIX_COMMAND");
  std::vector<std::string> program;
  std::istringstream words(command ? command : "");
  for (std::string word; words >> word;) program.push_back(word);
  if (program.size() < 2) {
    std::fprintf(stderr, "set KELMBRIX_COMMAND to \"wine .../kelmbrix.exe\"\n");
    return 1;
  }
  std::vector<std::string> bare(program.begin(), program.end() - 1);
  bare.push_back(WINE_HELPER);
  bare.push_back("bare");

  std::string pattern = (parent / "kelmbrix-wine-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path root = pattern;
  for (int entries : Sizes) writeSmallEntriesArchive(root / ("A" + std::to_string(entries) + ".-0"), entries);

  std::vector<double> kelmbrixTimes[3], bareTimes[3];
  bool failed = false;
  for (int round = 0; round < repetitions; ++round) {
    for (size_t s = 0; s < 3; ++s) {
      const std::string size = std::to_string(Sizes[s]);
      fs::path directory = root / ("k" + size);
      fs::create_directory(directory);
      std::vector<std::string> run = program;
      std::string archive = "..\\A";
      archive += size;
      archive += ".-0";
      run.push_back(archive);
      double seconds = timed(directory, run);
      failed |= seconds < 0 || static_cast<int>(std::distance(fs::directory_iterator(directory), {})) != Sizes[s];
      kelmbrixTimes[s].push_back(seconds);
      fs::remove_all(directory);

      directory = root / ("b" + size);
      fs::create_directory(directory);
      run = bare;
      run.push_back(directory.string());
      run.push_back(size);
      run.push_back("10");
      seconds = timed(directory, run);
      failed |= seconds < 0;
      bareTimes[s].push_back(seconds);
      fs::remove_all(directory);
    }
  }

  std::printf("%-10s %12s %12s\n", "entries", "kelmbrix s", "bare loop s");
  double k[3], b[3];
  for (size_t s = 0; s < 3; ++s) {
    k[s] = median(kelmbrixTimes[s]);
    b[s] = median(bareTimes[s]);
    std::printf("%-10d %12.3f %12.3f\n", Sizes[s], k[s], b[s]);
  }
  double kelmbrixEarly = (k[1] - k[0]) / (Sizes[1] - Sizes[0]) * 1e3;
  double kelmbrixLate = (k[2] - k[1]) / (Sizes[2] - Sizes[1]) * 1e3;
  double bareEarly = (b[1] - b[0]) / (Sizes[1] - Sizes[0]) * 1e3;
  double bareLate = (b[2] - b[1]) / (Sizes[2] - Sizes[1]) * 1e3;
  std::printf("\nms per further entry   from 250 to 1,000   from 1,000 to 2,000\n");
  std::printf("kelmbrix               %17.3f   %19.3f\n", kelmbrixEarly, kelmbrixLate);
  std::printf("bare loop              %17.3f   %19.3f\n", bareEarly, bareLate);
  std::printf("\nkelmbrix, 1,000-2,000 against 250-1,000: %.2f (goal: at most 1.5)\n", kelmbrixLate / kelmbrixEarly);
  std::printf("kelmbrix against the bare loop, 1,000-2,000: %.2f (goal: at most 3)\n", kelmbrixLate / bareLate);

  // One big entry: its header, then the bytes, which the copy loop skips to.
  constexpr uint32_t BigBytes = 512u << 20;
  constexpr int HeaderBytes = 22;
  {
    std::string header(HeaderBytes, '\0');
    header[0] = 4;
    header.replace(1, 4, "-ID-");
    header[5] = 7;
    header.replace(6, 7, "BIG.BIN");
    for (int i = 0; i < 4; ++i) header[static_cast<size_t>(18 + i)] = static_cast<char>(BigBytes >> (8 * i));
    std::ofstream out(root / "BIG.-0", std::ios::binary);
    out << header;
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
    for (uint32_t written = 0; written < BigBytes; written += block.size()) out.write(block.data(), block.size());
  }
  std::vector<double> bigKelmbrix, bigBare;
  for (int round = 0; round < repetitions; ++round) {
    fs::path directory = root / "big";
    fs::create_directory(directory);
    std::vector<std::string> run = program;
    run.push_back("..\\BIG.-0");
    ::sync();  // no run meets the write-back of the one before
    double seconds = timed(directory, run);
    failed |= seconds < 0 || fs::file_size(directory / "BIG.BIN") != BigBytes;
    bigKelmbrix.push_back(seconds);
    fs::remove_all(directory);

    fs::create_directory(directory);
    run = std::vector<std::string>(program.begin(), program.end() - 1);
    run.insert(run.end(), {WINE_HELPER, "copy", (root / "BIG.-0").string(), std::to_string(HeaderBytes),
                           (directory / "BIG.BIN").string()});
    ::sync();
    seconds = timed(directory, run);
    failed |= seconds < 0 || fs::file_size(directory / "BIG.BIN") != BigBytes;
    bigBare.push_back(seconds);
    fs::remove_all(directory);
  }
  fs::remove_all(root);
  double bigRatio = median(bigKelmbrix) / median(bigBare);
  std::printf("\none entry of 512 MiB: kelmbrix %.3f s, 64 KiB Win32 loop %.3f s\n", median(bigKelmbrix),
              median(bigBare));
  std::printf("  goal: kelmbrix/64 KiB loop at most 1.10 -> %.2f, %s\n", bigRatio, bigRatio <= 1.1 ? "met" : "NOT met");
  std::printf("median of %d interleaved runs%s\n", repetitions, failed ? "; SOME RUNS FAILED" : "");
  return failed ? 1 : 0;
}

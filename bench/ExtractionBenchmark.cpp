// Times kelmbrix from end to end against the same work done without it: the
// bare extractor (a separate program that does only what every extraction
// must), bare loops of 10000-byte and of 64 KiB steps (one read and one write
// a step), cp of the same bytes, and tar -xf and bsdtar -xf of the same files,
// in a scratch tree on each file system named (by default the current
// directory's and /dev/shm, a tmpfs). Prints medians,
// ratios and the program's peak memory as a table, with the goals beside the
// figures; it asserts nothing and is not a test.
//
// Every contender runs as a child process in a fresh directory of one scratch
// tree, with standard input from /dev/null and standard output to a file. Before
// every run the previous output is removed, dirty pages are written back
// (sync) and the contender's own input is read once, so that every contender
// starts from a warm page cache and no write-back of an earlier run overlaps it.
// Repetitions are interleaved across the contenders, so drift hits all alike.
#include <fcntl.h>
#include <sys/mman.h>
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
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "SmallEntries.h"
#include "app/Extraction.h"
#include "app/EntryHeader.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* ArchiveName = "ZARVO.-0";
constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * KiB;

struct StoredFile {
  std::string name;  // an 8.3 name in upper case, as the game stores them
  uint32_t size = 0;
};

struct Case {
  std::string title;
  fs::path directory;  // holds src/ (the plain files), the archive, files.tar and run/
  std::vector<StoredFile> files;
  uint64_t totalBytes = 0;
};

struct Measurement {
  double wallSeconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  long peakKib = 0;  // ru_maxrss of the child
  bool exitedCleanly = false;
};

// What a contender reads: it is read once before each run to warm the cache.
enum class Input { None, Archive, PlainFiles, Tar };

struct Contender {
  std::string name;
  std::function<void()> childBody;  // runs in the child, in the run directory; never returns
  Input input = Input::None;
};

struct Summary {
  std::string name;
  double wallSeconds = 0;  // median
  double fastestSeconds = 0;
  double slowestSeconds = 0;
  std::vector<double> runSeconds;  // wall time of each repetition, in order
  double userSeconds = 0;
  double systemSeconds = 0;
  long peakKib = 0;
  bool outputMatches = false;
  bool exitedCleanly = true;
};

fs::path scratchRoot;  // removed on every way out

[[noreturn]] void fail(const std::string& what) {
  if (errno != 0) {
    std::fprintf(stderr, "kelmbrix_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  } else {
    std::fprintf(stderr, "kelmbrix_bench: %s\n", what.c_str());
  }
  std::error_code ignored;
  if (!scratchRoot.empty()) fs::remove_all(scratchRoot, ignored);
  std::exit(1);
}

void writeAll(int fd, const uint8_t* bytes, size_t count, const fs::path& path) {
  while (count > 0) {
    ssize_t put = ::write(fd, bytes, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail("writing " + path.string());
    }
    bytes += put;
    count -= static_cast<size_t>(put);
  }
}

int openOrFail(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) fail("opening " + path.string());
  return fd;
}

// Bytes that differ from file to file and do not compress or repeat.
// A buffer mapped for its own use and unmapped after, so that the pages of this
// process, which every forked child starts with, stay few.
class MappedBuffer {
 public:
  explicit MappedBuffer(size_t size) : size_(size) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) fail("mapping a buffer");
    bytes_ = static_cast<uint8_t*>(pages);
  }
  ~MappedBuffer() { munmap(bytes_, size_); }
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  uint8_t* data() { return bytes_; }
  size_t size() const { return size_; }

 private:
  uint8_t* bytes_ = nullptr;
  size_t size_;
};

class PatternStream {
 public:
  explicit PatternStream(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

  void fill(uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; i += 8) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      std::memcpy(out + i, &state_, std::min<size_t>(8, count - i));
    }
  }

 private:
  uint64_t state_;
};

// Runs a tool to completion in a directory; for building the inputs only.
void runTool(const fs::path& directory, const std::vector<std::string>& arguments) {
  pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = 0;
    fail(arguments[0] + " failed while building the inputs");
  }
}

// Writes the plain files, the archive of the same files and a tar of them,
// streaming, so that this process stays small for the children it forks.
void buildInputs(const Case& benchCase) {
  fs::create_directories(benchCase.directory / "src");
  fs::path archivePath = benchCase.directory / ArchiveName;
  int archive = openOrFail(archivePath, O_WRONLY | O_CREAT | O_TRUNC);
  MappedBuffer chunk(MiB);
  for (size_t i = 0; i < benchCase.files.size(); ++i) {
    const StoredFile& file = benchCase.files[i];
    uint8_t header[EntryHeaderSize] = {};
    header[0] = 4;
    std::memcpy(header + 1, EntrySignature, 4);
    header[5] = static_cast<uint8_t>(file.name.size());
    std::memcpy(header + 6, file.name.data(), std::min<size_t>(12, file.name.size()));
    for (int byte = 0; byte < 4; ++byte) header[18 + byte] = static_cast<uint8_t>(file.size >> (8 * byte));
    writeAll(archive, header, sizeof header, archivePath);

    fs::path plainPath = benchCase.directory / "src" / file.name;
    int plain = openOrFail(plainPath, O_WRONLY | O_CREAT | O_TRUNC);
    PatternStream pattern(i + 1);
    for (uint64_t left = file.size; left > 0;) {
      size_t step = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      pattern.fill(chunk.data(), step);
      writeAll(archive, chunk.data(), step, archivePath);
      writeAll(plain, chunk.data(), step, plainPath);
      left -= step;
    }
    ::close(plain);
  }
  ::close(archive);
  runTool(benchCase.directory, {"tar", "-cf", "files.tar", "-C", "src", "."});
}

void warmFile(const fs::path& path, MappedBuffer& buffer) {
  int fd = openOrFail(path, O_RDONLY);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

void warm(const Case& benchCase, Input input) {
  MappedBuffer buffer(MiB);
  switch (input) {
    case Input::None: break;
    case Input::Archive: warmFile(benchCase.directory / ArchiveName, buffer); break;
    case Input::Tar: warmFile(benchCase.directory / "files.tar", buffer); break;
    case Input::PlainFiles:
      for (const StoredFile& file : benchCase.files) warmFile(benchCase.directory / "src" / file.name, buffer);
      break;
  }
}

bool sameContent(const fs::path& a, const fs::path& b) {
  int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  MappedBuffer bufferA(MiB);
  MappedBuffer bufferB(MiB);
  while (same) {
    ssize_t gotA = ::read(fa, bufferA.data(), bufferA.size());
    ssize_t gotB = ::read(fb, bufferB.data(), bufferB.size());
    same = gotA == gotB && gotA >= 0 && std::memcmp(bufferA.data(), bufferB.data(), static_cast<size_t>(gotA)) == 0;
    if (gotA <= 0) break;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

bool outputMatches(const Case& benchCase) {
  for (const StoredFile& file : benchCase.files) {
    if (!sameContent(benchCase.directory / "src" / file.name, benchCase.directory / "run" / file.name)) return false;
  }
  return true;
}

// The floor that steps of a size allow: per entry one header read, the
// output's creation, then one read and one write a step, and the close.
[[noreturn]] void bareLoop(int32_t stepSize) {
  std::vector<uint8_t> buffer(static_cast<size_t>(stepSize));
  int archive = ::open(ArchiveName, O_RDONLY | O_CLOEXEC);
  if (archive < 0) _exit(1);
  uint8_t header[EntryHeaderSize];
  while (::read(archive, header, EntryHeaderSize) == EntryHeaderSize) {
    std::string name(reinterpret_cast<const char*>(header + 6), std::min<size_t>(header[5], 12));
    uint32_t size = 0;
    for (int byte = 0; byte < 4; ++byte) size |= static_cast<uint32_t>(header[18 + byte]) << (8 * byte);
    int output = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (output < 0) _exit(1);
    for (int32_t remaining = static_cast<int32_t>(size); remaining > 0;) {
      int32_t step = std::min(remaining, stepSize);
      if (::read(archive, buffer.data(), static_cast<size_t>(step)) != step) _exit(1);
      if (::write(output, buffer.data(), static_cast<size_t>(step)) != step) _exit(1);
      remaining -= step;
    }
    ::close(output);
  }
  _exit(0);
}

// The floor of the question path: per entry what an accepted overwrite must
// do with its checks of identity. The existing file opened for reading only,
// its length and identity from the handle, the question shown before the
// answer is read, the close, the delete only while the name still finds that
// very file, the exclusive creation, the data, the answer's echo and the
// written line in one write, the close. With setAside, the delete is the
// program's own: the name moved to a name of the loop's, the file checked
// there, the new file created, and only then the old one removed.
[[noreturn]] void bareQuestionLoop(bool setAside = false) {
  int archive = ::open(ArchiveName, O_RDONLY | O_CLOEXEC);
  if (archive < 0) _exit(1);
  std::vector<uint8_t> data;
  uint8_t header[EntryHeaderSize];
  while (::read(archive, header, EntryHeaderSize) == EntryHeaderSize) {
    std::string name(reinterpret_cast<const char*>(header + 6), std::min<size_t>(header[5], 12));
    uint32_t size = 0;
    for (int byte = 0; byte < 4; ++byte) size |= static_cast<uint32_t>(header[18 + byte]) << (8 * byte);
    std::string messages;
    std::string aside;
    int old = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (old >= 0) {
      struct stat held {};
      struct stat now {};
      if (::fstat(old, &held) != 0) _exit(1);
      if (held.st_size > 0) {
        std::string question = name + " already exists. Overwrite file (Y/N)? ";
        char key = 0;
        if (::write(1, question.data(), question.size()) < 0 || ::read(0, &key, 1) != 1) _exit(1);
        messages = std::string(1, key) + "\r\n";
      }
      ::close(old);
      if (::fstatat(AT_FDCWD, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != held.st_dev ||
          now.st_ino != held.st_ino) {
        _exit(1);
      }
      if (setAside) {
        aside = ".aside-" + name;
        if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0 ||
            ::fstatat(AT_FDCWD, aside.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != held.st_ino) {
          _exit(1);
        }
      } else if (::unlink(name.c_str()) != 0) {
        _exit(1);
      }
    }
    int output = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (!aside.empty() && ::unlink(aside.c_str()) != 0) _exit(1);
    data.resize(size);
    if (output < 0 || ::read(archive, data.data(), size) != static_cast<ssize_t>(size) ||
        ::write(output, data.data(), size) != static_cast<ssize_t>(size)) {
      _exit(1);
    }
    messages += name + " written.\r\n";
    if (::write(1, messages.data(), messages.size()) < 0) _exit(1);
    ::close(output);
  }
  _exit(0);
}

[[noreturn]] void execute(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  execvp(argv[0], const_cast<char* const*>(argv.data()));
  _exit(127);
}

Measurement runOnce(const Case& benchCase, const Contender& contender) {
  fs::path run = benchCase.directory / "run";
  fs::remove_all(run);
  fs::create_directory(run);
  bool needsArchive = contender.input == Input::Archive;
  if (needsArchive && ::link((benchCase.directory / ArchiveName).c_str(), (run / ArchiveName).c_str()) != 0) {
    fail("linking the archive into " + run.string());
  }
  ::sync();
  warm(benchCase, contender.input);
  fs::path log = benchCase.directory / "stdout.txt";

  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    if (chdir(run.c_str()) != 0) _exit(127);
    contender.childBody();
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail("wait4");
  }
  auto end = std::chrono::steady_clock::now();

  Measurement measurement;
  measurement.wallSeconds = std::chrono::duration<double>(end - start).count();
  measurement.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  measurement.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  measurement.peakKib = usage.ru_maxrss;
  measurement.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return measurement;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<Summary> measureCase(const Case& benchCase, const std::vector<Contender>& contenders, int repetitions) {
  std::vector<std::vector<Measurement>> runs(contenders.size());
  std::vector<Summary> summaries(contenders.size());
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    for (size_t i = 0; i < contenders.size(); ++i) {
      std::fprintf(stderr, "  %s: %s, run %d of %d\n", benchCase.title.c_str(), contenders[i].name.c_str(),
                   repetition + 1, repetitions);
      runs[i].push_back(runOnce(benchCase, contenders[i]));
      if (repetition == 0) summaries[i].outputMatches = outputMatches(benchCase);
    }
  }
  for (size_t i = 0; i < contenders.size(); ++i) {
    Summary& summary = summaries[i];
    summary.name = contenders[i].name;
    std::vector<double> wall;
    std::vector<double> user;
    std::vector<double> system;
    for (const Measurement& m : runs[i]) {
      wall.push_back(m.wallSeconds);
      user.push_back(m.userSeconds);
      system.push_back(m.systemSeconds);
      summary.peakKib = std::max(summary.peakKib, m.peakKib);
      summary.exitedCleanly = summary.exitedCleanly && m.exitedCleanly;
    }
    summary.runSeconds = wall;
    summary.wallSeconds = median(wall);
    summary.fastestSeconds = *std::min_element(wall.begin(), wall.end());
    summary.slowestSeconds = *std::max_element(wall.begin(), wall.end());
    summary.userSeconds = median(user);
    summary.systemSeconds = median(system);
  }
  fs::remove_all(benchCase.directory / "run");
  return summaries;
}

void printCase(const Case& benchCase, const std::vector<Summary>& summaries) {
  double program = summaries.front().wallSeconds;
  std::printf("\n%s: %zu file%s, %.1f MiB\n", benchCase.title.c_str(), benchCase.files.size(),
              benchCase.files.size() == 1 ? "" : "s", benchCase.totalBytes / double(MiB));
  std::printf("  %-10s %9s %9s %9s %10s %7s %8s %8s %9s  %s\n", "contender", "median s", "min s", "max s",
              "kelmbrix/", "MiB/s", "user s", "sys s", "peak KiB", "output");
  std::printf("  %-10s %9s %9s %9s %10s\n", "", "", "", "", "this");
  for (const Summary& s : summaries) {
    const char* output = !s.exitedCleanly ? "FAILED" : s.outputMatches ? "same bytes" : "DIFFERS";
    std::printf("  %-10s %9.3f %9.3f %9.3f %10.2f %7.0f %8.3f %8.3f %9ld  %s\n", s.name.c_str(), s.wallSeconds,
                s.fastestSeconds, s.slowestSeconds, program / s.wallSeconds,
                benchCase.totalBytes / double(MiB) / s.wallSeconds, s.userSeconds, s.systemSeconds, s.peakKib,
                output);
  }
}

double cpuSeconds(const Summary& summary) { return summary.userSeconds + summary.systemSeconds; }

// The goal is judged on the median wall times. Beside it: the ratio of
// processor time (user and system), which other load on the machine moves
// less; the fastest runs' ratio, which shows how far a busy machine moved the
// medians; and the median of the ratios within each repetition, whose runs
// follow each other closely, which leaves out a drift between repetitions.
void printGoal(const Summary& program, const Summary& other, double limit) {
  double ratio = program.wallSeconds / other.wallSeconds;
  std::vector<double> paired;
  for (size_t i = 0; i < program.runSeconds.size(); ++i) paired.push_back(program.runSeconds[i] / other.runSeconds[i]);
  std::printf("  goal: kelmbrix/%s at most %.2f -> %.2f, %s (processor time: %.2f, fastest runs: %.2f, "
              "per repetition: %.2f)\n",
              other.name.c_str(), limit, ratio, ratio <= limit ? "met" : "NOT met",
              cpuSeconds(program) / cpuSeconds(other), program.fastestSeconds / other.fastestSeconds, median(paired));
}

// Stored files of smallest to largest bytes, sizes from a fixed generator so
// that every run sees the same archive.
Case manyEntries(const fs::path& scratch, size_t count, uint32_t smallest, uint32_t largest, const std::string& sizes) {
  Case benchCase;
  benchCase.title = std::to_string(count) + " entries of " + sizes;
  benchCase.directory = scratch / ("many" + std::to_string(count));
  uint64_t state = 0x2545F4914F6CDD1Dull;
  for (size_t i = 1; i <= count; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    uint32_t size = smallest + static_cast<uint32_t>((state >> 33) % (largest - smallest + 1));
    char name[13];
    std::snprintf(name, sizeof name, "E%07zu.BIN", i);
    benchCase.files.push_back(StoredFile{name, size});
    benchCase.totalBytes += size;
  }
  return benchCase;
}

Case oneEntry(const fs::path& scratch, uint32_t mebibytes) {
  Case benchCase;
  benchCase.title = "one entry of " + std::to_string(mebibytes) + " MiB";
  benchCase.directory = scratch / ("big" + std::to_string(mebibytes));
  benchCase.files.push_back(StoredFile{"BIG.BIN", mebibytes * MiB});
  benchCase.totalBytes = uint64_t{mebibytes} * MiB;
  return benchCase;
}

// The machine may be shared; its load tells how far to trust the spread.
void printLoad(const char* when) {
  double load[3] = {};
  if (getloadavg(load, 3) == 3) {
    std::printf("load average %s: %.2f %.2f %.2f on %ld processors\n", when, load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
  }
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: kelmbrix_bench [--repetitions N] [--questions-and-start-up] [scratch-parent-directory...]\n");
  std::exit(2);
}

void benchmarkOn(const fs::path& parent, int repetitions);

// Only the rows of the question path and the start-up, which take seconds, not minutes.
bool questionsAndStartUpOnly = false;

// One run of body in a child in directory, standard input from input,
// standard output to output; its wall time, or a failure when it does not end cleanly.
double timeChild(const fs::path& directory, const fs::path& input, const fs::path& output,
                 const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    int in = ::open(input.c_str(), O_RDONLY);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(directory.c_str()) != 0) _exit(127);
    ::close(in);
    ::close(out);
    body();
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  errno = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a contender failed in " + directory.string());
  return seconds;
}

void printRatio(const char* what, double program, double other, double limit) {
  double ratio = program / other;
  std::printf("  goal: %s at most %.2f -> %.2f, %s\n", what, limit, ratio, ratio <= limit ? "met" : "NOT met");
}

// Every output file there already and every question answered y, kelmbrix
// against the bare question loop, interleaved.
void measureQuestionPath(const fs::path& scratch, int repetitions) {
  constexpr int Entries = 20000;
  fs::path directory = scratch / "questions";
  fs::path run = directory / "run";
  fs::create_directories(run);
  writeSmallEntriesArchive(run / ArchiveName, Entries);
  std::ofstream(directory / "answers", std::ios::binary) << std::string(Entries, 'y');
  fs::path answers = directory / "answers";
  fs::path log = directory / "stdout.txt";
  timeChild(run, "/dev/null", log, [] { bareQuestionLoop(); });  // the files that are there already
  std::vector<double> program;
  std::vector<double> bare;
  std::vector<double> setAside;
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    std::fprintf(stderr, "  question path, run %d of %d\n", repetition + 1, repetitions);
    ::sync();
    program.push_back(timeChild(run, answers, log, [] { execute({KELMBRIX_BINARY, ArchiveName}); }));
    ::sync();
    bare.push_back(timeChild(run, answers, log, [] { bareQuestionLoop(); }));
    ::sync();
    setAside.push_back(timeChild(run, answers, log, [] { bareQuestionLoop(true); }));
  }
  fs::remove_all(directory);
  std::printf("\n%d existing files, every question answered y: kelmbrix %.3f s, bare question loop %.3f s "
              "(%.1f us and %.1f us an entry)\n",
              Entries, median(program), median(bare), median(program) / Entries * 1e6, median(bare) / Entries * 1e6);
  printRatio("kelmbrix/bare question loop", median(program), median(bare), 1.1);
  std::printf("  for comparison: the bare loop with the set-aside delete %.3f s (%.1f us an entry); "
              "it/bare loop %.2f, kelmbrix/it %.2f\n",
              median(setAside), median(setAside) / Entries * 1e6, median(setAside) / median(bare),
              median(program) / median(setAside));
}

// A run of one 10-byte entry against a dynamically linked hello program,
// started alternately, each start timed.
void measureStartUp(const fs::path& scratch, int repetitions) {
  constexpr int StartsPerRepetition = 100;
  fs::path run = scratch / "start";
  fs::create_directories(run);
  writeSmallEntriesArchive(run / ArchiveName, 1);
  fs::path log = scratch / "start.txt";
  std::vector<double> program;
  std::vector<double> hello;
  for (int start = 0; start < repetitions * StartsPerRepetition; ++start) {
    fs::remove(run / "F0000000.DAT");
    program.push_back(timeChild(run, "/dev/null", log, [] { execute({KELMBRIX_BINARY, ArchiveName}); }));
    hello.push_back(timeChild(run, "/dev/null", log, [] { execute({HELLO_BINARY}); }));
  }
  fs::remove_all(run);
  std::printf("\nstart-up, one 10-byte entry: kelmbrix %.3f ms, hello %.3f ms (median of %d interleaved starts)\n",
              median(program) * 1e3, median(hello) * 1e3, repetitions * StartsPerRepetition);
  printRatio("kelmbrix/hello", median(program), median(hello), 1.2);
}

int runBenchmark(int argc, char** argv) {
  int repetitions = 7;
  std::vector<fs::path> parents;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--repetitions" && i + 1 < argc) {
      repetitions = std::atoi(argv[++i]);
      if (repetitions < 1) usage();
    } else if (argument == "--questions-and-start-up") {
      questionsAndStartUpOnly = true;
    } else if (!argument.empty() && argument[0] != '-') {
      parents.push_back(argument);
    } else {
      usage();
    }
  }
  if (parents.empty()) {
    parents.push_back(".");
    if (fs::is_directory("/dev/shm")) parents.push_back("/dev/shm");
  }
  std::printf("kelmbrix extraction benchmark\n");
  std::printf("program: %s\n", KELMBRIX_BINARY);
  std::printf("bare extr: %s\n", BARE_EXTRACTOR_BINARY);
  std::printf("median of %d interleaved runs each; warm page cache, sync before every run;\n", repetitions);
  std::printf("kelmbrix/this: kelmbrix's median time divided by this contender's (below 1: kelmbrix is faster)\n");
  for (const fs::path& parent : parents) benchmarkOn(parent, repetitions);
  return 0;
}

void benchmarkOn(const fs::path& parent, int repetitions) {
  std::string pattern = (fs::absolute(parent) / "kelmbrix-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("creating a scratch directory under " + parent.string());
  fs::path scratch = pattern;
  scratchRoot = scratch;

  std::vector<Contender> contenders = {
      {"kelmbrix", [] { execute({KELMBRIX_BINARY, ArchiveName}); }, Input::Archive},
      {"bare extr", [] { execute({BARE_EXTRACTOR_BINARY, ArchiveName}); }, Input::Archive},
      {"bare loop", [] { bareLoop(CopyChunkSize); }, Input::Archive},
      {"64K loop", [] { bareLoop(64 * KiB); }, Input::Archive},
      {"cp", [] { execute({"cp", "-R", "../src/.", "."}); }, Input::PlainFiles},
      {"tar -xf", [] { execute({"tar", "-xf", "../files.tar"}); }, Input::Tar},
      {"bsdtar -xf", [] { execute({"bsdtar", "-xf", "../files.tar"}); }, Input::Tar},
  };
  enum { Program, BareExtractor, BareLoop, WideLoop, Cp, Tar, Bsdtar };

  std::printf("\nscratch: %s\n", scratch.c_str());
  printLoad("at start");
  std::fflush(stdout);
  if (questionsAndStartUpOnly) {
    measureQuestionPath(scratch, repetitions);
    measureStartUp(scratch, repetitions);
    fs::remove_all(scratch);
    scratchRoot.clear();
    return;
  }

  // Two sizes of each kind, to show whether peak memory grows with the archive.
  // Each case is made, measured and removed in turn, to keep this process and
  // the scratch tree small.
  std::vector<std::function<Case()>> cases = {
      [&] { return oneEntry(scratch, 64); }, [&] { return oneEntry(scratch, 512); },
      [&] { return manyEntries(scratch, 5000, KiB, 64 * KiB, "1 to 64 KiB"); },
      [&] { return manyEntries(scratch, 20000, 0, 200, "0 to 200 bytes"); }};
  std::vector<std::string> titles;
  std::vector<long> programPeaks;
  for (const auto& makeCase : cases) {
    Case benchCase = makeCase();
    std::fprintf(stderr, "building %s\n", benchCase.title.c_str());
    buildInputs(benchCase);
    std::vector<Summary> summaries = measureCase(benchCase, contenders, repetitions);
    fs::remove_all(benchCase.directory);
    printCase(benchCase, summaries);
    const Summary& program = summaries[Program];
    const Summary& bareExtractor = summaries[BareExtractor];
    const Summary& tar = summaries[Tar];
    if (benchCase.files.size() == 1) {
      printGoal(program, summaries[Bsdtar], 0.9);
      std::printf("  for comparison: kelmbrix/64K loop %.2f, kelmbrix/bare loop %.2f\n",
                  program.wallSeconds / summaries[WideLoop].wallSeconds,
                  program.wallSeconds / summaries[BareLoop].wallSeconds);
    } else {
      printGoal(program, tar, 0.9);
      printGoal(program, bareExtractor, 1.1);
      std::printf("  for comparison: bare extr/tar -xf %.2f (processor time: %.2f)\n",
                  bareExtractor.wallSeconds / tar.wallSeconds, cpuSeconds(bareExtractor) / cpuSeconds(tar));
      double entries = static_cast<double>(benchCase.files.size());
      std::printf("  per entry: kelmbrix %.1f us, bare extr %.1f us, tar -xf %.1f us\n",
                  program.wallSeconds / entries * 1e6, bareExtractor.wallSeconds / entries * 1e6,
                  tar.wallSeconds / entries * 1e6);
    }
    titles.push_back(benchCase.title);
    programPeaks.push_back(program.peakKib);
    std::fflush(stdout);
  }

  measureQuestionPath(scratch, repetitions);
  measureStartUp(scratch, repetitions);
  std::fflush(stdout);

  // ru_maxrss of a child also counts the pages it shared with this process
  // before its exec; a trivial program started the same way shows that floor
  // (per case, the bare loop's figure shows it too).
  Case floorCase;
  floorCase.directory = scratch / "floor";
  fs::create_directories(floorCase.directory);
  Contender trivial{"true", [] { execute({"true"}); }, Input::None};
  long floorKib = runOnce(floorCase, trivial).peakKib;
  fs::remove_all(scratch);
  printLoad("at end");
  scratchRoot.clear();

  std::printf("\npeak memory of kelmbrix (ru_maxrss, KiB)\n");
  for (size_t i = 0; i < titles.size(); ++i) std::printf("  %-32s %8ld\n", titles[i].c_str(), programPeaks[i]);
  std::printf("  %-32s %8ld\n", "(true, started the same way)", floorKib);
  std::printf("  growth from the 64 MiB to the 512 MiB entry: %+ld KiB\n", programPeaks[1] - programPeaks[0]);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return runBenchmark(argc, argv);
  } catch (const std::exception& error) {
    errno = 0;
    fail(error.what());
  }
}

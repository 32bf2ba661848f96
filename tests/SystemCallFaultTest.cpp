// The POSIX backend meeting a failing system: whole runs of the program in
// this process, in a real scratch directory, with each system call of the run
// failed in turn (the k-th call of its kind, for every k the run reaches) with
// each errno that call can give. After every run the random-layout checks
// hold (no file that the run did not name changed, the archive unchanged, the
// run ended normally or with one numbered report), no descriptor is left open,
// nothing the run does not write was opened for writing, and the signal
// dispositions and the terminal are as they were. kelmpack extract, which
// writes through the same file services, is swept the same way.
//
// The sweep runs in a child process, as the user nobody when the suite runs
// as root, so that permissions mean what they say; the parent ends it when a
// run hangs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/Extraction.h"
#include "host/posix/PosixFiles.h"
#include "host/posix/PosixHost.h"
#include "host/posix/SystemCalls.h"
#include "kelmpack/Commands.h"
#include "kelmpack/Messages.h"
#include "runtime/Run.h"
#include "support/ArchiveWriter.h"
#include "support/DamagedArchives.h"
#include "support/MemoryRun.h"
#include "support/ProgramUnderTest.h"
#include "support/RandomLayout.h"
#include "support/ScratchFiles.h"
#include "support/TerminalSession.h"

namespace fs = std::filesystem;

namespace {

enum class Call {
  Open, Openat, Close, Read, Pread, Write, Lseek, Fstat, Stat, Lstat, Fstatvfs, Ftruncate, Faccessat, Statx, Unlink,
  Renameat2, Statfs, Opendir, Readdir, Closedir, Getcwd, Fcntl, Dup2, Dup3, Isatty, Ioctl, Tcgetattr, Tcsetattr, Tcflush, Tcgetpgrp,
  Poll, Sigprocmask, Getrandom, Count
};
constexpr int CallCount = static_cast<int>(Call::Count);

// Not an errno: a read or write that moves half the bytes asked for, as a
// signal or a disk that fills up mid-way makes it.
constexpr int ShortTransfer = 0;

// Each call's name and the errnos that a real system gives for it.
struct CallErrors {
  const char* name;
  std::vector<int> errnos;
};

const std::vector<CallErrors>& callErrors() {
  static const std::vector<CallErrors> table = {
      {"open", {EACCES, EPERM, EIO, ENOSPC, EDQUOT, EFBIG, EROFS, EMFILE, ENFILE, ENOMEM, EINTR, ENOENT, ENOTDIR,
                ELOOP, EISDIR, EBUSY, ETXTBSY, ENXIO, ENODEV, ENAMETOOLONG, EEXIST, EAGAIN, EOVERFLOW}},
      {"openat", {EACCES, EPERM, EIO, EROFS, EMFILE, ENFILE, ENOMEM, EINTR, ENOENT, ENOTDIR, ELOOP, EISDIR, EBUSY,
                  ETXTBSY, ENXIO, ENODEV, EAGAIN}},
      {"close", {EIO, EINTR, ENOSPC, EDQUOT}},
      {"read", {ShortTransfer, EIO, EINTR, EAGAIN, EISDIR, EINVAL}},
      {"pread", {ShortTransfer, EIO, EINTR, EAGAIN, EISDIR, EINVAL}},
      {"write", {ShortTransfer, EIO, ENOSPC, EDQUOT, EFBIG, EINTR, EAGAIN, EPIPE, EPERM, EINVAL}},
      {"lseek", {EINVAL, EOVERFLOW, ESPIPE}},
      {"fstat", {EIO, ENOMEM, EOVERFLOW}},
      {"stat", {EACCES, EIO, ELOOP, ENAMETOOLONG, ENOENT, ENOMEM, ENOTDIR, EOVERFLOW}},
      {"lstat", {EACCES, EIO, ELOOP, ENAMETOOLONG, ENOENT, ENOMEM, ENOTDIR, EOVERFLOW}},
      {"fstatvfs", {EIO, EINTR, ENOSYS}},
      {"ftruncate", {EFBIG, EINTR, EINVAL, EIO, EPERM, EROFS, ETXTBSY, ENOSPC, EDQUOT, EACCES}},
      {"faccessat", {EACCES, ELOOP, ENAMETOOLONG, ENOENT, ENOTDIR, EROFS, EIO, ENOMEM, ETXTBSY, EPERM, EINVAL}},
      {"statx", {EACCES, EIO, ENOMEM, EINVAL, ENOSYS}},
      {"unlink", {EACCES, EBUSY, EIO, EISDIR, ELOOP, ENAMETOOLONG, ENOENT, ENOMEM, ENOTDIR, EPERM, EROFS}},
      {"renameat2", {EACCES, EBUSY, EDQUOT, EEXIST, EINVAL, EIO, ELOOP, ENOENT, ENOMEM, ENOSPC, ENOTDIR, EPERM, EROFS,
                     ENOSYS}},
      {"statfs", {EACCES, EIO, ENOENT, ENOMEM, ENOSYS, ENOTDIR, EOVERFLOW}},
      // A directory that may not be read is a layout, not a failure: there
      // only the exact name is found, and a file of another case is not seen.
      {"opendir", {EMFILE, ENFILE, ENOENT, ENOMEM, ENOTDIR, EIO}},
      {"readdir", {EIO, ENOENT}},
      {"closedir", {EIO, EINTR}},
      {"getcwd", {EACCES, ENAMETOOLONG, ENOENT, ENOMEM, ERANGE}},
      // Only a descriptor that is not open gives EBADF, and isatty fails only
      // on one that is no terminal, which is its answer: no fault there.
      {"fcntl", {EINVAL, EPERM}},
      {"dup2", {EBUSY, EINTR}},
      {"dup3", {EBUSY, EINTR, EMFILE}},
      {"isatty", {}},
      {"ioctl", {ENOTTY, EINVAL, EIO}},
      {"tcgetattr", {ENOTTY, EIO}},
      {"tcsetattr", {EINTR, EIO, EINVAL, ENOTTY}},
      {"tcflush", {EIO, ENOTTY}},
      {"tcgetpgrp", {ENOTTY, EIO}},
      {"poll", {EINTR, ENOMEM, EINVAL, EAGAIN}},
      // It fails only on arguments that the backend never passes.
      {"sigprocmask", {}},
      {"getrandom", {EINTR, ENOSYS}},
  };
  return table;
}

// A kind of call: the call, and whether it is on the console's descriptors
// (0 to 2) or on a file the run opened itself.
int kindOf(Call call, bool console) { return static_cast<int>(call) * 2 + (console ? 1 : 0); }

std::string kindName(int kind) {
  return std::string(callErrors()[static_cast<size_t>(kind / 2)].name) + (kind % 2 ? " on the console" : "");
}

struct Fault {
  int kind = -1;
  int number = 0;  // the number of the call among the run's calls of the kind, from 1
  int error = 0;
};

// What the calls of the current run saw; the replaced calls note it here.
struct Sweep {
  std::vector<int> counts = std::vector<int>(CallCount * 2);
  std::optional<Fault> fault;
  // What the run wrote to descriptors 0 to 2, with what a failed write gave
  // up on, which would have stood there: judged as sent.
  std::string sent[3];
  std::string input;  // what it read from its standard input
  std::vector<std::string> openedForWriting;  // the last component of each path
  std::string complaints;                     // kelmpack's messages
};
Sweep sweep;

template <typename First, typename... Rest>
bool onConsole(First first, Rest...) {
  if constexpr (std::is_same_v<First, int>) {
    return first >= 0 && first <= 2;
  } else if constexpr (std::is_same_v<First, pollfd*>) {
    return first->fd >= 0 && first->fd <= 2;
  } else {
    return false;
  }
}

template <Call Which, typename R>
R failure() {
  if constexpr (Which == Call::Isatty) {
    return 0;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return static_cast<R>(-1);
  }
}

// A read or write, the one the sweep names failed or cut to half; what
// passes on descriptors 0 to 2 is noted.
template <auto Entry, Call Which, typename Buffer>
ssize_t transfer(bool chosen, int fd, Buffer bytes, size_t count) {
  const char* chars = static_cast<const char*>(bytes);
  bool console = fd >= 0 && fd <= 2;
  if (chosen && sweep.fault->error != ShortTransfer) {
    int error = sweep.fault->error;
    // Output given up on would have stood there: it is judged as sent.
    if (Which == Call::Write && console && error != EINTR && error != EAGAIN) sweep.sent[fd].append(chars, count);
    errno = error;
    return -1;
  }
  if (chosen && count >= 2) count /= 2;
  ssize_t result = (realSystemCalls().*Entry)(fd, bytes, count);
  if (result > 0 && console && Which == Call::Write) sweep.sent[fd].append(chars, static_cast<size_t>(result));
  if (result > 0 && fd == STDIN_FILENO && Which == Call::Read) sweep.input.append(chars, static_cast<size_t>(result));
  return result;
}

// A read at an offset, of the run's own files only: failed or cut to half
// as a read is.
ssize_t positionedRead(bool chosen, int fd, void* bytes, size_t count, off_t offset) {
  if (chosen && sweep.fault->error != ShortTransfer) {
    errno = sweep.fault->error;
    return -1;
  }
  if (chosen && count >= 2) count /= 2;
  return realSystemCalls().pread(fd, bytes, count, offset);
}

// A table entry that counts its calls and fails the one the sweep names.
template <auto Entry, Call Which, typename R, typename... A>
R faultingCall(A... args) {
  int kind = kindOf(Which, onConsole(args...));
  int number = ++sweep.counts[static_cast<size_t>(kind)];
  bool chosen = sweep.fault && sweep.fault->kind == kind && sweep.fault->number == number;
  if constexpr (Which == Call::Open || Which == Call::Openat) {
    auto arguments = std::tuple<A...>(args...);
    const char* path = std::get<Which == Call::Open ? 0 : 1>(arguments);
    int flags = std::get<Which == Call::Open ? 1 : 2>(arguments);
    if ((flags & O_PATH) == 0 && ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0)) {
      std::string name = path;
      sweep.openedForWriting.push_back(name.substr(name.find_last_of('/') + 1));
    }
  }
  if constexpr (Which == Call::Read || Which == Call::Write) {
    return transfer<Entry, Which>(chosen, args...);
  } else if constexpr (Which == Call::Pread) {
    return positionedRead(chosen, args...);
  } else {
    if (!chosen) return (realSystemCalls().*Entry)(args...);
    // A close that fails has closed the descriptor all the same.
    if constexpr (Which == Call::Close || Which == Call::Closedir) (realSystemCalls().*Entry)(args...);
    errno = sweep.fault->error;
    return failure<Which, R>();
  }
}

template <auto Entry, Call Which, typename R, typename... A>
void replaceFrom(R (*SystemCalls::*)(A...)) {
  systemCalls.*Entry = &faultingCall<Entry, Which, R, A...>;
}

template <auto Entry, Call Which>
void replace() {
  replaceFrom<Entry, Which>(Entry);
}

// Every entry of the table but exit, which the sweep replaces once for all
// runs: an entry added to the table must be added here.
static_assert(sizeof(SystemCalls) == (CallCount + 1) * sizeof(void (*)()));

void replaceAllCalls() {
  replace<&SystemCalls::open, Call::Open>();
  replace<&SystemCalls::openat, Call::Openat>();
  replace<&SystemCalls::close, Call::Close>();
  replace<&SystemCalls::read, Call::Read>();
  replace<&SystemCalls::pread, Call::Pread>();
  replace<&SystemCalls::write, Call::Write>();
  replace<&SystemCalls::lseek, Call::Lseek>();
  replace<&SystemCalls::fstat, Call::Fstat>();
  replace<&SystemCalls::stat, Call::Stat>();
  replace<&SystemCalls::lstat, Call::Lstat>();
  replace<&SystemCalls::fstatvfs, Call::Fstatvfs>();
  replace<&SystemCalls::ftruncate, Call::Ftruncate>();
  replace<&SystemCalls::faccessat, Call::Faccessat>();
  replace<&SystemCalls::statx, Call::Statx>();
  replace<&SystemCalls::unlink, Call::Unlink>();
  replace<&SystemCalls::renameat2, Call::Renameat2>();
  replace<&SystemCalls::statfs, Call::Statfs>();
  replace<&SystemCalls::opendir, Call::Opendir>();
  replace<&SystemCalls::readdir, Call::Readdir>();
  replace<&SystemCalls::closedir, Call::Closedir>();
  replace<&SystemCalls::getcwd, Call::Getcwd>();
  replace<&SystemCalls::fcntl, Call::Fcntl>();
  replace<&SystemCalls::dup2, Call::Dup2>();
  replace<&SystemCalls::dup3, Call::Dup3>();
  replace<&SystemCalls::isatty, Call::Isatty>();
  replace<&SystemCalls::ioctl, Call::Ioctl>();
  replace<&SystemCalls::tcgetattr, Call::Tcgetattr>();
  replace<&SystemCalls::tcsetattr, Call::Tcsetattr>();
  replace<&SystemCalls::tcflush, Call::Tcflush>();
  replace<&SystemCalls::tcgetpgrp, Call::Tcgetpgrp>();
  replace<&SystemCalls::poll, Call::Poll>();
  replace<&SystemCalls::sigprocmask, Call::Sigprocmask>();
  replace<&SystemCalls::getrandom, Call::Getrandom>();
}

}  // namespace

// kelmpack's messages, which its own entry writes on standard error.
void complain(const std::string& message) { sweep.complaints += message + "\n"; }

namespace {

// The program's exit, which here ends the run instead of the process.
struct RunEnded {
  int status;
};

// The signal mask as the run ends, before its host goes away.
sigset_t maskAtExit;
bool exited = false;

void endRun(int status) {
  sigprocmask(SIG_SETMASK, nullptr, &maskAtExit);
  exited = true;
  throw RunEnded{status};
}

// Where the answers come from and the output goes.
enum class Console {
  Redirected,      // both are files
  KeysOnTerminal,  // the answers are typed on a terminal; the output is a file
  Terminal,        // the run draws on a terminal and reads its keys there
};

struct Scenario {
  std::string name;
  LayoutCase layout;
  Console console = Console::Redirected;
  // kelmpack extract in the archive's directory instead of kelmbrix.
  bool kelmpackExtract = false;
  ExistingFiles existing = ExistingFiles::Keep;
  // On a terminal or for kelmpack: the files that the run may write or create.
  std::set<std::string> writable;
  // The files that an answer declines, which the run never opens for writing.
  std::set<std::string> declined;
};

PlannedEntry file(const std::string& name, const std::string& content, mode_t mode = 0644) {
  return PlannedEntry{"scratch/" + name, 'f', content, mode, ""};
}

Scenario scenario(const std::string& name, const Bytes& archive, std::vector<PlannedEntry> existing,
                  const std::string& answers) {
  Scenario s;
  s.name = name;
  s.layout.archivePath = "scratch/ZARVO.-0";
  s.layout.argument = "ZARVO.-0";
  s.layout.archive.assign(archive.begin(), archive.end());
  s.layout.answers = answers;
  s.layout.plan = {PlannedEntry{"outside", 'd', "", 0755, ""},
                   PlannedEntry{"outside/NEAR.TXT", 'f', "beside the directory", 0644, ""},
                   file("ZARVO.-0", s.layout.archive), file("KEEP.ME", "never named")};
  for (PlannedEntry& entry : existing) s.layout.plan.push_back(entry);
  return s;
}

std::vector<Scenario> scenarios() {
  Bytes a = entry("A.TXT", patternData(300, 1));
  Bytes b = entry("B.DAT", patternData(70000, 2));
  Bytes c = entry("C.TXT", patternData(40, 3));
  std::vector<Scenario> out;
  out.push_back(scenario("a plain extraction", concat({a, b, entry("EMPTY", {})}), {}, ""));
  out.push_back(scenario("existing files replaced and kept", concat({a, b, c}),
                         {file("A.TXT", "old a"), file("C.TXT", "old c")}, "yn"));
  out.back().declined = {"C.TXT"};
  out.push_back(scenario("a read-only file answered yes", concat({a, c}), {file("A.TXT", "read-only", 0444)}, "y"));
  // Found by its name in another case: only a whole listing of the directory
  // finds it. The archive lies in another directory, so that a failure of that
  // listing cannot hide the archive first.
  Scenario twin = scenario("a file of another case answered yes", concat({a, c}), {file("a.txt", "old a")}, "y");
  twin.layout.archivePath = "outside/ZARVO.-0";
  twin.layout.argument = "..\\OUTSIDE\\ZARVO.-0";
  for (PlannedEntry& planned : twin.layout.plan) {
    if (planned.path == "scratch/ZARVO.-0") planned.path = twin.layout.archivePath;
  }
  out.push_back(twin);
  out.push_back(scenario("an entry that names the archive", concat({a, entry("ZARVO.-0", bytesOf("x"))}), {}, "y"));
  // Existing empty files gain write access at the first write, one readable, one not.
  out.push_back(scenario("empty files written in place", concat({a, c}), {file("A.TXT", ""), file("C.TXT", "", 0200)},
                         ""));
  for (const DamagedArchive& damaged : damagedArchives()) {
    if (damaged.what == "cut short in data") {
      out.push_back(scenario("an archive " + damaged.what, damaged.bytes, {}, ""));
    }
  }
  Scenario typed = scenario("answers typed on a terminal", concat({a, c}),
                            {file("A.TXT", "old a"), file("C.TXT", "old c")}, "ny\r");
  typed.console = Console::KeysOnTerminal;
  typed.declined = {"A.TXT"};
  out.push_back(typed);
  Scenario drawn = scenario("a run on a terminal", concat({a, c, entry("D.TXT", patternData(50, 4))}),
                            {file("A.TXT", "old a"), file("C.TXT", "old c")}, "ny\r");
  drawn.console = Console::Terminal;
  drawn.writable = {"C.TXT", "D.TXT"};
  drawn.declined = {"A.TXT"};
  out.push_back(drawn);
  // kelmpack extract writes through the same file services and keeps what is there.
  Scenario packed = scenario("kelmpack extract --keep", concat({a, b, c}), {file("A.TXT", "old a")}, "");
  packed.kelmpackExtract = true;
  packed.writable = {"B.DAT", "C.TXT"};
  packed.declined = {"A.TXT"};
  out.push_back(packed);
  // Replaced: the old file stays until the new one is created in its place.
  Scenario overwriting = scenario("kelmpack extract --overwrite", concat({a, c}), {file("A.TXT", "old a")}, "");
  overwriting.kelmpackExtract = true;
  overwriting.existing = ExistingFiles::Overwrite;
  overwriting.writable = {"A.TXT", "C.TXT"};
  out.push_back(overwriting);
  return out;
}

std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return fds;
  int own = dirfd(directory);
  while (dirent* item = readdir(directory)) {
    if (item->d_name[0] == '.') continue;
    int fd = std::atoi(item->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(directory);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Each signal's handler and the flags that change its handling; the C
// library adds flags of its own to every action it sets.
std::vector<std::pair<void*, int>> dispositions() {
  constexpr int Flags = SA_RESTART | SA_RESETHAND | SA_NODEFER | SA_SIGINFO | SA_ONSTACK | SA_NOCLDSTOP;
  std::vector<std::pair<void*, int>> found;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    found.emplace_back(reinterpret_cast<void*>(action.sa_handler), action.sa_flags & Flags);
  }
  return found;
}

// The sweep's side of the child: reports to the parent, a line each.
class Reporter {
 public:
  explicit Reporter(int fd) : fd_(fd) {}
  void line(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
      if (c == '\n') c = ' ';
    }
    out += '\n';
    for (size_t at = 0; at < out.size();) {
      ssize_t put = ::write(fd_, out.data() + at, out.size() - at);
      if (put <= 0) _exit(98);
      at += static_cast<size_t>(put);
    }
  }

 private:
  int fd_;
};

// A close that fails while the ending closes the files after another error
// adds a report of its own to the end: the output up to that one.
std::string withoutClosingReport(const std::string& transcript) {
  const std::string location = " in module KELMBRIX at address ";
  size_t last = transcript.rfind(location);
  if (last == std::string::npos || last == 0) return transcript;
  size_t earlier = transcript.rfind(location, last - 1);
  size_t start = transcript.rfind("\r\n", last);
  // Each report is "\r\n", the message, the location and "\r\n".
  if (earlier == std::string::npos || start == std::string::npos || start < earlier ||
      transcript.compare(start - 2, 2, "\r\n") != 0 || transcript.find("\r\n", earlier) != start - 2) {
    return transcript;
  }
  return transcript.substr(0, start);
}

// Plays the terminal and the user of a run drawn on a terminal: answers the
// cursor query as a terminal does and, once the closing prompt is there,
// presses a key until the run has ended, since the prompt drops the keys
// typed before it.
class Typist {
 public:
  explicit Typist(int master) : master_(master), thread_([this] { work(); }) {}
  ~Typist() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void work() {
    std::string shown;
    size_t queried = 0;
    bool prompted = false;
    while (!stop_) {
      pollfd ready{master_, POLLIN, 0};
      char buffer[4096];
      ssize_t got = poll(&ready, 1, 10) > 0 ? ::read(master_, buffer, sizeof buffer) : 0;
      if (got > 0) shown.append(buffer, static_cast<size_t>(got));
      for (size_t query; (query = shown.find("\x1b[6n", queried)) != std::string::npos; queried = query + 4) {
        if (::write(master_, "\x1b[24;1R", 7) < 0) return;
      }
      prompted = prompted || shown.find("Hit any key to return to system") != std::string::npos;
      if (prompted && ::write(master_, " ", 1) < 0) return;
    }
  }

  int master_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// On a terminal the output is drawn, not a transcript: the files alone are
// judged. Only the files the answers let the run write may differ or be new;
// nothing else in the directory or beside it changes. A file that may be
// replaced is there afterwards, the old one or its replacement.
void checkFiles(const Scenario& s, const Snapshot& before, const Snapshot& after, std::vector<std::string>& problems) {
  auto writable = [&s](const std::string& path) {
    return path.rfind("scratch/", 0) == 0 && s.writable.count(path.substr(8)) != 0;
  };
  for (const auto& [path, state] : before) {
    auto now = after.find(path);
    if (path == "scratch") continue;
    if (now == after.end()) {
      problems.push_back(path + (writable(path) ? " deleted with no replacement" : " deleted"));
    } else if (writable(path)) {
      continue;
    } else if (!(now->second == state)) {
      problems.push_back(path + " changed");
    }
  }
  for (const auto& [path, state] : after) {
    if (before.count(path) == 0 && !writable(path)) problems.push_back(path + " created");
  }
}

struct RunResult {
  std::vector<std::string> problems;
  std::vector<int> counts;
  std::string ending;
  std::string transcript;  // redirected output only
};

// One run of the scenario in caseDirectory, laid out afresh, with the fault if any.
RunResult runOnce(const Scenario& s, const std::string& caseDirectory, const std::optional<Fault>& fault) {
  RunResult result;
  auto problem = [&result](const std::string& text) { result.problems.push_back(text); };
  std::error_code ignored;
  fs::remove_all(caseDirectory, ignored);
  if (mkdir(caseDirectory.c_str(), 0755) != 0) {
    problem("no case directory");
    return result;
  }
  std::string laidOut = layOut(s.layout, caseDirectory);
  if (!laidOut.empty()) {
    problem("layout failed: " + laidOut);
    return result;
  }
  std::string io = caseDirectory + "/io/";
  int out = open((io + "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in = -1;
  int master = -1;
  termios modesBefore{};
  if (s.console != Console::Redirected) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    winsize size{24, 80, 0, 0};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ioctl(master, TIOCSWINSZ, &size) != 0) {
      problem("no terminal");
      return result;
    }
    in = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in >= 0) tcgetattr(in, &modesBefore);
    if (s.console == Console::Terminal) {
      close(out);
      out = dup(in);
    }
    if (::write(master, s.layout.answers.data(), s.layout.answers.size()) < 0) problem("keys not typed");
  } else {
    int answers = open((io + "stdin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (answers < 0 || ::write(answers, s.layout.answers.data(), s.layout.answers.size()) < 0) problem("no answers");
    close(answers);
    in = open((io + "stdin").c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (out < 0 || in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) {
    problem("no standard descriptors");
    return result;
  }
  close(in);
  close(out);
  Snapshot before = takeSnapshot(caseDirectory);
  std::vector<int> descriptorsBefore = openDescriptors();
  std::vector<std::pair<void*, int>> actionsBefore = dispositions();
  sigset_t maskBefore;
  sigprocmask(SIG_SETMASK, nullptr, &maskBefore);
  if (chdir((caseDirectory + "/scratch").c_str()) != 0) {
    problem("no scratch directory");
    return result;
  }

  sweep = Sweep{};
  sweep.fault = fault;
  exited = false;
  std::optional<Typist> typist;
  if (s.console == Console::Terminal) typist.emplace(master);
  std::optional<int> status;
  std::string escaped;
  {
    SystemCalls saved = systemCalls;
    replaceAllCalls();
    static char program[] = "kelmbrix";
    std::vector<char> argument(s.layout.argument.begin(), s.layout.argument.end());
    argument.push_back('\0');
    char* argv[] = {program, argument.data(), nullptr};
    try {
      if (s.kelmpackExtract) {
        status = extractArchive(s.layout.argument, "", s.existing, {});
      } else {
        PosixHost host(2, argv);
        startRun(host.services());
        runExtraction();
      }
    } catch (const RunEnded& ended) {
      status = ended.status;
    } catch (const std::exception& error) {
      escaped = error.what();
    }
    systemCalls = saved;
  }
  if (typist) typist->finish();
  if (chdir(caseDirectory.c_str()) != 0) problem("cannot leave the scratch directory");
  result.counts = sweep.counts;

  if (!status) problem(escaped.empty() ? "the run returned instead of ending" : "the run threw: " + escaped);
  if (s.kelmpackExtract && status && *status != ExitSuccess && *status != ExitProblem) {
    problem("kelmpack's exit status " + std::to_string(*status));
  }
  std::vector<int> descriptorsAfter = openDescriptors();
  if (descriptorsAfter != descriptorsBefore) {
    problem(std::to_string(static_cast<long>(descriptorsAfter.size()) - static_cast<long>(descriptorsBefore.size())) +
            " descriptors left open");
  }
  // Nothing the run does not write is opened for writing, whatever failed.
  for (const std::string& name : sweep.openedForWriting) {
    if (name == "ZARVO.-0" || name == "KEEP.ME" || name == "NEAR.TXT" || s.declined.count(name) != 0) {
      problem(name + " opened for writing");
    }
  }
  std::vector<std::pair<void*, int>> actionsAfter = dispositions();
  for (size_t i = 0; i < actionsAfter.size(); ++i) {
    if (actionsAfter[i] != actionsBefore[i]) {
      problem("the disposition of signal " + std::to_string(i + 1) + " not given back");
    }
  }
  // The signals held while a file is aside are let through again by the end
  // of the run, and after it.
  sigset_t maskAfter;
  sigprocmask(SIG_SETMASK, nullptr, &maskAfter);
  for (const sigset_t* mask : {exited ? &maskAtExit : &maskAfter, &maskAfter}) {
    std::string changed;
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(mask, signal) != sigismember(&maskBefore, signal)) changed += " " + std::to_string(signal);
    }
    if (!changed.empty()) problem(std::string("the signal mask ") + (mask == &maskAfter ? "after" : "at") +
                                  " the end of the run changed:" + changed);
  }
  if (s.console != Console::Redirected) {
    // Only a failing give-back itself may leave the modes changed; one that is
    // interrupted is made again.
    termios modesAfter{};
    bool giveBackFailed = fault && fault->kind == kindOf(Call::Tcsetattr, true) && fault->error != EINTR;
    if (tcgetattr(STDIN_FILENO, &modesAfter) != 0 || (!sameModes(modesBefore, modesAfter) && !giveBackFailed)) {
      problem("the terminal's modes not given back");
    }
    // Bracketed paste, if switched on, is switched off last.
    const std::string& shown = sweep.sent[STDIN_FILENO];
    size_t on = shown.rfind("\x1b[?2004h");
    size_t off = shown.rfind("\x1b[?2004l");
    if (on != std::string::npos && (off == std::string::npos || off < on)) problem("bracketed paste left on");
    close(master);
  }

  Snapshot after = takeSnapshot(caseDirectory);
  if (s.kelmpackExtract) {
    result.ending = status == ExitSuccess ? "success" : "a problem: " + sweep.complaints;
    checkFiles(s, before, after, result.problems);
    return result;
  }
  if (s.console == Console::Terminal) {
    result.ending = errorCode() != 0 ? errorMessage(errorCode()) : "normal end";
    checkFiles(s, before, after, result.problems);
    return result;
  }
  LayoutCase judged = s.layout;
  // The answers the run read: when a read fails, the input ends there.
  judged.answers = sweep.input;
  LayoutRunOutcome outcome;
  outcome.status = status.value_or(-1);
  outcome.transcript = sweep.sent[STDOUT_FILENO];
  if (fault && fault->kind == kindOf(Call::Close, false)) outcome.transcript = withoutClosingReport(outcome.transcript);
  CaseVerdict verdict = checkCase(judged, before, after, outcome);
  result.ending = verdict.ending;
  result.transcript = outcome.transcript;
  for (const std::string& finding : verdict.findings) problem(finding);
  if (!result.problems.empty()) {
    problem("transcript \"" + escapeBytes(sweep.sent[STDOUT_FILENO], 600) + "\", answers taken \"" +
            escapeBytes(sweep.input) + "\"");
  }
  return result;
}

// The child's whole sweep: every scenario, every call, every errno.
[[noreturn]] void sweepAll(int reportFd, const std::string& root) {
  Reporter reporter(reportFd);
  if (geteuid() == 0 && !becomeNobody()) {
    reporter.line("P cannot become nobody");
    _exit(1);
  }
  ReplacedSystemCall ending(&SystemCalls::exit, endRun);
  std::string caseDirectory = root + "/case";
  long runs = 0;
  for (const Scenario& s : scenarios()) {
    reporter.line("S " + s.name);
    auto started = std::chrono::steady_clock::now();
    RunResult clean = runOnce(s, caseDirectory, std::nullopt);
    for (const std::string& problem : clean.problems) reporter.line("P " + s.name + ", no fault: " + problem);
    std::vector<int> counts = clean.counts;
    long scenarioRuns = 0;
    double slowest = 0;
    std::string slowestRun;
    for (int kind = 0; kind < static_cast<int>(counts.size()); ++kind) {
      for (int number = 1; number <= counts[static_cast<size_t>(kind)]; ++number) {
        for (int error : callErrors()[static_cast<size_t>(kind / 2)].errnos) {
          Fault fault{kind, number, error};
          std::string where = s.name + ", " + kindName(kind) + " #" + std::to_string(number) + " failing with " +
                              (error == ShortTransfer ? "a short transfer" : strerrorname_np(error));
          reporter.line("R " + where);
          auto runStarted = std::chrono::steady_clock::now();
          RunResult faulted = runOnce(s, caseDirectory, fault);
          std::chrono::duration<double> took = std::chrono::steady_clock::now() - runStarted;
          if (took.count() > slowest) {
            slowest = took.count();
            slowestRun = kindName(kind) + " #" + std::to_string(number);
          }
          ++scenarioRuns;
          for (const std::string& problem : faulted.problems) reporter.line("P " + where + ": " + problem);
          // A call that a signal interrupted is made again: the run goes on as without it.
          if (error == EINTR && (faulted.ending != clean.ending || faulted.transcript != clean.transcript)) {
            reporter.line("P " + where + ": ended by " + faulted.ending + ", not as without the interruption");
          }
        }
      }
    }
    runs += scenarioRuns;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    char figures[200];
    std::snprintf(figures, sizeof figures, "%ld runs with one failing call in %.1f s, the slowest %.3f s (",
                  scenarioRuns, took.count(), slowest);
    reporter.line("N " + s.name + " (ended by " + clean.ending + " without a fault): " + figures + slowestRun + ")");
  }
  reporter.line("D " + std::to_string(runs));
  _exit(0);
}

TEST(SystemCallFaultTest, EveryFailingSystemCallEndsTheRunSoundly) {
  ScratchDirectory scratch("kbfault");
  std::string root = scratch.path().string();
  if (geteuid() == 0) {
    ASSERT_EQ(chown(root.c_str(), Nobody, Nobody), 0);
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    sweepAll(fds[1], root);
  }
  close(fds[1]);
  // A run that makes no progress for this long hangs.
  constexpr int QuietMilliseconds = 20000;
  std::string pending;
  std::string lastRun = "the start";
  bool done = false;
  bool hung = false;
  int problems = 0;
  for (;;) {
    pollfd ready{fds[0], POLLIN, 0};
    if (poll(&ready, 1, QuietMilliseconds) <= 0) {
      hung = true;
      break;
    }
    char buffer[65536];
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::string line = pending.substr(0, end);
      char tag = line.empty() ? '?' : line[0];
      std::string text = line.size() > 2 ? line.substr(2) : "";
      if (tag == 'R') lastRun = text;
      if (tag == 'P' && ++problems <= 40) ADD_FAILURE() << text;
      if (tag == 'N') std::printf("%s\n", text.c_str());
      if (tag == 'D') std::printf("%s runs with one failing call\n", text.c_str());
      if (tag == 'D') done = true;
    }
  }
  if (hung) kill(child, SIGKILL);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(hung) << "a run hung: " << lastRun;
  EXPECT_TRUE(done) << "the sweep ended early (status " << status << ") at " << lastRun;
  if (problems > 40) ADD_FAILURE() << problems << " problems in all, the first 40 shown";
}


// Where the translation table's runs fail: every opening of the archive, every
// creation, or the first write to a file the run opened.
enum class FailingStep { ArchiveOpen, Creation, Write };

struct StepFault {
  FailingStep step = FailingStep::ArchiveOpen;
  int error = 0;
  bool failed = false;
};
StepFault stepFault;

// A call interrupted by a signal succeeds when made again: only its first call fails.
bool failsNow() { return !(stepFault.error == EINTR && stepFault.failed); }

int openFailingStep(const char* path, int flags, mode_t mode) {
  bool creation = (flags & O_CREAT) != 0;
  bool chosen = stepFault.step == FailingStep::Creation ? creation
                : stepFault.step == FailingStep::ArchiveOpen ? !creation && std::strcmp(path, "ZARVO.-0") == 0
                                                              : false;
  if (chosen && failsNow()) {
    stepFault.failed = true;
    errno = stepFault.error;
    return -1;
  }
  return realSystemCalls().open(path, flags, mode);
}

ssize_t writeFailingStep(int fd, const void* bytes, size_t count) {
  if (stepFault.step == FailingStep::Write && fd > STDERR_FILENO && !stepFault.failed) {
    stepFault.failed = true;
    errno = stepFault.error;
    return -1;
  }
  return realSystemCalls().write(fd, bytes, count);
}

// The number of the error that ends a run of a one-entry archive in an empty
// directory when the step fails with the errno; 0 when the run ends normally.
RunTimeError errorOfFailingStep(const fs::path& directory, FailingStep step, int error) {
  std::error_code ignored;
  fs::remove_all(directory, ignored);
  fs::create_directories(directory);
  writeFile(directory / "ZARVO.-0", entry("A.TXT", patternData(10, 1)));
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = open((directory / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int savedIn = dup(STDIN_FILENO);
  int savedOut = dup(STDOUT_FILENO);
  fs::path before = fs::current_path();
  fs::current_path(directory);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  stepFault = StepFault{step, error, false};
  {
    ReplacedSystemCall ending(&SystemCalls::exit, endRun);
    ReplacedSystemCall opening(&SystemCalls::open, openFailingStep);
    ReplacedSystemCall writing(&SystemCalls::write, writeFailingStep);
    static char program[] = "kelmbrix";
    static char argument[] = "ZARVO.-0";
    char* argv[] = {program, argument, nullptr};
    try {
      PosixHost host(2, argv);
      startRun(host.services());
      runExtraction();
    } catch (const RunEnded&) {
    }
  }
  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  for (int fd : {in, out, savedIn, savedOut}) close(fd);
  fs::current_path(before);
  return stepFault.failed ? errorCode() : 0xFFFF;
}

// An errno, and the error that ends the run when it is the backend's answer
// to the archive's opening, to the creation of an output file, and to a
// write to it: the translation, the open's fallbacks and the write's short
// count together.
struct Translation {
  int error;
  RunTimeError atArchiveOpen;
  RunTimeError atCreation;
  RunTimeError atWrite;
};

TEST(SystemCallFaultTest, EachErrnoOfTheBackendEndsTheRunWithItsError) {
  const Translation table[] = {
      // An archive that an opening does not find but that stands there is no file to read.
      {ENOENT, PathFileAccessError, PathFileAccessError, PathFileAccessError},
      {ENOTDIR, PathNotFound, PathFileAccessError, PathFileAccessError},
      {EACCES, PathFileAccessError, PathFileAccessError, PathFileAccessError},
      {EPERM, PathFileAccessError, PathFileAccessError, PathFileAccessError},
      {EISDIR, PathFileAccessError, PathFileAccessError, PathFileAccessError},
      {ELOOP, PathFileAccessError, PathFileAccessError, PathFileAccessError},
      {EEXIST, PathFileAccessError, PathFileAccessError, PathFileAccessError},
      {EBUSY, PermissionDenied, PathFileAccessError, PermissionDenied},
      {ETXTBSY, PermissionDenied, PathFileAccessError, PermissionDenied},
      {EAGAIN, PermissionDenied, PathFileAccessError, PermissionDenied},
      {EMFILE, PathFileAccessError, PathFileAccessError, PathFileAccessError},
      {ENFILE, PathFileAccessError, PathFileAccessError, PathFileAccessError},
      // A full disk is a full directory to a creation and a short count to a write.
      {ENOSPC, PathFileAccessError, TooManyFiles, DiskFull},
      {EDQUOT, PathFileAccessError, TooManyFiles, DiskFull},
      {EFBIG, PathFileAccessError, PathFileAccessError, DiskFull},
      {EROFS, PermissionDenied, PermissionDenied, PermissionDenied},
      {EIO, DeviceIoError, DeviceIoError, DeviceIoError},
      {ENXIO, DeviceUnavailable, DeviceUnavailable, DeviceUnavailable},
      {ENODEV, DeviceUnavailable, DeviceUnavailable, DeviceUnavailable},
      {ENOMEDIUM, DiskNotReady, DiskNotReady, DiskNotReady},
      {EMEDIUMTYPE, DiskMediaError, DiskMediaError, DiskMediaError},
      {ENOMEM, PathFileAccessError, PathFileAccessError, PathFileAccessError},
      {ENAMETOOLONG, PathFileAccessError, PathFileAccessError, PathFileAccessError},
      // An interrupted call is made again.
      {EINTR, 0, 0, 0},
  };
  ScratchDirectory scratch("kbtranslate");
  fs::path directory = scratch.path() / "case";
  for (const Translation& row : table) {
    std::string name = strerrorname_np(row.error);
    EXPECT_EQ(errorOfFailingStep(directory, FailingStep::ArchiveOpen, row.error), row.atArchiveOpen) << name;
    EXPECT_EQ(errorOfFailingStep(directory, FailingStep::Creation, row.error), row.atCreation) << name;
    EXPECT_EQ(errorOfFailingStep(directory, FailingStep::Write, row.error), row.atWrite) << name;
  }
}

}  // namespace

#include "support/RandomLayoutParts.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "support/ProgramUnderTest.h"

using namespace layout;

namespace {

std::string readWhole(const std::string& path, size_t limit = 1 << 24) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[65536];
  for (ssize_t got; out.size() < limit && (got = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
  close(fd);
  return out;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The swap, made while the question at the transcript's end waits: the entry
// the question is about (as the expected rule finds it) is kept at
// SwapKeptPath, and the planned entry takes its name.
void makeSwap(const LayoutCase& layoutCase, const std::string& caseDirectory, const std::string& transcript,
              int watches, Watches& watched, LayoutRunOutcome& outcome) {
  const PlannedSwap& swap = layoutCase.swap;
  size_t end = transcript.size() - Question.size();
  size_t start = transcript.rfind("\r\n", end);
  start = start == std::string::npos ? 0 : start + 2;
  Shaped shaped = shape(transcript.substr(start, end - start));
  std::set<std::string> names;
  if (DIR* directory = opendir((caseDirectory + "/scratch").c_str())) {
    while (dirent* item = readdir(directory)) names.insert(item->d_name);
    closedir(directory);
  }
  std::optional<std::string> target = shaped.kind == Shaped::Here ? entryNamed(shaped.dos, names) : std::nullopt;
  if (!target) {
    outcome.swapNote = "not swapped: the question names no entry";
    return;
  }
  std::string path = caseDirectory + "/scratch/" + *target;
  EntryState asked;
  struct stat reached {};
  struct stat archive {};
  bool reaches = stat(path.c_str(), &reached) == 0;
  stat((caseDirectory + "/" + layoutCase.archivePath).c_str(), &archive);
  // The archive, a directory and a mount point are not moved away.
  if (!entryState(path, asked) || asked.type == 'd' || asked.mountPoint || asked.inode == archive.st_ino ||
      (reaches && reached.st_ino == archive.st_ino)) {
    outcome.swapNote = "not swapped: " + escapeBytes(*target) + " is the archive, a directory or a mount point";
    return;
  }
  // A file for a link to reach: an outside file or the archive, never the file asked about.
  std::vector<std::string> reachable;
  for (const PlannedEntry& entry : layoutCase.plan) {
    bool outsideFile = entry.type == 'f' && entry.path.rfind("outside/o", 0) == 0 && entry.path.find('/', 8) == std::string::npos;
    if (!outsideFile && entry.path != layoutCase.archivePath) continue;
    struct stat info {};
    if (stat((caseDirectory + "/" + entry.path).c_str(), &info) == 0 && !(reaches && info.st_ino == reached.st_ino)) {
      reachable.push_back(entry.path);
    }
  }
  std::string reach = reachable.empty() ? std::string() : reachable[static_cast<size_t>(swap.pick) % reachable.size()];
  char kind = swap.kind == 'h' && reach.empty() ? 'r' : swap.kind;
  const std::string kept = caseDirectory + "/" + SwapKeptPath;
  const std::string fresh = caseDirectory + "/outside/.swap";
  bool ok = false;
  switch (kind) {
    case 'r': ok = writeWhole(fresh, swap.content, 0644); break;
    case 'l': ok = symlink(reach.empty() ? "../outside/missing" : ("../" + reach).c_str(), fresh.c_str()) == 0; break;
    case 'h': ok = link((caseDirectory + "/" + reach).c_str(), fresh.c_str()) == 0; break;
    case 'p': ok = mkfifo(fresh.c_str(), 0644) == 0; break;
    case 's': ok = makeSocket("outside/.swap"); break;
    default: ok = true; break;
  }
  if (kind == 'x' || kind == 'd') {
    ok = rename(path.c_str(), kept.c_str()) == 0 && (kind == 'x' || mkdir(path.c_str(), 0755) == 0);
  } else {
    ok = ok && link(path.c_str(), kept.c_str()) == 0 && rename(fresh.c_str(), path.c_str()) == 0;
  }
  if (!ok) {
    outcome.swapNote = "swap failed: " + escapeBytes(*target) + ": " + std::strerror(errno);
    return;
  }
  outcome.swapped = true;
  outcome.swapName = *target;
  outcome.swapReachesArchive = (kind == 'l' || kind == 'h') && reach == layoutCase.archivePath;
  bool linked = kind == 'l' || kind == 'h';
  outcome.swapNote = "swapped " + escapeBytes(*target) + " (" + std::string(1, kind) + (linked ? " to " + escapeBytes(reach) : "") + ")";
  EntryState now;
  if (entryState(path, now)) outcome.swapNow = now;
  entryState(kept, outcome.swapKept);
  entryState(caseDirectory + "/outside", outcome.swapOutside);
  if (kind == 'r') {
    int wd = inotify_add_watch(watches, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_DONT_FOLLOW);
    if (wd >= 0) watched[wd] = WatchedFile{"scratch/" + *target, now.inode, "swapped-in file"};
    else outcome.swapNote += ", not watched";
  }
}

// Feeds the answers up to the swap's question, makes the swap once that
// question has been asked, then feeds the rest; collects the transcript until
// the program closes its output or the time is up.
bool converse(const LayoutCase& layoutCase, const std::string& caseDirectory, int answers, int transcript,
              int timeoutMs, int watches, Watches& watched, LayoutRunOutcome& outcome) {
  size_t question = static_cast<size_t>(layoutCase.swap.question);
  size_t first = std::min(question, layoutCase.answers.size());
  bool open = true;
  auto feed = [&](size_t from, size_t count) {
    if (count > 0 && write(answers, layoutCase.answers.data() + from, count) < 0) open = false;
  };
  auto endAnswers = [&] {
    if (answers >= 0) close(answers);
    answers = -1;
  };
  feed(0, first);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool swapDone = false;
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd ready{transcript, POLLIN, 0};
    if (poll(&ready, 1, left) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(transcript, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      endAnswers();
      return true;
    }
    outcome.transcript.append(buffer, static_cast<size_t>(got));
    const std::string& t = outcome.transcript;
    if (!swapDone && countOf(t, Question) == question + 1 && t.size() >= Question.size() &&
        t.compare(t.size() - Question.size(), Question.size(), Question) == 0) {
      makeSwap(layoutCase, caseDirectory, t, watches, watched, outcome);
      swapDone = true;
      if (open) feed(first, layoutCase.answers.size() - first);
      endAnswers();
    }
  }
  endAnswers();
  return false;
}

}  // namespace

LayoutRunOutcome runInLayout(const std::vector<std::string>& command, const LayoutCase& layoutCase,
                             const std::string& caseDirectory, double timeoutSeconds, int watches, Watches& watched) {
  LayoutRunOutcome outcome;
  std::string io = caseDirectory + "/io/";
  bool conversing = layoutCase.swap.question >= 0;
  int answers[2] = {-1, -1};
  int transcript[2] = {-1, -1};
  if (conversing) {
    if (pipe2(answers, O_CLOEXEC) != 0 || pipe2(transcript, O_CLOEXEC) != 0) {
      outcome.swapNote = "swap failed: no pipe";
      return outcome;
    }
  } else {
    unlink((io + "stdin").c_str());
    writeWhole(io + "stdin", layoutCase.answers, 0644);
  }
  std::vector<std::pair<std::string, int>> readers;
  for (const std::string& fifo : layoutCase.fifoReaders) {
    readers.emplace_back(fifo, open((caseDirectory + "/" + fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  // In a session of its own, so that a timeout ends whatever it started too.
  auto sessionAndPipes = [&] {
    setsid();
    if (conversing && (dup2(answers[0], 0) < 0 || dup2(transcript[1], 1) < 0)) _exit(126);
    close_range(3, ~0u, 0);
  };
  std::vector<std::string> words = command;
  words.push_back(layoutCase.argument);
  pid_t child = startChild(words, {.directory = caseDirectory + "/scratch",
                                   .input = conversing ? "" : io + "stdin",
                                   .output = conversing ? "" : io + "stdout",
                                   .errors = io + "stderr",
                                   .prepare = sessionAndPipes});
  int status = 0;
  int timeoutMs = static_cast<int>(timeoutSeconds * 1000);
  bool finished = false;
  bool reaped = false;
  if (conversing) {
    // The answers' pipe may be closed by the program's end before they are all fed.
    signal(SIGPIPE, SIG_IGN);
    close(answers[0]);
    close(transcript[1]);
    finished = converse(layoutCase, caseDirectory, answers[1], transcript[0], timeoutMs, watches, watched, outcome);
    close(transcript[0]);
    // Its output closed, the program ends at once.
    if (finished) timeoutMs = 2000;
  }
  if (!conversing || finished) {
    finished = false;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
      pollfd exited{pidfd, POLLIN, 0};
      finished = poll(&exited, 1, timeoutMs) > 0;
      close(pidfd);
    } else {
      // A kernel without pidfd_open: look every 2 ms.
      for (int waited = 0; waited < timeoutMs && !finished; waited += 2) {
        reaped = finished = waitpid(child, &status, WNOHANG) == child;
        if (!finished) usleep(2000);
      }
    }
  }
  if (!finished) {
    outcome.timedOut = true;
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
  }
  if (!reaped) waitpid(child, &status, 0);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  for (auto& [fifo, fd] : readers) {
    if (fd < 0) continue;
    char buffer[65536];
    size_t total = 0;
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(got);
    if (total > 0) outcome.fifoBytes[fifo] = total;
    close(fd);
  }
  if (!conversing) outcome.transcript = readWhole(io + "stdout");
  outcome.errors = readWhole(io + "stderr", 4096);
  inotify_event* event = nullptr;
  alignas(inotify_event) char events[16384];
  for (ssize_t got; watches >= 0 && (got = read(watches, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + got; at += sizeof(inotify_event) + event->len) {
      event = reinterpret_cast<inotify_event*>(at);
      auto found = watched.find(event->wd);
      if ((event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0 && found != watched.end()) {
        outcome.writeOpens.emplace_back(found->second, event->mask);
      }
    }
  }
  return outcome;
}

#include "support/TerminalSession.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/ProgramUnderTest.h"

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a program with its standard output collected; standard error is left alone.
std::string runCollecting(const std::vector<std::string>& command) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execCommand(command);
  }
  close(pipeEnds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) out.append(buffer, static_cast<size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return out;
}

// A file of /proc, "" when its process has gone meanwhile (which makes the
// stream library throw).
std::string readProcessFile(const fs::path& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

Screen splitRows(const std::string& text) {
  Screen rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

}  // namespace

TerminalSession::TerminalSession(const std::vector<std::string>& command, const fs::path& directory,
                                 const TerminalOptions& options) {
  // No status line, so that the pane is the whole window.
  std::ofstream(scratch_ / "tmux.conf") << "set -g status off\n";

  std::string program = "LC_ALL=" + quoted(options.locale) + " ";
  for (const std::string& word : command) program += quoted(word) + " ";
  if (!options.inputFile.empty()) program += "<" + quoted(options.inputFile.string()) + " ";
  if (!options.outputFile.empty()) program += ">" + quoted(options.outputFile.string()) + " ";
  std::string scratch = quoted(scratch_.string());
  // The pane stays open after the program, so that its last screen can be read.
  std::string wrapper = "stty -g >" + scratch + "/modes-before; " + program + "; echo $? >" + scratch +
                        "/status.part; stty -g >" + scratch + "/modes-after; mv " + scratch + "/status.part " +
                        scratch + "/status; exec sleep 100000";
  tmux({"new-session", "-d", "-x", std::to_string(options.width), "-y", std::to_string(options.rows), "-c",
        directory.string(), wrapper});
}

TerminalSession::~TerminalSession() {
  tmux({"kill-server"});
}

std::string TerminalSession::tmux(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"tmux", "-u", "-S", (scratch_ / "socket").string(), "-f",
                                      (scratch_ / "tmux.conf").string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runCollecting(command);
}

void TerminalSession::sendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> arguments = {"send-keys", "-t", "0"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  tmux(arguments);
}

void TerminalSession::sendText(const std::string& text) { tmux({"send-keys", "-t", "0", "-l", text}); }

void TerminalSession::paste(const std::string& text) {
  tmux({"set-buffer", "-b", "kelmbrix", "--", text});
  tmux({"paste-buffer", "-p", "-d", "-b", "kelmbrix", "-t", "0"});
}

Screen TerminalSession::screen() { return splitRows(tmux({"capture-pane", "-p", "-t", "0"})); }

Screen TerminalSession::scrollback() {
  Screen rows = splitRows(tmux({"capture-pane", "-p", "-t", "0", "-S", "-", "-E", "-1"}));
  return rows;
}

std::pair<int, int> TerminalSession::cursor() {
  std::istringstream in(tmux({"display-message", "-p", "-t", "0", "#{cursor_y} #{cursor_x}"}));
  int row = -1;
  int column = -1;
  in >> row >> column;
  return {row + 1, column + 1};
}

bool TerminalSession::waitFor(const std::function<bool(const Screen&)>& ready, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ready(screen())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TerminalSession::waitForText(const std::string& text, std::chrono::milliseconds timeout) {
  return waitFor(
      [&](const Screen& rows) {
        for (const std::string& row : rows) {
          if (row.find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

int TerminalSession::waitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(scratch_ / "status")) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int status = std::atoi(readFile(scratch_ / "status").c_str());
  return status > 128 ? -1 : status;
}

std::string TerminalSession::modesBefore() { return readFile(scratch_ / "modes-before"); }

std::string TerminalSession::modesAfter() { return readFile(scratch_ / "modes-after"); }

int TerminalSession::programPid() {
  return childPid(std::atoi(tmux({"display-message", "-p", "-t", "0", "#{pane_pid}"}).c_str()));
}

std::string TerminalSession::paneTerminal() {
  std::string tty = tmux({"display-message", "-p", "-t", "0", "#{pane_tty}"});
  tty.erase(tty.find_last_not_of('\n') + 1);
  return tty;
}

termios TerminalSession::modesNow() {
  std::string tty = paneTerminal();
  termios modes{};
  int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 || tcgetattr(fd, &modes) != 0) throw std::runtime_error("cannot read the modes of " + tty);
  close(fd);
  return modes;
}

int childPid(int parent) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  int found = 0;
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    // The fourth field of stat is the parent; the name in parentheses may hold blanks.
    std::string stat = readProcessFile(fs::path("/proc") / entry->d_name / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    int parentOfEntry = 0;
    fields >> state >> parentOfEntry;
    if (parentOfEntry == parent) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

char processState(int pid) {
  std::string stat = readProcessFile(fs::path("/proc") / std::to_string(pid) / "stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

PtySession::PtySession(const std::vector<std::string>& command, const fs::path& directory,
                       const PtyOptions& options)
    : PtySession(
          [&] {
            if (chdir(directory.c_str()) != 0) _exit(127);
            execCommand(command);
          },
          options) {}

PtySession::PtySession(const std::function<void()>& body, const PtyOptions& options) {
  int slave = -1;
  winsize size{25, 80, 0, 0};
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  tcgetattr(master_, &modesAtStart_);
  child_ = fork();
  if (child_ == 0) {
    setsid();
    if (options.controllingTerminal) ioctl(slave, TIOCSCTTY, 0);
    if (options.ignoreHangUp) signal(SIGHUP, SIG_IGN);
    for (int ignored : options.ignoredSignals) signal(ignored, SIG_IGN);
    setenv("LC_ALL", options.locale.c_str(), 1);
    if (!options.localePath.empty()) setenv("LOCPATH", options.localePath.c_str(), 1);
    setenv("TERM", "xterm", 1);
    for (const std::string& variable : options.environment) putenv(const_cast<char*>(variable.c_str()));
    // No core file from a crash.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    int input = options.inputFile.empty() ? slave : open(options.inputFile.c_str(), O_RDONLY);
    int output = options.outputFile.empty() ? slave : open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(slave, 2) < 0) _exit(127);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    body();
    _exit(0);
  }
  close(slave);
  if (child_ < 0) throw std::runtime_error("fork failed");
}

PtySession::~PtySession() {
  if (!ended_) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtySession::type(const std::string& bytes) {
  if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("typing on the terminal failed");
  }
}

bool PtySession::readUntil(const std::string& text, std::chrono::milliseconds timeout, size_t from) {
  auto found = [&] { return output_.size() >= from && output_.find(text, from) != std::string::npos; };
  readWhile(std::chrono::steady_clock::now() + timeout, [&] { return !found(); });
  return found();
}

void PtySession::readFor(std::chrono::milliseconds time) {
  readWhile(std::chrono::steady_clock::now() + time, [] { return true; });
}

void PtySession::readWhile(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& going) {
  while (master_ >= 0 && going() && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(master_, buffer, sizeof buffer);
    // The program and everything it started have let go of the terminal.
    if (got <= 0) return;
    output_.append(buffer, static_cast<size_t>(got));
  }
}

void PtySession::hangUp() {
  close(master_);
  master_ = -1;
}

int PtySession::waitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  rusage usage{};
  while (wait4(child_, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    // Keeps the terminal's buffer from filling while the program ends.
    if (master_ >= 0) {
      readFor(std::chrono::milliseconds(20));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ended_ = true;
  endingSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  processorTime_ = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  if (master_ >= 0) readFor(std::chrono::milliseconds(100));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

termios PtySession::modesNow() {
  termios modes{};
  tcgetattr(master_, &modes);
  return modes;
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string describe(const Screen& screen) {
  std::string out;
  for (const std::string& row : screen) out += "|" + row + "\n";
  return out;
}

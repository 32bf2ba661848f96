#include "support/TerminalSession.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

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

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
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

Screen splitRows(const std::string& text) {
  Screen rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

}  // namespace

TerminalSession::TerminalSession(const std::vector<std::string>& command, const fs::path& directory,
                                 const TerminalOptions& options) {
  std::string pattern = (fs::temp_directory_path() / "kelmbrix-tmux-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  scratch_ = pattern;
  // No status line, so that the pane is the whole window.
  std::ofstream(scratch_ / "tmux.conf") << "set -g status off\n";

  std::string program;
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
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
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
  int status = std::atoi(readWhole(scratch_ / "status").c_str());
  return status > 128 ? -1 : status;
}

std::string TerminalSession::modesBefore() { return readWhole(scratch_ / "modes-before"); }

std::string TerminalSession::modesAfter() { return readWhole(scratch_ / "modes-after"); }

int TerminalSession::programPid() {
  int shell = std::atoi(tmux({"display-message", "-p", "-t", "0", "#{pane_pid}"}).c_str());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  int found = 0;
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    // The fourth field of stat is the parent; the name in parentheses may hold blanks.
    std::string stat = readWhole(fs::path("/proc") / entry->d_name / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    if (parent == shell) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

std::string describe(const Screen& screen) {
  std::string out;
  for (const std::string& row : screen) out += "|" + row + "\n";
  return out;
}

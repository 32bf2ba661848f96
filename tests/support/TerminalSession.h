// Runs a program on a real terminal: a detached tmux session of a given size
// with a server of its own. Keys go in through send-keys, the screen comes back
// through capture-pane, and a wrapper shell records the program's exit status
// and the terminal's modes (stty -g) before and after the program.
//
// PtySession runs a program on a bare pseudo-terminal instead, whose other end
// the test holds: it sees every byte the program writes, types exact bytes
// and can hang the terminal up.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/ScratchFiles.h"

struct TerminalOptions {
  int width = 80;
  int rows = 25;
  // When set, standard input comes from this file instead of the terminal.
  std::filesystem::path inputFile;
  // When set, standard output goes to this file instead of the terminal.
  std::filesystem::path outputFile;
  // The program's locale (LC_ALL): a UTF-8 terminal's, whatever the test's own.
  std::string locale = "C.UTF-8";
};

using Screen = std::vector<std::string>;  // one UTF-8 string a row, trailing blanks cut

class TerminalSession {
 public:
  // Starts command (program and arguments) in directory on a cleared screen.
  TerminalSession(const std::vector<std::string>& command, const std::filesystem::path& directory,
                  const TerminalOptions& options = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // tmux key names: "n", "Enter", "Escape", "BSpace", "F1", "S-F1", "C-c", "M-a"...
  void sendKeys(const std::vector<std::string>& keys);
  // The characters of text, typed as they are (UTF-8).
  void sendText(const std::string& text);
  // Pastes text as the terminal pastes: between the bracketed paste markers
  // when the program has asked for them.
  void paste(const std::string& text);

  Screen screen();
  // The rows above the screen that the terminal keeps in its history.
  Screen scrollback();
  // The terminal's cursor, row and column counted from 1.
  std::pair<int, int> cursor();

  // Waits until ready holds for the screen; false after the timeout.
  bool waitFor(const std::function<bool(const Screen&)>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until text stands somewhere on the screen.
  bool waitForText(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The program's exit status once it has ended; -1 when it is still running
  // after the timeout or was ended by a signal.
  int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The terminal's modes just before the program started and after it ended.
  std::string modesBefore();
  std::string modesAfter();

  // The program's process id while it runs, 0 when it is not found.
  int programPid();
  // The terminal's device, and its modes now, as the program or a shell in it has set them.
  std::string paneTerminal();
  termios modesNow();

 private:
  std::string tmux(const std::vector<std::string>& arguments);

  ScratchDirectory scratchDirectory_{"kelmbrix-tmux-"};
  std::filesystem::path scratch_ = scratchDirectory_.path();
};

// A child process of parent, 0 when there is none.
int childPid(int parent);
// The state letter of a process as /proc has it ('T' when stopped), 0 when it has gone.
char processState(int pid);

struct PtyOptions {
  // A session of its own with the terminal as its controlling one, which
  // sends SIGHUP at a hang-up; else no controlling terminal at all, as under setsid.
  bool controllingTerminal = true;
  bool ignoreHangUp = false;
  // Ignored at start, as a shell's nohup or trap '' leaves them.
  std::vector<int> ignoredSignals;
  // When set, standard input or output is this file instead of the terminal.
  std::filesystem::path inputFile;
  std::filesystem::path outputFile;
  // The program's locale (LC_ALL), and where locales are looked for (LOCPATH) when set.
  std::string locale = "C.UTF-8";
  std::filesystem::path localePath;
  // More of the program's environment, as NAME=value; TERM is xterm unless set here.
  std::vector<std::string> environment;
};

class PtySession {
 public:
  PtySession(const std::vector<std::string>& command, const std::filesystem::path& directory,
             const PtyOptions& options = {});
  // Runs body in the child on the terminal instead of a program.
  explicit PtySession(const std::function<void()>& body, const PtyOptions& options = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  void type(const std::string& bytes);
  // Reads what the program writes until the output holds text after position
  // from; false when the time is up first.
  bool readUntil(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 size_t from = 0);
  // Reads what the program writes for a while.
  void readFor(std::chrono::milliseconds time);
  // Everything the program has written so far that has been read.
  const std::string& output() const { return output_; }
  // Closes the test's end: the terminal hangs up.
  void hangUp();
  // The exit status once the program has ended, -1 when it still runs after
  // the timeout, 128 + n when signal n ended it.
  int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The signal that ended the program, 0 when it exited.
  int endingSignal() const { return endingSignal_; }
  // The processor time the ended program used.
  std::chrono::microseconds processorTime() const { return processorTime_; }
  // The terminal's modes when the session started and now.
  const termios& modesAtStart() const { return modesAtStart_; }
  termios modesNow();
  pid_t pid() const { return child_; }

 private:
  void readWhile(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& going);

  int master_ = -1;
  pid_t child_ = -1;
  bool ended_ = false;
  int endingSignal_ = 0;
  std::string output_;
  termios modesAtStart_{};
  std::chrono::microseconds processorTime_{0};
};

// The same modes: the flags and control characters that stty -g compares.
bool sameModes(const termios& a, const termios& b);

// The screen as one text, rows joined by line feeds, for failure messages.
std::string describe(const Screen& screen);

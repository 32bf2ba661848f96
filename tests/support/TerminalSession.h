// Runs a program on a real terminal: a detached tmux session of a given size
// with a server of its own. Keys go in through send-keys, the screen comes back
// through capture-pane, and a wrapper shell records the program's exit status
// and the terminal's modes (stty -g) before and after the program.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct TerminalOptions {
  int width = 80;
  int rows = 25;
  // When set, standard input comes from this file instead of the terminal.
  std::filesystem::path inputFile;
  // When set, standard output goes to this file instead of the terminal.
  std::filesystem::path outputFile;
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

 private:
  std::string tmux(const std::vector<std::string>& arguments);

  std::filesystem::path scratch_;
};

// The screen as one text, rows joined by line feeds, for failure messages.
std::string describe(const Screen& screen);

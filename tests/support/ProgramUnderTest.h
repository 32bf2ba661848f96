// The program that the end-to-end and terminal tests run: the built binary, or
// the words of KELMBRIX_COMMAND (such as "wine build-windows/kelmbrix.exe",
// a relative path taken from the directory the tests start in)
// to run another build of it through the same tests; for kelmpack's tests,
// KELMPACK_COMMAND. And the child process that a test runs it in.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The banner as kelmbrix writes it to a redirected output.
inline const std::string RedirectedBanner =
    "Tarnwick Zarvo Extractor by Dovrin Taskell, Version 1, 6-Sep-2004.\r\n"
    "Email: dovrin.taskell@zarvo.example\r\n"
    "Site: http://www.zarvo.example/\r\n"
    "\r\n";

// The start of a run-time error's report as kelmbrix writes it, up to the
// address.
inline std::string reportStart(const std::string& message) {
  return "\r\n" + message + " in module KELMBRIX at address ";
}

// The user that tests running as root make their runs as, so that
// permissions mean what they say.
constexpr uid_t Nobody = 65534;

std::vector<std::string> programCommand(const std::string& builtBinary, const char* variable = "KELMBRIX_COMMAND");

// Replaces the calling (forked) process with the command, found on PATH when
// it has no directory; ends the process with status 127 when that fails.
[[noreturn]] void execCommand(std::vector<std::string> words);

// How a child starts before it becomes the command: in a directory, with its
// standard streams from and to files (an empty path leaves the stream as the
// test's own; the output and errors are made anew), and with whatever prepare
// sets up (a user, limits, signals, other streams), last before the command.
struct ChildStart {
  std::filesystem::path directory{};
  std::filesystem::path input{};
  std::filesystem::path output{};
  std::filesystem::path errors{};
  bool errorsToOutput = false;  // standard error on the output's stream
  std::function<void()> prepare{};
};

// Forks a child that starts as told and becomes the command; a step that
// fails ends it with status 127.
pid_t startChild(const std::vector<std::string>& command, const ChildStart& start);
// Waits for the child's end: its exit status, or -1 when it did not exit.
int exitStatusOf(pid_t child);
// Runs the command in a child to its end: its exit status, or -1.
int runChild(const std::vector<std::string>& command, const ChildStart& start);
// Waits for the child's end for at most seconds, then kills it: its exit
// status, or -1 when it did not exit in time or by itself.
int exitStatusWithin(pid_t child, double seconds);

// Makes the calling (forked) process the user nobody, in no group; false when
// that fails.
bool becomeNobody();

// The program that the end-to-end and terminal tests run: the built binary, or
// the words of KELMBRIX_COMMAND (such as "wine build-windows/kelmbrix.exe",
// a relative path taken from the directory the tests start in)
// to run another build of it through the same tests; for kelmpack's tests,
// KELMPACK_COMMAND.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> programCommand(const std::string& builtBinary, const char* variable = "KELMBRIX_COMMAND");

// Replaces the calling (forked) process with the command, found on PATH when
// it has no directory; ends the process with status 127 when that fails.
[[noreturn]] void execCommand(std::vector<std::string> words);

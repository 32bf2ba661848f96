#include "host/posix/PosixProcess.h"

#include <unistd.h>

#include <cstdlib>

#include "host/Cp437.h"
#include "host/posix/PosixFiles.h"
#include "host/posix/PosixTerminal.h"

namespace {

constexpr size_t MaxCommandTail = 126;

// The arguments joined by single blanks, each character in code page 437; a
// character that code page 437 lacks, or a byte that is not UTF-8, stays as it is.
std::string buildCommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    std::string argument = argv[i];
    size_t index = 0;
    while (index < argument.size()) {
      char32_t c = 0;
      uint8_t byte = 0;
      size_t start = index;
      if (decodeUtf8(argument, index, c) && cp437FromUnicode(c, byte)) {
        tail.push_back(static_cast<char>(byte));
      } else {
        index = start + 1;
        tail.push_back(argument[start]);
      }
    }
  }
  if (tail.size() > MaxCommandTail) tail.resize(MaxCommandTail);
  return tail;
}

}  // namespace

PosixHost::PosixHost(int argc, char** argv)
    : files_(std::make_unique<FileState>()),
      terminal_(std::make_unique<TerminalState>()),
      process_(std::make_unique<ProcessState>()) {
  process_->commandTail = buildCommandTail(argc, argv);
}

PosixHost::~PosixHost() = default;

SystemVersion PosixHost::systemVersion() { return SystemVersion{5, 0}; }

bool PosixHost::memoryAvailable() { return true; }

std::string PosixHost::commandTail() { return process_->commandTail; }

void PosixHost::takeOverSettings() { takeOverTerminal(*terminal_); }

void PosixHost::giveBackSettings() { giveBackTerminal(*terminal_); }

void PosixHost::exitProcess(int status) { std::_Exit(status); }

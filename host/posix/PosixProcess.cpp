#include "host/posix/PosixProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/Cp437.h"
#include "host/posix/PosixFiles.h"
#include "host/posix/PosixTerminal.h"
#include "host/posix/SystemCalls.h"

namespace {

constexpr size_t MaxCommandTail = 126;

// Ignored for the run. The keyboard's signals: with the terminal in the run's
// mode they cannot come from it, and with standard input redirected they must
// not end the run either. The file size limit's signal: a write past the
// limit then fails with EFBIG, which the file services report as a short
// count ("Disk full"), instead of the signal killing the process.
constexpr int NeutralisedSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGXFSZ};

// A continue after a stop (SIGSTOP, or the shell's job control): the handler
// only notes it; the terminal is taken back in the main flow.
extern "C" void noteContinue(int) { noteContinued(); }

// A hang-up: the terminal has gone. The handler only notes it; the run ends
// where it next waits for a key, as at the end of redirected input.
extern "C" void noteHangUpSignal(int) { noteHangUp(); }

// Signals whose default action ends the process. Each gives the terminal back
// first and then ends the process the way it would have.
constexpr int EndingSignals[] = {SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                                 SIGVTALRM, SIGPROF, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                 SIGABRT,   SIGTRAP, SIGSYS};

// The terminal to give back when a signal ends the run; set while the
// settings are taken over.
PosixHost::TerminalState* volatile terminalOfRun = nullptr;

extern "C" void endOnSignal(int signal) {
  PosixHost::TerminalState* terminal = terminalOfRun;
  // giveBackTerminal only calls tcsetattr, which is async-signal-safe.
  if (terminal) giveBackTerminal(*terminal);
  // SA_RESETHAND has put back the default action and SA_NODEFER lets the
  // signal arrive at once, so this ends the process.
  raise(signal);
}

// Opens descriptors 0, 1 and 2 that the run was started without on the null
// device, so that no file the run opens takes one of their numbers and then
// receives its messages or answers its questions. Without a null device the
// root directory, opened for reading only, stands in: reads and writes on it fail.
void openMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (systemCalls.fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
    int null = systemCalls.open("/dev/null", O_RDWR, 0);
    if (null < 0) null = systemCalls.open("/", O_RDONLY | O_DIRECTORY, 0);
    if (null >= 0 && null != fd) {
      systemCalls.dup2(null, fd);
      systemCalls.close(null);
    }
  }
}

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
  openMissingStandardDescriptors();
  process_->commandTail = buildCommandTail(argc, argv);
}

// The signal handlers must not outlive the terminal state they give back.
PosixHost::~PosixHost() { giveBackSettings(); }

// There is no DOS version and no fixed memory arena here: the services stand
// in for a system that passes both start-up checks.
SystemVersion PosixHost::systemVersion() { return SystemVersion{5, 0}; }

bool PosixHost::memoryAvailable() { return true; }

std::string PosixHost::commandTail() { return process_->commandTail; }

void PosixHost::takeOverSettings() {
  if (process_->settingsTakenOver) return;
  process_->settingsTakenOver = true;
  terminalOfRun = terminal_.get();

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : NeutralisedSignals) sigaction(signal, &ignore, &process_->savedActions[signal]);

  struct sigaction ending {};
  ending.sa_handler = endOnSignal;
  ending.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&ending.sa_mask);
  for (int signal : EndingSignals) {
    struct sigaction& saved = process_->savedActions[signal];
    sigaction(signal, nullptr, &saved);
    // A signal ignored at start (as under nohup) stays ignored.
    if (saved.sa_handler != SIG_IGN) sigaction(signal, &ending, nullptr);
  }

  // Without SA_RESTART: a read of the terminal that a stop in the background
  // interrupted (SIGTTIN) must not go on in the shell's line mode.
  struct sigaction continuing {};
  continuing.sa_handler = noteContinue;
  sigemptyset(&continuing.sa_mask);
  sigaction(SIGCONT, &continuing, &process_->savedActions[SIGCONT]);

  // Without SA_RESTART too, so that a wait under way ends at once.
  struct sigaction hangingUp {};
  hangingUp.sa_handler = noteHangUpSignal;
  sigemptyset(&hangingUp.sa_mask);
  sigaction(SIGHUP, nullptr, &process_->savedActions[SIGHUP]);
  if (process_->savedActions[SIGHUP].sa_handler != SIG_IGN) sigaction(SIGHUP, &hangingUp, nullptr);

  takeOverTerminal(*terminal_);
}

void PosixHost::giveBackSettings() {
  if (!process_->settingsTakenOver) return;
  giveBackTerminal(*terminal_);
  for (int signal : NeutralisedSignals) sigaction(signal, &process_->savedActions[signal], nullptr);
  for (int signal : EndingSignals) sigaction(signal, &process_->savedActions[signal], nullptr);
  sigaction(SIGCONT, &process_->savedActions[SIGCONT], nullptr);
  sigaction(SIGHUP, &process_->savedActions[SIGHUP], nullptr);
  terminalOfRun = nullptr;
  process_->settingsTakenOver = false;
}

// The table's exit never returns; the process ends here should a replacement return.
void PosixHost::exitProcess(int status) {
  systemCalls.exit(status);
  std::_Exit(status);
}

#include "host/posix/PosixProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "format/Cp437.h"
#include "host/posix/EndingSignals.h"
#include "host/posix/PosixFiles.h"
#include "host/posix/PosixTerminal.h"
#include "host/posix/SystemCalls.h"

namespace {

constexpr size_t MaxCommandTail = 126;

// Signals the run ignores. The keyboard's signals: with the terminal in the
// run's mode they cannot come from it, and with standard input redirected, or
// once the terminal is given back, they must not end the run either. The file
// size limit's signal: a write past the limit then fails with EFBIG, which the
// file services report as a short count ("Disk full"), instead of the signal
// killing the process.
bool isNeutralised(int signal) {
  return signal == SIGINT || signal == SIGQUIT || signal == SIGTSTP || signal == SIGXFSZ;
}

// A continue after a stop (SIGSTOP, or the shell's job control): the handler
// only notes it; the terminal is taken back in the main flow.
extern "C" void noteContinue(int) { noteContinued(); }

// A hang-up: the terminal has gone. The handler only notes it; the run ends
// where it next waits for a key, as at the end of redirected input.
extern "C" void noteHangUpSignal(int) { noteHangUp(); }

// The terminal to give back when a signal ends the run; set while the
// signals are the run's.
PosixTerminalState* volatile terminalOfRun = nullptr;

// Every other signal whose default action ends the process: the terminal is
// given back first, then the process ends the way the signal would have ended
// it. Its files the system closes as it ends.
extern "C" void endOnSignal(int signal) {
  PosixTerminalState* terminal = terminalOfRun;
  // giveBackTerminal only calls async-signal-safe functions.
  if (terminal) giveBackTerminal(*terminal);
  // SA_RESETHAND has put back the default action and SA_NODEFER lets the
  // signal arrive at once, so this ends the process.
  raise(signal);
}

// The stack the handlers run on, so that a crash for want of stack (a
// runaway recursion) still gives the terminal back.
alignas(16) char signalStack[64 * 1024];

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
    // Its output buffer is left as it is: untouched pages cost a run nothing.
    : terminalState_(std::make_unique_for_overwrite<PosixTerminalState>()),
      files(terminalState_.get()),
      terminal(*terminalState_, files),
      process(argc, argv, *terminalState_) {}

PosixHost::~PosixHost() = default;

PosixProcess::PosixProcess(int argc, char** argv, PosixTerminalState& terminal)
    : process_(std::make_unique_for_overwrite<PosixProcessState>()), terminal_(&terminal) {
  openMissingStandardDescriptors();
  process_->commandTail = buildCommandTail(argc, argv);
}

// The signal handlers must not outlive the terminal state they give back.
PosixProcess::~PosixProcess() {
  giveBackSettings();
  if (!process_->signalsTakenOver) return;
  for (int signal : process_->changedSignals) sigaction(signal, &process_->savedActions[signal], nullptr);
  sigaltstack(&process_->savedStack, nullptr);
  terminalOfRun = nullptr;
  process_->signalsTakenOver = false;
}

// There is no DOS version and no fixed memory arena here: the services stand
// in for a system that passes both start-up checks.
SystemVersion PosixProcess::systemVersion() { return SystemVersion{5, 0}; }

bool PosixProcess::memoryAvailable() { return true; }

std::string PosixProcess::commandTail() { return process_->commandTail; }

namespace {

// The disposition of signal for the run, unless it was ignored at start.
struct sigaction actionOfRun(int signal) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  if (signal == SIGCONT) {
    // Without SA_RESTART: a read of the terminal that a stop in the
    // background interrupted (SIGTTIN) must not go on in the shell's line mode.
    action.sa_handler = noteContinue;
  } else if (isNeutralised(signal)) {
    action.sa_handler = SIG_IGN;
  } else if (signal == SIGHUP) {
    // Without SA_RESTART too, so that a wait under way ends at once.
    action.sa_handler = noteHangUpSignal;
  } else {
    action.sa_handler = endOnSignal;
    action.sa_flags |= SA_RESETHAND | SA_NODEFER;
  }
  return action;
}

}  // namespace

void PosixProcess::takeOverSettings() {
  if (!process_->signalsTakenOver) {
    process_->signalsTakenOver = true;
    terminalOfRun = terminal_;
    stack_t alternate{};
    alternate.ss_sp = signalStack;
    alternate.ss_size = sizeof signalStack;
    sigaltstack(&alternate, &process_->savedStack);
    // One call a signal sets the run's action and gives the one found; a
    // signal ignored at start (as under nohup) is ignored again, except
    // SIGCONT. All are blocked meanwhile, so that none that comes meets the
    // run's action before the one found is back.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    for (int signal = 1; signal < NSIG; ++signal) {
      bool handled = endsProcessByDefault(signal) || signal == SIGTSTP || signal == SIGCONT;
      if (signal == SIGKILL || signal == SIGSTOP || !handled) continue;
      struct sigaction& found = process_->savedActions[signal];
      struct sigaction action = actionOfRun(signal);
      // The C library keeps a few signals for itself; their change fails.
      if (sigaction(signal, &action, &found) != 0) continue;
      process_->changedSignals.push_back(signal);
      if (found.sa_handler == SIG_IGN && signal != SIGCONT) sigaction(signal, &found, nullptr);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  if (process_->terminalTakenOver) return;
  process_->terminalTakenOver = true;
  takeOverTerminal(*terminal_);
}

// Only the terminal: the signals stay handled as in the run until the
// process ends, so that a Ctrl-C that the given-back terminal turns into a
// SIGINT cannot end the run in its last moments.
void PosixProcess::giveBackSettings() {
  if (!process_->terminalTakenOver) return;
  process_->terminalTakenOver = false;
  giveBackTerminal(*terminal_);
}

// The table's exit never returns; the process ends here should a replacement return.
void PosixProcess::exitProcess(int status) {
  sendDrawingAtEnd(*terminal_);
  systemCalls.exit(status);
  std::_Exit(status);
}

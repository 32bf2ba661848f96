#include "support/Signals.h"

#include "support/Sanitizer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

extern "C" void noteNothing(int) {}

}  // namespace

DefaultAction defaultActionOf(int signal) {
  int ready[2];
  int go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return DefaultAction::Nothing;
  pid_t child = fork();
  if (child == 0) {
    ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char byte = 0;
    if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(1);
    _exit(0);
  }
  // The reading end stays open here too, so that the go never meets a closed pipe.
  close(ready[1]);
  char byte = 0;
  DefaultAction action = DefaultAction::Nothing;
  if (read(ready[0], &byte, 1) == 1) {
    // An ending signal has ended the child before the go reaches it, one it
    // ignores is dropped at once, and a stop keeps it from reading the go.
    kill(child, signal);
    if (write(go[1], &byte, 1) != 1) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      action = DefaultAction::Stops;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == signal) {
      action = DefaultAction::Ends;
    }
  }
  for (int fd : {ready[0], go[0], go[1]}) close(fd);
  return action;
}

std::vector<int> catchableSignals() {
  std::vector<int> signals;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction probe {};
    probe.sa_handler = noteNothing;
    sigemptyset(&probe.sa_mask);
    struct sigaction found {};
    if (sigaction(signal, &probe, &found) != 0) continue;
    sigaction(signal, &found, nullptr);
    signals.push_back(signal);
  }
  return signals;
}

bool sanitizerTakesAtStart(int signal) {
  return AddressSanitizerBuild && (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE);
}

#include "host/posix/EndingSignals.h"

bool endsProcessByDefault(int signal) {
  switch (signal) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
#ifndef __linux__
    // Discarded by default on the BSDs and macOS, unlike on Linux.
    case SIGIO:
#ifdef SIGINFO
    case SIGINFO:
#endif
#endif
      return false;
    default:
      return true;
  }
}

std::vector<int> catchableEndingSignals() {
  std::vector<int> signals;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction found {};
    // The query fails for the C library's own signals.
    if (signal == SIGKILL || !endsProcessByDefault(signal) || sigaction(signal, nullptr, &found) != 0) continue;
    signals.push_back(signal);
  }
  return signals;
}

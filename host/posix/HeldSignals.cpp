#include "host/posix/HeldSignals.h"

#include "host/posix/SystemCalls.h"

void holdSignals(HeldSignals& signals) {
  if (signals.held) return;
  sigset_t all;
  sigfillset(&all);
  // The system leaves out the signals that cannot be held.
  signals.held = systemCalls.sigprocmask(SIG_BLOCK, &all, &signals.saved) == 0;
}

void releaseSignals(HeldSignals& signals) {
  if (!signals.held) return;
  signals.held = false;
  systemCalls.sigprocmask(SIG_SETMASK, &signals.saved, nullptr);
}

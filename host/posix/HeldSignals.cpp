#include "host/posix/HeldSignals.h"

#include "host/posix/SystemCalls.h"

#include <cstring>

void holdSignals(HeldSignals& signals) {
  if (signals.held) return;
  // Every bit, not sigfillset, which leaves out the C library's own signals.
  // The system leaves out the signals that cannot be held.
  sigset_t all;
  memset(&all, 0xff, sizeof all);
  signals.held = systemCalls.sigprocmask(SIG_BLOCK, &all, &signals.saved) == 0;
}

void releaseSignals(HeldSignals& signals) {
  if (!signals.held) return;
  signals.held = false;
  systemCalls.sigprocmask(SIG_SETMASK, &signals.saved, nullptr);
}

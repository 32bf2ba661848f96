// Holds back the signals that would end the run while a few calls that must
// not be cut apart are made (a temporary file's creation and removal, a file
// set aside and its replacement's creation), so that a signal is delivered
// only once those calls are over. On Windows the handlers of Ctrl-C and the
// console's other control events run on a thread of their own, at any moment:
// they hold the same lock, and so wait for the calls held to be over.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "host/posix/HeldSignals.h"
#endif

#ifdef _WIN32
inline SRWLOCK& heldSignalsLock() {
  static SRWLOCK lock = SRWLOCK_INIT;
  return lock;
}
#endif

class SignalsHeld {
 public:
#ifdef _WIN32
  SignalsHeld() { AcquireSRWLockExclusive(&heldSignalsLock()); }
  ~SignalsHeld() { ReleaseSRWLockExclusive(&heldSignalsLock()); }
#else
  SignalsHeld() { holdSignals(held_); }
  ~SignalsHeld() { releaseSignals(held_); }
#endif
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
#ifndef _WIN32
  HeldSignals held_;
#endif
};

// Holding back signals while a few calls that must not be cut apart are made
// (a file set aside and its replacement's creation, a temporary file's
// creation and removal): every signal that can be held waits, whatever its
// handling, and arrives once they are over, when the files are in a state that
// is whole. A signal the calls themselves raise (a fault) still ends the
// process at once. The mask is the calling thread's: the programs make these
// calls while no other thread of theirs runs.
#pragma once

#include <signal.h>

struct HeldSignals {
  bool held = false;
  sigset_t saved;  // the mask to give back
};

// Holds every signal that can be held; nothing when they are held already.
void holdSignals(HeldSignals& signals);
// Gives back the mask found by holdSignals; nothing when nothing is held.
void releaseSignals(HeldSignals& signals);

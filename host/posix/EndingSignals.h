// Which signals end a process when it leaves them at their default action.
#pragma once

#include <signal.h>

#include <vector>

// True when the default action of signal is to end the process, with or
// without a core file. The system names the few whose default is to ignore
// them, to stop or to continue; every other signal, the real-time ones and
// any this code does not know of included, ends the process.
bool endsProcessByDefault(int signal);

// The signals that end the process by default and that a handler can be
// installed for: SIGKILL and those the C library keeps for itself are not.
std::vector<int> catchableEndingSignals();

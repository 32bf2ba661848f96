// The top of the runtime: one run of the program, from its start to its end.
// Everything a run changes is kept in its Run, handed the host's services at
// its making, so that runs made one after another in one process share
// nothing. The runtime's operations act on the run under way: the one
// started last, until it is destroyed.
#pragma once

#include "host/Host.h"
#include "runtime/ChannelState.h"
#include "runtime/ConsoleState.h"
#include "runtime/Raise.h"

struct Run {
  explicit Run(Host services) : host(services) {}
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Host host;
  RunTimeError errorCode = 0;  // of the error ending the run, 0 otherwise
  CallSite failureSite;
  SystemVersion systemVersion;
  bool settingsTakenOver = false;
  ChannelState channels;
  ConsoleState console;
};

// The run under way; set by startProgram. Read on nearly every operation,
// so it is reached without a call.
extern Run* runUnderWay;
inline Run& currentRun() { return *runUnderWay; }

// Makes run the run under way and starts it: the system's checks, the
// settings taken over, the console set up.
void startProgram(Run& run);
// Closes the channels, gives the settings back and leaves through the host's exit.
[[noreturn]] void endProgram();

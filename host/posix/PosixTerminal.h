// The console on POSIX: standard output drawn on a terminal, keys read from it.
#pragma once

#include <termios.h>

#include "host/posix/PosixHost.h"

struct PosixHost::TerminalState {
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  bool modesSaved = false;
  termios savedModes{};
};

// Puts the terminal into the mode of the run and gives back the one found.
void takeOverTerminal(PosixHost::TerminalState& terminal);
void giveBackTerminal(PosixHost::TerminalState& terminal);

// The console on POSIX: standard output drawn on a terminal, keys read from it.
#pragma once

#include <termios.h>

#include <string>

#include "host/posix/PosixHost.h"

struct PosixHost::TerminalState {
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  // The modes found on the terminal, while the run has changed them.
  bool modesSaved = false;
  int modesDescriptor = -1;
  termios savedModes{};
  // Bytes read from the keyboard that are not yet decoded into keys.
  std::string keyBytes;
  // A cursor report asked for at start-up that has not arrived yet.
  bool reportExpected = false;
  // Drawing has set the terminal's colours to the display's attribute.
  bool attributeSet = false;
  // Drawing of one print operation, sent with the cursor's placing that ends it.
  std::string drawing;
};

// Puts the terminal into the mode of the run and gives back the one found.
// Giving back only calls tcsetattr, so that a signal handler may do it.
void takeOverTerminal(PosixHost::TerminalState& terminal);
void giveBackTerminal(PosixHost::TerminalState& terminal);

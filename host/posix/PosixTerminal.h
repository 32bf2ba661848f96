// The console on POSIX: standard output drawn on a terminal, keys read from it.
#pragma once

#include <termios.h>

#include <chrono>
#include <string>

#include "host/posix/PosixHost.h"
#include "host/posix/TerminalCharacterSet.h"

struct PosixHost::TerminalState {
  bool inputIsTerminal = false;
  // Standard output is a terminal that the run draws on.
  bool outputIsTerminal = false;
  // Standard output is a terminal whose type cannot place the cursor
  // (TERM=dumb...): texts go to it as to a file, without a control sequence.
  bool outputIsLineTerminal = false;
  // Whether the terminal type can place the cursor, once looked up.
  bool typeLooked = false;
  bool typeAddressesCursor = true;
  // The modes found on the terminal, while the run has changed them.
  bool modesSaved = false;
  int modesDescriptor = -1;
  termios savedModes{};
  // The run's modes for the keyboard's terminal, and whether they are in
  // force: a stop hands the terminal to the shell, which sets its own.
  termios runModes{};
  bool runModesInForce = false;
  // Continued after a stop, or started in the background: the terminal is
  // taken back once the run is in its foreground.
  bool takeBackPending = false;
  // Taken back after a stop; resumedAfterStop() tells it once.
  bool resumed = false;
  // Where bracketed paste is switched on and off (the keyboard's terminal),
  // and whether it is on.
  int pasteDescriptor = -1;
  bool pasteSwitchedOn = false;
  // Bytes read from the keyboard that are not yet decoded into keys, and
  // when the last of them came.
  std::string keyBytes;
  std::chrono::steady_clock::time_point keyBytesHeard{};
  // Inside a sequence too long to be a key: its bytes are dropped up to its end.
  bool inLongSequence = false;
  // Inside a paste: its bytes are dropped up to its end marker, or once none
  // came for a while.
  bool inPaste = false;
  std::chrono::steady_clock::time_point pasteHeard{};
  // A cursor report asked for at start-up that has not arrived yet.
  bool reportExpected = false;
  // Drawing has set the terminal's colours to the display's attribute.
  bool attributeSet = false;
  // Drawing of one print operation, sent with the cursor's placing that ends it.
  std::string drawing;
  // The locale's character set, once looked up at the first glyph or key
  // beyond ASCII (which is itself in every set); the bytes of each glyph in
  // it; the keyboard's characters in it, turned into UTF-8 (the converter
  // stays open until the process ends).
  bool characterSetKnown = false;
  std::string characterSet;
  bool glyphsChosen = false;
  GlyphBytes glyphs;
  bool keyCharactersOpen = false;
  KeyCharacters keyCharacters;
};

// Puts the terminal into the mode of the run, with bracketed paste, and gives
// back the one found. Giving back only calls async-signal-safe functions
// (tcgetpgrp, getpgrp, write, tcsetattr), so that a signal handler may do it.
void takeOverTerminal(PosixHost::TerminalState& terminal);
void giveBackTerminal(PosixHost::TerminalState& terminal);

// The SIGCONT handler's whole work: it notes the continue, and the main flow
// takes the terminal back at its next print or key poll.
void noteContinued();
// The SIGHUP handler's whole work: the next wait for a key finds the terminal gone.
void noteHangUp();

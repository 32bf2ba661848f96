// The console on POSIX: standard output drawn on a terminal, keys read from it.
#pragma once

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host/posix/PosixHost.h"
#include "host/posix/TerminalCharacterSet.h"

struct PosixTerminalState {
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
  bool pasteIsString = false;  // the paste under way is a string the terminal sent, which ends as one
  std::chrono::steady_clock::time_point pasteHeard{};
  // A cursor report asked for at start-up that has not arrived yet.
  bool reportExpected = false;
  // Drawing has set the terminal's colours to the display's attribute.
  bool attributeSet = false;
  // Where the terminal's cursor is after what was drawn, 0 when not known; a
  // column past the width is the row's end, where the next glyph wraps.
  int cursorRow = 0;
  int cursorColumn = 0;
  // The screen's width as the display mode found it.
  int width = 0;
  // Where the run placed the cursor last, which the screen shows it at.
  int placedRow = 0;
  int placedColumn = 0;
  // The scroll region set for scrolling, 0 when none: it stays set while
  // drawing gathers, and is reset, with the cursor placed again, before the
  // screen is shown. settle holds those bytes while a region is set.
  int regionFirst = 0;
  int regionLast = 0;
  char settle[48];
  volatile sig_atomic_t settleLength = 0;
  int settleRow = 0;  // the placed cursor that settle holds, while it holds one
  int settleColumn = 0;
  // The locale's character set, once looked up at the first glyph or key
  // beyond ASCII (which is itself in every set); the bytes of each glyph in
  // it; the keyboard's characters in it, turned into UTF-8 (the converter
  // stays open until the process ends).
  bool characterSetKnown = false;
  std::string characterSet;
  std::unique_ptr<const GlyphBytes> glyphs;
  bool keyCharactersOpen = false;
  KeyCharacters keyCharacters;
  // What is drawn or written and not yet sent: it goes out in one write at the next
  // moment a person can see the screen (a wait for a key, the end of the
  // run), or once the oldest of it waited PendingMilliseconds. A plain array
  // and a length that counts only whole sequences, so that a signal handler
  // can send it. Last, so that the rest of the state shares its first page:
  // a run touches only the part of the array that it fills.
  volatile sig_atomic_t pendingLength = 0;
  int64_t pendingSince = 0;  // milliseconds of a coarse clock
  static constexpr size_t PendingCapacity = 16384;
  char pending[PendingCapacity];
};

// Puts the terminal into the mode of the run, with bracketed paste, and gives
// back the one found. Giving back only calls async-signal-safe functions
// (tcgetpgrp, getpgrp, write, tcsetattr), so that a signal handler may do it.
void takeOverTerminal(PosixTerminalState& terminal);
void giveBackTerminal(PosixTerminalState& terminal);

// Sends what is drawn and not yet sent. Async-signal-safe; each byte is sent
// at most once, also when a signal handler sends meanwhile.
void sendPendingDrawing(PosixTerminalState& terminal);
// Sends it and what resets the scroll region, for the end of the run. Async-signal-safe.
void sendDrawingAtEnd(PosixTerminalState& terminal);
// Sends it when its oldest byte has waited long enough: for the calls a long
// copy makes, so that the screen follows the run while nothing is drawn.
void sendPendingDrawingIfDue(PosixTerminalState& terminal);

// The SIGCONT handler's whole work: it notes the continue, and the main flow
// takes the terminal back at its next print or key poll.
void noteContinued();
// The SIGHUP handler's whole work: the next wait for a key finds the terminal gone.
void noteHangUp();

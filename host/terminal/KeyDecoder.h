// Turns the bytes a terminal sends for its keys into the keys of the PC
// keyboard: a character code and a scan code, with the character code 0 for
// the extended keys (function keys, arrows, Alt with a key...).
#pragma once

#include <cstddef>
#include <string_view>

#include "host/Host.h"

enum class TerminalInputKind : uint8_t {
  Key,           // a key of the PC keyboard
  Discarded,     // bytes that stand for no PC key, or a character code page 437 lacks
  Report,        // a report the terminal makes of itself: the mouse, the focus
  CursorReport,  // the terminal's answer to a cursor position query
  PasteStart,    // the marker that starts a bracketed paste
  StringStart,   // the start of a string the terminal sends (OSC, DCS, APC, PM, SOS): drop it to its end (stringRest)
  LongSequence,  // the start of a sequence longer than any key's: drop it to its end (sequenceRest)
  Incomplete,    // the start of a sequence that goes on, or an Escape that may: wait for more bytes
};

struct TerminalInput {
  TerminalInputKind kind = TerminalInputKind::Incomplete;
  size_t length = 0;  // bytes taken from the front of the input
  KeyStroke key{};
  int row = 0;  // of a cursor report, from 1
  int column = 0;
};

// Decodes the first key of bytes, which must not be empty. A sequence that
// has begun is Incomplete until its last byte is there, however long that
// takes, and is then one answer. Only an Escape (or two) at the end of the
// bytes is open to time: it may be a key or the start of a sequence, and is
// taken as the key once escapeWaitOver says that nothing followed in time.
// So is an Escape with the byte that starts a string (Alt with ] P _ ^ X):
// with more bytes behind it, it is a string.
// A cursor report and Shift-F3 can share their bytes; reportExpected says
// which one to take.
TerminalInput decodeTerminalInput(std::string_view bytes, bool escapeWaitOver, bool reportExpected);

// The front of bytes that is dropped: up to and with an end (ended), else
// all of them, or all but a tail that may be the start of the end.
struct SkippedBytes {
  size_t length = 0;
  bool ended = false;
};

// The bytes of a paste under way, up to its end marker.
SkippedBytes pastedBytes(std::string_view bytes);
// The rest of a LongSequence, up to its final byte.
SkippedBytes sequenceRest(std::string_view bytes);
// The rest of a string after its StringStart, up to its terminator: BEL,
// ESC \ or its 8-bit form, or CAN or SUB, which cancel it.
SkippedBytes stringRest(std::string_view bytes);

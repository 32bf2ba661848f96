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
  CursorReport,  // the terminal's answer to a cursor position query
  PasteStart,    // the marker that starts a bracketed paste
  Incomplete,    // the start of a sequence that may go on: wait for more bytes
};

struct TerminalInput {
  TerminalInputKind kind = TerminalInputKind::Incomplete;
  size_t length = 0;  // bytes taken from the front of the input
  KeyStroke key{};
  int row = 0;  // of a cursor report, from 1
  int column = 0;
};

// Decodes the first key of bytes, which must not be empty. With complete set
// no more bytes are coming soon, so a sequence cut short is taken as it stands
// and Incomplete is never the answer. A cursor report and Shift-F3 can share
// their bytes; reportExpected says which one to take.
TerminalInput decodeTerminalInput(std::string_view bytes, bool complete, bool reportExpected);

// The front of the bytes of a paste under way that belongs to it: up to and
// with its end marker when that is there (ended), else all but a tail that
// may be the start of the marker.
struct PastedBytes {
  size_t length = 0;
  bool ended = false;
};

PastedBytes pastedBytes(std::string_view bytes);

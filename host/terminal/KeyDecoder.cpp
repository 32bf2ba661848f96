#include "host/terminal/KeyDecoder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "format/Cp437.h"

namespace {

constexpr uint8_t Escape = 0x1B;

// The terminal puts pasted text between these, once the program asks it to.
constexpr std::string_view PasteEndMarker = "\x1b[201~";
constexpr int PasteStartNumber = 200;

// No key's sequence is this long; a longer one is dropped up to its end
// without being held whole.
constexpr size_t LongestSequence = 32;

// Scan codes of the US layout for the characters below 128 (0: no key).
uint8_t characterScanCode(uint8_t c) {
  constexpr std::string_view Rows[] = {
      // Each string lists the characters of one scan code range, unshifted then shifted.
      "1234567890-=", "!@#$%^&*()_+", "qwertyuiop[]", "QWERTYUIOP{}", "asdfghjkl;'`", "ASDFGHJKL:\"~",
      "\\zxcvbnm,./", "|ZXCVBNM<>?",
  };
  constexpr uint8_t First[] = {0x02, 0x02, 0x10, 0x10, 0x1E, 0x1E, 0x2B, 0x2B};
  for (size_t row = 0; row < std::size(Rows); ++row) {
    size_t at = Rows[row].find(static_cast<char>(c));
    if (at != std::string_view::npos) return static_cast<uint8_t>(First[row] + at);
  }
  switch (c) {
    case ' ': return 0x39;
    case 0: return 0x03;  // Ctrl-2
    case 8: return 0x0E;
    case 9: return 0x0F;
    case 10:
    case 13: return 0x1C;
    case 27: return 0x01;
    case 28: return 0x2B;
    case 29: return 0x1B;
    case 30: return 0x07;
    case 31: return 0x0C;
    default: break;
  }
  if (c >= 1 && c <= 26) return characterScanCode(static_cast<uint8_t>('a' + c - 1));
  return 0;
}

// The keys that have extended codes, with their scan codes plain and with
// Shift, Ctrl and Alt. Shift leaves the cursor keys as they are.
enum NamedKey : uint8_t {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete, Middle,
  NamedKeyCount,
};

struct ScanCodes {
  uint8_t plain, shift, ctrl, alt;
};

constexpr ScanCodes NamedScanCodes[NamedKeyCount] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D}, {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
    {0x48, 0x48, 0x8D, 0x98}, {0x50, 0x50, 0x91, 0xA0}, {0x4B, 0x4B, 0x73, 0x9B}, {0x4D, 0x4D, 0x74, 0x9D},
    {0x47, 0x47, 0x77, 0x97}, {0x4F, 0x4F, 0x75, 0x9F}, {0x49, 0x49, 0x84, 0x99}, {0x51, 0x51, 0x76, 0xA1},
    {0x52, 0x52, 0x92, 0xA2}, {0x53, 0x53, 0x93, 0xA3}, {0x4C, 0x4C, 0x8F, 0x4C},
};

// Modifiers as the xterm parameter has them, less one: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta.
constexpr int ShiftBit = 1;
constexpr int AltBits = 2 | 8;
constexpr int CtrlBit = 4;

TerminalInput key(size_t length, uint8_t character, uint8_t scanCode) {
  return TerminalInput{TerminalInputKind::Key, length, KeyStroke{character, scanCode}};
}

TerminalInput discarded(size_t length) { return TerminalInput{TerminalInputKind::Discarded, length}; }

TerminalInput incomplete() { return TerminalInput{}; }

// The PC's answer: Alt before Ctrl before Shift.
TerminalInput namedKey(size_t length, NamedKey name, int modifiers) {
  const ScanCodes& codes = NamedScanCodes[name];
  uint8_t scanCode = (modifiers & AltBits)    ? codes.alt
                     : (modifiers & CtrlBit)  ? codes.ctrl
                     : (modifiers & ShiftBit) ? codes.shift
                                              : codes.plain;
  return key(length, 0, scanCode);
}

// The keys of ESC [ n ~. The linux console and rxvt send Shift-F3 to Shift-F10
// as 25 to 34 (their Shift-F1 and Shift-F2 are F11 and F12).
bool tildeKey(int number, NamedKey& name, int& modifiers) {
  static constexpr struct {
    int number;
    NamedKey name;
    int modifiers;
  } Keys[] = {
      {1, Home, 0},     {2, Insert, 0},   {3, Delete, 0},   {4, End, 0},          {5, PageUp, 0},
      {6, PageDown, 0}, {7, Home, 0},     {8, End, 0},      {11, F1, 0},          {12, F2, 0},
      {13, F3, 0},      {14, F4, 0},      {15, F5, 0},      {17, F6, 0},          {18, F7, 0},
      {19, F8, 0},      {20, F9, 0},      {21, F10, 0},     {23, F11, 0},         {24, F12, 0},
      {25, F3, ShiftBit}, {26, F4, ShiftBit}, {28, F5, ShiftBit}, {29, F6, ShiftBit}, {31, F7, ShiftBit},
      {32, F8, ShiftBit}, {33, F9, ShiftBit}, {34, F10, ShiftBit},
  };
  for (const auto& entry : Keys) {
    if (entry.number == number) {
      name = entry.name;
      modifiers |= entry.modifiers;
      return true;
    }
  }
  return false;
}

bool letterKey(uint8_t final, NamedKey& name) {
  switch (final) {
    case 'A': name = Up; return true;
    case 'B': name = Down; return true;
    case 'C': name = Right; return true;
    case 'D': name = Left; return true;
    case 'H': name = Home; return true;
    case 'F': name = End; return true;
    case 'E':
    case 'G': name = Middle; return true;
    case 'P': name = F1; return true;
    case 'Q': name = F2; return true;
    case 'R': name = F3; return true;
    case 'S': name = F4; return true;
    default: return false;
  }
}

// The xterm modifier parameter (2 to 16) as bits; 0 when absent.
int modifierBits(const std::vector<int>& parameters, size_t index) {
  if (parameters.size() <= index || parameters[index] < 2) return 0;
  return parameters[index] - 1;
}

// The last byte of a sequence; any byte outside 0x20 to 0x7E ends a sequence
// without being part of it (a terminal never sends one inside).
bool isFinalByte(uint8_t c) { return c >= 0x40 && c <= 0x7E; }
bool canGoOnSequence(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// The end of a mouse report's three bytes after ESC [ M, or 0 while they are
// not all there. In the UTF-8 form (mode 1005) a value past 95 takes two bytes,
// so a lead byte followed by a continuation byte counts as one; the plain form
// sends any byte, also a control byte.
size_t mouseReportEnd(std::string_view bytes, size_t at) {
  for (int value = 0; value < 3; ++value) {
    if (at >= bytes.size()) return 0;
    uint8_t lead = static_cast<uint8_t>(bytes[at++]);
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (at >= bytes.size()) return 0;
      if ((static_cast<uint8_t>(bytes[at]) & 0xC0) == 0x80) ++at;
    }
  }
  return at;
}

TerminalInput report(size_t length) { return TerminalInput{TerminalInputKind::Report, length}; }

// ESC [ parameters final. The linux console's F1 to F5 are ESC [ [ A to E.
TerminalInput controlSequence(std::string_view bytes, bool reportExpected) {
  if (bytes.size() < 3) return incomplete();
  if (bytes[2] == '[') {
    if (bytes.size() < 4) return incomplete();
    uint8_t letter = static_cast<uint8_t>(bytes[3]);
    if (!canGoOnSequence(letter)) return discarded(3);
    if (letter >= 'A' && letter <= 'E') return namedKey(4, static_cast<NamedKey>(F1 + (letter - 'A')), 0);
    return discarded(4);
  }
  std::vector<int> parameters;
  bool privateMarker = false;
  size_t at = 2;
  for (; at < bytes.size() && at < LongestSequence; ++at) {
    uint8_t c = static_cast<uint8_t>(bytes[at]);
    if (c >= '0' && c <= '9') {
      if (parameters.empty()) parameters.push_back(0);
      if (parameters.back() < 10000) parameters.back() = parameters.back() * 10 + (c - '0');
    } else if (c == ';') {
      if (parameters.empty()) parameters.push_back(0);
      parameters.push_back(0);
    } else if (c >= 0x3A && c <= 0x3F) {
      privateMarker = true;
    } else if (c == '$' && !parameters.empty()) {
      break;  // rxvt's Shift form of ESC [ n ~
    } else if (c >= 0x20 && c <= 0x2F) {
      privateMarker = true;
    } else {
      break;
    }
  }
  if (at == LongestSequence) return TerminalInput{TerminalInputKind::LongSequence, at};
  if (at == bytes.size()) return incomplete();
  uint8_t final = static_cast<uint8_t>(bytes[at]);
  size_t length = at + 1;
  if (final != '$' && !isFinalByte(final)) return discarded(at);

  // Mouse reports: the plain and UTF-8 forms, then SGR (ESC [ < ...) and
  // urxvt's (three parameters); and focus reports.
  if (final == 'M' && at == 2) {
    size_t end = mouseReportEnd(bytes, length);
    return end == 0 ? incomplete() : report(end);
  }
  if (((final == 'M' || final == 'm') && bytes[2] == '<') || (final == 'M' && parameters.size() == 3 && !privateMarker) ||
      ((final == 'I' || final == 'O') && at == 2)) {
    return report(length);
  }
  if (privateMarker) return discarded(length);

  if (final == 'R' && reportExpected && parameters.size() == 2) {
    TerminalInput answer{TerminalInputKind::CursorReport, length};
    answer.row = parameters[0];
    answer.column = parameters[1];
    return answer;
  }
  if (final == '~' && parameters.size() == 1 && parameters[0] == PasteStartNumber) {
    return TerminalInput{TerminalInputKind::PasteStart, length};
  }
  NamedKey name;
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    int modifiers = modifierBits(parameters, 1);
    if (final == '^' || final == '@') modifiers |= CtrlBit;
    if (final == '$' || final == '@') modifiers |= ShiftBit;
    if (parameters.empty() || !tildeKey(parameters[0], name, modifiers)) return discarded(length);
    return namedKey(length, name, modifiers);
  }
  if (final == 'Z') return key(length, 0, 0x0F);  // Shift-Tab
  if (final >= 'a' && final <= 'd') {
    return namedKey(length, static_cast<NamedKey>(Up + (final - 'a')), ShiftBit);  // rxvt's Shift with an arrow
  }
  // Modified, these come as ESC [ 1 ; m final.
  bool plainOrModified = parameters.empty() || (parameters.size() == 2 && parameters[0] == 1);
  if (letterKey(final, name) && plainOrModified) return namedKey(length, name, modifierBits(parameters, 1));
  return discarded(length);
}

// ESC O final, with an optional modifier digit in between (older xterm).
TerminalInput singleShift(std::string_view bytes) {
  size_t at = 2;
  int modifiers = 0;
  if (at < bytes.size() && bytes[at] >= '2' && bytes[at] <= '9') {
    modifiers = bytes[at] - '1';
    ++at;
  }
  if (at == bytes.size()) return incomplete();
  uint8_t final = static_cast<uint8_t>(bytes[at]);
  size_t length = at + 1;
  if (!canGoOnSequence(final)) return discarded(at);
  NamedKey name;
  if (letterKey(final, name)) return namedKey(length, name, modifiers);
  if (final >= 'a' && final <= 'd') {
    return namedKey(length, static_cast<NamedKey>(Up + (final - 'a')), CtrlBit);  // rxvt's Ctrl with an arrow
  }
  // The keypad in application mode.
  if (final == 'M') return key(length, 13, 0x1C);
  static constexpr std::string_view KeypadFinals = "jklmnopqrstuvwxyX";
  static constexpr std::string_view KeypadCharacters = "*+,-./0123456789=";
  size_t keypad = KeypadFinals.find(static_cast<char>(final));
  if (keypad != std::string_view::npos) {
    uint8_t c = static_cast<uint8_t>(KeypadCharacters[keypad]);
    return key(length, c, characterScanCode(c));
  }
  return discarded(length);
}

// A character of code page 437 from UTF-8 bytes. Its continuation bytes are
// waited for; any other byte ends it.
TerminalInput utf8Character(std::string_view bytes) {
  uint8_t lead = static_cast<uint8_t>(bytes[0]);
  if (lead < 0xC2 || lead > 0xF4) return discarded(1);
  size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  size_t present = 1;
  while (present < needed && present < bytes.size() && (static_cast<uint8_t>(bytes[present]) & 0xC0) == 0x80) {
    ++present;
  }
  if (present < needed) return present == bytes.size() ? incomplete() : discarded(present);
  std::string text(bytes.substr(0, needed));
  size_t index = 0;
  char32_t character = 0;
  uint8_t byte = 0;
  if (!decodeUtf8(text, index, character)) return discarded(needed);
  if (!cp437FromUnicode(character, byte)) return discarded(needed);
  return key(needed, byte, 0);
}

// A key that does not start with an Escape.
TerminalInput characterKey(std::string_view bytes) {
  uint8_t first = static_cast<uint8_t>(bytes[0]);
  if (first == 0x7F) return key(1, 8, 0x0E);  // the terminal's Backspace
  if (first >= 0x80) return utf8Character(bytes);
  return key(1, first, characterScanCode(first));
}

// Alt with a key: the key's own answer one byte longer, with its Alt code.
TerminalInput withAlt(TerminalInput inner) {
  inner.length += 1;
  if (inner.kind != TerminalInputKind::Key) return inner;
  KeyStroke& stroke = inner.key;
  if (stroke.character == 0) {
    // Alt with an extended key: its Alt code where the key has one.
    for (const ScanCodes& codes : NamedScanCodes) {
      if (codes.plain == stroke.scanCode || codes.shift == stroke.scanCode || codes.ctrl == stroke.scanCode) {
        stroke.scanCode = codes.alt;
        return inner;
      }
    }
    return discarded(inner.length);
  }
  uint8_t c = stroke.character;
  if (c == 8 || c == 9 || c == 13 || (c >= 0x20 && c < 0x7F)) {
    uint8_t scanCode = characterScanCode(c);
    if (c == 9) scanCode = 0xA5;
    if (scanCode >= 0x02 && scanCode <= 0x0D) scanCode = static_cast<uint8_t>(scanCode + 0x76);  // the top row
    return key(inner.length, 0, scanCode);
  }
  return discarded(inner.length);
}

// ESC [ or ESC O and the rest of the sequence.
TerminalInput sequence(std::string_view bytes, bool reportExpected) {
  return bytes[1] == '[' ? controlSequence(bytes, reportExpected) : singleShift(bytes);
}

bool startsSequence(std::string_view bytes) { return bytes.size() > 1 && (bytes[1] == '[' || bytes[1] == 'O'); }

// The second byte of ESC ] (OSC), ESC P (DCS), ESC _ (APC), ESC ^ (PM) and
// ESC X (SOS), the strings a terminal sends in reply to a query, to the run
// or to a program before it; and the 8-bit forms of these, in UTF-8.
bool startsString(char second) { return std::string_view("]P_^X").find(second) != std::string_view::npos; }
bool isEightBitStringStart(std::string_view bytes) {
  return bytes.size() > 1 && static_cast<uint8_t>(bytes[0]) == 0xC2 &&
         std::string_view("\x9d\x90\x9f\x9e\x98").find(bytes[1]) != std::string_view::npos;
}

}  // namespace

TerminalInput decodeTerminalInput(std::string_view bytes, bool escapeWaitOver, bool reportExpected) {
  // The 8-bit forms of ESC [ and ESC O, in UTF-8 two bytes as well.
  if (bytes.starts_with("\xc2\x9b")) return controlSequence(bytes, reportExpected);
  if (bytes.starts_with("\xc2\x8f")) return singleShift(bytes);
  if (isEightBitStringStart(bytes)) return TerminalInput{TerminalInputKind::StringStart, 2};
  if (static_cast<uint8_t>(bytes[0]) != Escape) return characterKey(bytes);
  // An Escape alone may be the Escape key or the start of a sequence whose
  // next byte has not come yet.
  if (bytes.size() == 1) return escapeWaitOver ? key(1, Escape, 0x01) : incomplete();
  if (startsSequence(bytes)) return sequence(bytes, reportExpected);
  std::string_view rest = bytes.substr(1);
  if (startsString(rest[0])) {
    // A reply comes whole at once; a typed Alt key has nothing behind it.
    if (bytes.size() > 2) return TerminalInput{TerminalInputKind::StringStart, 2};
    return escapeWaitOver ? withAlt(characterKey(rest)) : incomplete();
  }
  if (static_cast<uint8_t>(rest[0]) != Escape) return withAlt(characterKey(rest));
  // Two Escapes: Alt with Escape, or Alt with the sequence that the second one starts.
  if (rest.size() == 1) return escapeWaitOver ? key(2, 0, 0x01) : incomplete();
  if (!startsSequence(rest)) return key(2, 0, 0x01);
  TerminalInput inner = sequence(rest, reportExpected);
  switch (inner.kind) {
    case TerminalInputKind::Incomplete: return inner;
    // The terminal's answer behind an Escape: the Escape was typed before it came.
    case TerminalInputKind::CursorReport: return key(1, Escape, 0x01);
    // An Escape typed just before a paste goes with its marker, so that the
    // pasted bytes still count as pasted.
    case TerminalInputKind::PasteStart: inner.length += 1; return inner;
    default: return withAlt(inner);
  }
}

SkippedBytes sequenceRest(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size(); ++at) {
    uint8_t c = static_cast<uint8_t>(bytes[at]);
    if (isFinalByte(c)) return SkippedBytes{at + 1, true};
    if (!canGoOnSequence(c)) return SkippedBytes{at, true};
  }
  return SkippedBytes{bytes.size(), false};
}

SkippedBytes stringRest(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size(); ++at) {
    uint8_t c = static_cast<uint8_t>(bytes[at]);
    if (c == 0x07 || c == 0x18 || c == 0x1A) return SkippedBytes{at + 1, true};
    if (c != Escape && c != 0xC2) continue;
    // ESC \ or C2 9C ends it; held back while only its first byte is there.
    if (at + 1 == bytes.size()) return SkippedBytes{at, false};
    uint8_t next = static_cast<uint8_t>(bytes[at + 1]);
    if ((c == Escape && next == '\\') || (c == 0xC2 && next == 0x9C)) return SkippedBytes{at + 2, true};
    // Another sequence begins: the string ended without its terminator.
    if (c == Escape) return SkippedBytes{at, true};
  }
  return SkippedBytes{bytes.size(), false};
}

SkippedBytes pastedBytes(std::string_view bytes) {
  size_t end = bytes.find(PasteEndMarker);
  if (end != std::string_view::npos) return SkippedBytes{end + PasteEndMarker.size(), true};
  size_t kept = std::min(bytes.size(), PasteEndMarker.size() - 1);
  while (kept > 0 && !PasteEndMarker.starts_with(bytes.substr(bytes.size() - kept))) --kept;
  return SkippedBytes{bytes.size() - kept, false};
}

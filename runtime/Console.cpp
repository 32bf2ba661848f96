#include "runtime/Console.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "format/DosNames.h"
#include "host/Host.h"
#include "runtime/Run.h"
#include "runtime/Channels.h"

namespace {

ConsoleState& console() { return currentRun().console; }
HostConsole& hostConsole() { return currentRun().host.console; }


constexpr uint8_t DisplayAttribute = 7;

int lastOutputRow() { return console().rows - 1; }

bool isControlByte(uint8_t byte) { return byte == 0 || (byte >= 9 && byte <= 13); }

// The first byte from at on that does more than move the column, count when
// none does. Eight bytes at a time are passed over while none is below 14:
// a word has a byte below n exactly when (word - n per byte) & ~word has a
// top bit set.
int32_t nextControlByte(const uint8_t* bytes, int32_t at, int32_t count) {
  constexpr uint64_t Ones = 0x0101010101010101ull;
  constexpr uint64_t Tops = 0x8080808080808080ull;
  for (; at + 8 <= count; at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    if (((word - 14 * Ones) & ~word & Tops) != 0) break;
  }
  while (at < count && !isControlByte(bytes[at])) ++at;
  return at;
}

// Collects the bytes of one print operation for a redirected output, so that
// they leave in one write when the operation ends.
class RedirectedOutput {
 public:
  RedirectedOutput() { bytes_.clear(); }

  void put(uint8_t byte) {
    if (byte == 0) return;
    if (byte == 10 || byte == 13) {
      bytes_ += "\r\n";
      console().outputColumn = 1;
      return;
    }
    bytes_.push_back(static_cast<char>(byte));
    if (byte == 9) {
      console().outputColumn += 8 - (console().outputColumn - 1) % 8;
    } else if (byte == 11 || byte == 12) {
      console().outputColumn = 1;
    } else {
      ++console().outputColumn;
    }
  }

  // Bytes that only move the column on are taken a run at a time.
  void putAll(const Text& text) {
    const uint8_t* bytes = text.data();
    int32_t count = text.length();
    for (int32_t i = 0; i < count;) {
      int32_t start = i;
      i = nextControlByte(bytes, i, count);
      bytes_.append(reinterpret_cast<const char*>(bytes + start), static_cast<size_t>(i - start));
      console().outputColumn += i - start;
      if (i < count) put(bytes[i++]);
    }
  }

  ~RedirectedOutput() {
    if (!bytes_.empty()) hostConsole().writeOutput(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
  }

 private:
  std::string& bytes_ = console().redirectedBytes;
};

// Draws bytes onto the display, gathering glyphs of one row into one call.
class DisplayOutput {
 public:
  DisplayOutput() {
    if (console().scrollFirst) {
      console().scrollFirst = false;
      hostConsole().scrollUp(1, lastOutputRow());
    }
  }

  void put(uint8_t byte) {
    switch (byte) {
      case 7:
        flush();
        hostConsole().beep();
        return;
      case 9:
        // Blanks run on into the next row up to its column 9 where the width is
        // no multiple of 8; only a display narrower than 9 columns, where no
        // row has a column 9, stops them at the row's end.
        do glyph(' ');
        while ((console().column - 1) % 8 != 0 && (console().width >= 9 || console().column <= console().width));
        return;
      case 10:
      case 13:
        newLine();
        return;
      case 11:
        moveTo(1, 1);
        return;
      case 12:
        flush();
        hostConsole().clearRows(1, lastOutputRow());
        moveTo(1, 1);
        return;
      case 28:
        if (console().column >= console().width) {
          if (console().row < lastOutputRow()) moveTo(console().row + 1, 1);
        } else {
          moveTo(console().row, console().column + 1);
        }
        return;
      case 29:
        if (console().column > 1) {
          moveTo(console().row, std::min(console().column, console().width + 1) - 1);
        } else if (console().row > 1) {
          moveTo(console().row - 1, console().width);
        }
        return;
      case 30:
        if (console().row > 1) moveTo(console().row - 1, console().column);
        return;
      case 31:
        if (console().row < lastOutputRow()) moveTo(console().row + 1, console().column);
        return;
      default:
        glyph(byte);
        return;
    }
  }

  // Carriage return and line feed taken apart, as the direct console output has them.
  void carriageReturn() { moveTo(console().row, 1); }
  void lineFeed() {
    int column = console().column;
    newLine();
    moveTo(console().row, column);
  }

  ~DisplayOutput() {
    flush();
    hostConsole().setCursor(console().row, std::min(console().column, console().width));
  }

 private:
  void glyph(uint8_t byte) {
    if (console().column > console().width) newLine();
    if (pending_.empty()) pendingColumn_ = console().column;
    pending_.push_back(static_cast<char>(byte));
    ++console().column;
  }

  void newLine() {
    flush();
    if (console().row >= lastOutputRow()) {
      hostConsole().scrollUp(1, lastOutputRow());
      console().row = lastOutputRow();
    } else {
      ++console().row;
    }
    console().column = 1;
  }

  void moveTo(int row, int column) {
    flush();
    console().row = row;
    console().column = column;
  }

  void flush() {
    if (pending_.empty()) return;
    hostConsole().drawGlyphs(console().row, pendingColumn_, reinterpret_cast<const uint8_t*>(pending_.data()),
                      pending_.size(), DisplayAttribute);
    pending_.clear();
  }

  std::string pending_;
  int pendingColumn_ = 1;
};

// Takes the display's cursor from where the terminal has it now: after a
// stop and continue, other programs may have written to the screen.
// A cursor found on the last row moves up one, and the first output scrolls.
void placeCursor(const DisplayMode& mode) {
  console().row = mode.cursorRow;
  console().column = mode.cursorColumn;
  console().scrollFirst = false;
  if (console().row >= console().rows) {
    console().row = console().rows - 1;
    console().scrollFirst = true;
  }
}

void resyncAfterStop() {
  if (hostConsole().resumedAfterStop() && !console().outputRedirected) placeCursor(hostConsole().displayMode());
}

void print(const Text& text, bool withLineEnd) {
  resyncAfterStop();
  int column = console().outputRedirected ? console().outputColumn : console().column;
  bool lineEndFirst = column > 1 && text.length() > console().width - column + 1;
  if (console().outputRedirected) {
    RedirectedOutput output;
    if (lineEndFirst) output.put(13);
    output.putAll(text);
    if (withLineEnd) output.put(13);
  } else {
    DisplayOutput output;
    if (lineEndFirst) output.put(13);
    for (int32_t i = 0; i < text.length(); ++i) output.put(text[i]);
    if (withLineEnd) output.put(13);
  }
}

// Extended keys that reach the program; every other one is discarded.
bool isKeptScanCode(uint8_t scanCode) {
  return scanCode == 0x03 || scanCode == 0x0F || (scanCode >= 0x10 && scanCode <= 0x19) ||
         (scanCode >= 0x1E && scanCode <= 0x26) || (scanCode >= 0x2C && scanCode <= 0x32) ||
         (scanCode >= 0x3B && scanCode <= 0x44) || (scanCode >= 0x47 && scanCode <= 0x49) ||
         scanCode == 0x4B || scanCode == 0x4D || (scanCode >= 0x4F && scanCode <= 0x8C);
}

}  // namespace

void startConsole() {
  ConsoleArrangement arrangement = hostConsole().consoleArrangement();
  console().inputRedirected = arrangement.inputRedirected;
  console().outputRedirected = arrangement.outputRedirected;
  DisplayMode mode = hostConsole().displayMode();
  console().width = mode.width;
  console().rows = mode.rows;
  placeCursor(mode);
}

bool inputRedirected() { return console().inputRedirected; }
bool outputRedirected() { return console().outputRedirected; }

void printLine(const Text& text, CallSite site) {
  noteCallSite(site);
  print(text, true);
}

void printText(const Text& text, CallSite site) {
  noteCallSite(site);
  print(text, false);
}

Text pollKey(CallSite site) {
  noteCallSite(site);
  forgetReadAhead();
  if (console().inputRedirected) {
    uint8_t byte = 0;
    if (!hostConsole().readInputByte(byte)) endProgram();
    return Text(std::string(1, static_cast<char>(byte)));
  }
  resyncAfterStop();
  KeyStroke key;
  for (;;) {
    KeyPoll poll = hostConsole().takeKey(key);
    // A keyboard that has gone away ends the run as the end of redirected input does.
    if (poll == KeyPoll::InputGone) endProgram();
    if (poll == KeyPoll::NoKey) return Text();
    if (key.character == 0 && key.scanCode == 0) continue;  // Ctrl-Break
    if (key.character == 0) {
      if (!isKeptScanCode(key.scanCode)) return Text();
      return Text(std::string{'\0', static_cast<char>(key.scanCode)});
    }
    if (key.character == 0xFD) return Text();
    return Text(std::string(1, static_cast<char>(key.character)));
  }
}

void writeDirect(const char* bytes) {
  resyncAfterStop();
  std::string text(bytes);
  if (console().outputRedirected) {
    hostConsole().writeOutput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return;
  }
  DisplayOutput output;
  for (char c : text) {
    if (c == '\r') {
      output.carriageReturn();
    } else if (c == '\n') {
      output.lineFeed();
    } else {
      output.put(static_cast<uint8_t>(c));
    }
  }
}

Text commandTail() {
  std::string tail = currentRun().host.process.commandTail();
  size_t start = tail.find_first_not_of(' ');
  if (start == std::string::npos) return Text();
  size_t end = start;
  while (end < tail.size() && tail[end] != '\r' && tail[end] != '\0') ++end;
  return Text(upperCaseLetters(tail.substr(start, end - start)));
}

#include "host/posix/PosixTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>

#include "format/Cp437.h"
#include "host/terminal/KeyDecoder.h"
#include "host/posix/TerminalCharacterSet.h"
#include "host/posix/TerminalType.h"
#include "host/posix/SystemCalls.h"

namespace {

// How long the terminal may take to answer the cursor query.
constexpr int CursorAnswerMilliseconds = 250;
// How long an Escape waits for a byte that makes it the start of a sequence
// before it counts as the Escape key: the X/Open curses default (ESCDELAY).
// Once a sequence has begun, its rest is waited for without a limit.
constexpr int EscapeMilliseconds = 1000;
// How long takeKey waits for a key, so that a polling loop stays idle.
constexpr int KeyPollMilliseconds = 10;
// How often the closing prompt looks whether the run is in the foreground again.
constexpr int TakeBackLookMilliseconds = 100;
// A paste whose end marker does not come is over once no byte came for this long.
constexpr int PasteQuietMilliseconds = 1000;

constexpr char PasteOn[] = "\x1b[?2004h";
constexpr char PasteOff[] = "\x1b[?2004l";

// Set by the SIGCONT handler, cleared by the main flow.
volatile sig_atomic_t continuedAfterStop = 0;
// Set by the SIGHUP handler: the terminal has gone, no key will come.
volatile sig_atomic_t hungUp = 0;

// False while another process group of the terminal's session has it: then
// changing its modes would stop the run (SIGTTOU) and take them from the
// shell. A terminal that is not the controlling one has no such owner.
// Async-signal-safe.
bool inForeground(int fd) {
  pid_t owner = systemCalls.tcgetpgrp(fd);
  return owner < 0 || owner == getpgrp();
}

// Writes every byte. A full disk or a closed pipe ends the attempt; the
// caller does not look at the result.
void writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t put = systemCalls.write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      systemCalls.poll(&ready, 1, -1);
      continue;
    }
    if (put <= 0) return;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
}

// Gives modes back to a terminal, again when a signal interrupts the change,
// which would otherwise leave the run's modes in force. Async-signal-safe.
void restoreModes(int fd, const termios& modes) {
  while (systemCalls.tcsetattr(fd, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

std::string moveTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

int millisecondsSince(std::chrono::steady_clock::time_point then) {
  auto since = std::chrono::steady_clock::now() - then;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// How long drawn bytes may wait for more before they are sent.
constexpr int PendingMilliseconds = 5;

// A clock of a few milliseconds' precision, which is enough here and costs
// less to read than the precise one, as often as texts are written.
int64_t coarseMilliseconds() {
#ifdef CLOCK_MONOTONIC_COARSE
  constexpr clockid_t Clock = CLOCK_MONOTONIC_COARSE;
#else
  constexpr clockid_t Clock = CLOCK_MONOTONIC;
#endif
  timespec now{};
  clock_gettime(Clock, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Adds whole sequences, or texts, to what is drawn and not yet sent.
void draw(PosixTerminalState& terminal, const char* bytes, size_t count) {
  size_t length = static_cast<size_t>(terminal.pendingLength);
  if (length + count > PosixTerminalState::PendingCapacity) {
    sendPendingDrawing(terminal);
    length = 0;
  }
  if (length == 0) terminal.pendingSince = coarseMilliseconds();
  if (count > PosixTerminalState::PendingCapacity) {
    writeAll(STDOUT_FILENO, bytes, count);
    return;
  }
  std::memcpy(terminal.pending + length, bytes, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  terminal.pendingLength = static_cast<sig_atomic_t>(length + count);
}

void draw(PosixTerminalState& terminal, const std::string& bytes) { draw(terminal, bytes.data(), bytes.size()); }

// Shows the screen as the run drew it: the scroll region reset, the cursor
// where the run placed it, everything sent.
void showDrawing(PosixTerminalState& terminal) {
  if (terminal.regionFirst != 0) {
    draw(terminal, std::string(terminal.settle, static_cast<size_t>(terminal.settleLength)));
    terminal.settleLength = 0;
    terminal.regionFirst = terminal.regionLast = 0;
    terminal.cursorRow = terminal.placedRow;
    terminal.cursorColumn = terminal.placedColumn;
  }
  sendPendingDrawing(terminal);
}

// What is drawn goes out before anything else is sent to the terminal.
void writeTerminal(PosixTerminalState& terminal, const std::string& text) {
  showDrawing(terminal);
  writeAll(STDOUT_FILENO, text.data(), text.size());
}

// The sequence that puts the cursor at a place, unless it is there already.
void placeCursor(PosixTerminalState& terminal, std::string& out, int row, int column) {
  if (terminal.cursorRow == row && terminal.cursorColumn == column) return;
  out += moveTo(row, column);
  terminal.cursorRow = row;
  terminal.cursorColumn = column;
}

void noteSettle(PosixTerminalState& terminal) {
  // A run of lines, each placing the cursor where the one before did, keeps it.
  if (terminal.regionFirst != 0 && terminal.settleLength != 0 && terminal.settleRow == terminal.placedRow &&
      terminal.settleColumn == terminal.placedColumn) {
    return;
  }
  terminal.settleRow = terminal.placedRow;
  terminal.settleColumn = terminal.placedColumn;
  std::string settle = terminal.regionFirst == 0 ? std::string() : "\x1b[r" + moveTo(terminal.placedRow, terminal.placedColumn);
  settle.copy(terminal.settle, sizeof terminal.settle);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  terminal.settleLength = static_cast<sig_atomic_t>(std::min(settle.size(), sizeof terminal.settle));
}

enum class Arrival { Bytes, Nothing, Gone };

// Appends what arrives on fd within the wait (-1: no limit), at most most
// bytes. Gone: the terminal has hung up, so nothing more will come.
Arrival readMore(int fd, std::string& bytes, int waitMilliseconds, size_t most) {
  if (hungUp) return Arrival::Gone;
  pollfd wait{fd, POLLIN, 0};
  int ready = systemCalls.poll(&wait, 1, waitMilliseconds);
  if (ready < 0 && errno != EINTR) return Arrival::Gone;
  if (ready <= 0) return Arrival::Nothing;
  // Hung up, failing or closed with nothing left to read: no byte can come.
  if ((wait.revents & POLLIN) == 0) return Arrival::Gone;
  char buffer[256];
  ssize_t got = systemCalls.read(fd, buffer, std::min(most, sizeof buffer));
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Arrival::Nothing;
  if (got <= 0) return Arrival::Gone;
  bytes.append(buffer, static_cast<size_t>(got));
  return Arrival::Bytes;
}

const std::string& characterSetOf(PosixTerminalState& terminal) {
  if (!terminal.characterSetKnown) {
    terminal.characterSetKnown = true;
    terminal.characterSet = localeCharacterSet();
  }
  return terminal.characterSet;
}

// Bytes from the keyboard, as UTF-8 for the decoder. The locale is looked up
// at the first byte beyond ASCII, which is ASCII's in every character set.
void appendKeyBytes(PosixTerminalState& terminal, const std::string& bytes) {
  for (char byte : bytes) {
    if (static_cast<uint8_t>(byte) >= 0x80 && !terminal.keyCharactersOpen) {
      openKeyCharacters(terminal.keyCharacters, characterSetOf(terminal));
      terminal.keyCharactersOpen = true;
    }
    appendKeyByte(terminal.keyCharacters, static_cast<uint8_t>(byte), terminal.keyBytes);
  }
  terminal.keyBytesHeard = std::chrono::steady_clock::now();
}

bool sameTerminal(int first, int second) {
  struct stat a {};
  struct stat b {};
  return systemCalls.fstat(first, &a) == 0 && systemCalls.fstat(second, &b) == 0 && a.st_rdev == b.st_rdev;
}

// The descriptor to ask the output terminal for its cursor on: standard input
// when it is the same terminal, else standard output when it is open for reading.
int cursorQueryDescriptor(const PosixTerminalState& terminal) {
  if (!terminal.outputIsTerminal) return -1;
  if (terminal.inputIsTerminal && sameTerminal(STDIN_FILENO, STDOUT_FILENO)) return STDIN_FILENO;
  int flags = systemCalls.fcntl(STDOUT_FILENO, F_GETFL, 0);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return STDOUT_FILENO;
  return -1;
}

// Asks the terminal where its cursor is. Keys typed meanwhile stay queued.
bool readCursor(PosixTerminalState& terminal, int& row, int& column) {
  int fd = cursorQueryDescriptor(terminal);
  // In the run's own mode the answer neither shows nor waits for a line end.
  bool quietAlready = fd == STDIN_FILENO && terminal.runModesInForce;
  if (fd < 0 || (terminal.modesSaved && !quietAlready) || !inForeground(fd)) return false;
  termios found{};
  if (!quietAlready) {
    if (systemCalls.tcgetattr(fd, &found) != 0) return false;
    // Saved where giveBackTerminal finds them, in case the run ends meanwhile.
    terminal.savedModes = found;
    terminal.modesDescriptor = fd;
    terminal.modesSaved = true;
    termios quiet = found;
    // The answer must not show, nor wait for a line end; Ctrl-C stays a key.
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    systemCalls.tcsetattr(fd, TCSANOW, &quiet);
  }
  // What is waiting already was typed before the question: keys, whatever
  // they look like, and never the answer.
  std::string typed;
  int waiting = 0;
  if (systemCalls.ioctl(fd, FIONREAD, &waiting) == 0) {
    while (typed.size() < static_cast<size_t>(waiting) &&
           readMore(fd, typed, 0, static_cast<size_t>(waiting) - typed.size()) == Arrival::Bytes) {
    }
  }
  writeTerminal(terminal, "\x1b[6n");

  std::string bytes;
  bool answered = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CursorAnswerMilliseconds);
  while (!answered) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A byte at a time, so that keys typed after the answer stay with the terminal.
    if (left.count() <= 0 || readMore(fd, bytes, static_cast<int>(left.count()), 1) != Arrival::Bytes) break;
    for (size_t at = 0; at < bytes.size();) {
      TerminalInput input = decodeTerminalInput(std::string_view(bytes).substr(at), false, true);
      if (input.kind == TerminalInputKind::Incomplete) break;
      if (input.kind == TerminalInputKind::CursorReport) {
        row = input.row;
        column = input.column;
        bytes.erase(at, input.length);
        answered = true;
        break;
      }
      at += input.length;
    }
  }
  if (!quietAlready) {
    restoreModes(fd, found);
    terminal.modesSaved = false;
  }
  if (fd == STDIN_FILENO) appendKeyBytes(terminal, typed + bytes);
  // An answer that comes late must not be taken for a key.
  terminal.reportExpected = !answered && fd == STDIN_FILENO;
  return answered;
}

// The display draws everything in attribute 7, light grey on black, the PC's
// normal colours: the terminal's own normal colours stand for them.
std::string normalColours(PosixTerminalState& terminal) {
  if (terminal.attributeSet) return std::string();
  terminal.attributeSet = true;
  return "\x1b[0m";
}

bool typeAddressesCursor(PosixTerminalState& terminal) {
  if (!terminal.typeLooked) {
    terminal.typeLooked = true;
    terminal.typeAddressesCursor = terminalTypeAddressesCursor(std::getenv("TERM"));
  }
  return terminal.typeAddressesCursor;
}

// Where the keyboard's terminal takes control sequences: standard input when
// it is open for writing, else standard output on the same terminal.
int pasteDescriptorOf() {
  int flags = systemCalls.fcntl(STDIN_FILENO, F_GETFL, 0);
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return STDIN_FILENO;
  if (systemCalls.isatty(STDOUT_FILENO) && sameTerminal(STDIN_FILENO, STDOUT_FILENO)) return STDOUT_FILENO;
  return -1;
}

// One key at a time, no echo, and no signals from the keyboard: Ctrl-C,
// Ctrl-\ and Ctrl-Z are keys, Enter gives 13, Ctrl-S and Ctrl-Q are keys, and
// a break condition is dropped like the PC's Ctrl-Break.
termios runModesFrom(const termios& found) {
  termios raw = found;
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | PARMRK));
  raw.c_iflag |= IGNBRK;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// The run's modes and bracketed paste on the keyboard's terminal, the modes
// found there saved the first time. when is TCSANOW at start, so that the keys
// typed so far answer the first question, and TCSAFLUSH after a stop, so that
// nothing typed meanwhile does.
void enterRunModes(PosixTerminalState& terminal, int when) {
  if (!terminal.modesSaved) {
    if (systemCalls.tcgetattr(STDIN_FILENO, &terminal.savedModes) != 0) return;
    terminal.modesDescriptor = STDIN_FILENO;
    terminal.modesSaved = true;
    terminal.runModes = runModesFrom(terminal.savedModes);
  }
  while (systemCalls.tcsetattr(STDIN_FILENO, when, &terminal.runModes) != 0 && errno == EINTR) {
  }
  terminal.runModesInForce = true;
  if (terminal.pasteDescriptor >= 0) {
    writeAll(terminal.pasteDescriptor, PasteOn, sizeof PasteOn - 1);
    terminal.pasteSwitchedOn = true;
  }
}

// The terminal that the run must own before it changes anything on it.
int ownedTerminal(const PosixTerminalState& terminal) {
  if (terminal.inputIsTerminal) return STDIN_FILENO;
  return terminal.outputIsTerminal ? STDOUT_FILENO : -1;
}

// After a continue, once the run is in the terminal's foreground: the run's
// modes again, without the keys typed meanwhile, and a cursor to read anew.
// In the background the terminal is the shell's: it stays as it is, and the
// next print or key poll looks again.
void takeBackAfterStop(PosixTerminalState& terminal) {
  if (continuedAfterStop) {
    continuedAfterStop = 0;
    terminal.takeBackPending = true;
  }
  int fd = ownedTerminal(terminal);
  if (!terminal.takeBackPending || (fd >= 0 && !inForeground(fd))) return;
  terminal.takeBackPending = false;
  if (terminal.inputIsTerminal) enterRunModes(terminal, TCSAFLUSH);
  terminal.keyBytes.clear();
  terminal.inPaste = false;
  terminal.inLongSequence = false;
  terminal.reportExpected = false;
  terminal.resumed = true;
  // The shell may have moved the cursor and reset the scroll region meanwhile.
  terminal.cursorRow = terminal.cursorColumn = 0;
  terminal.regionFirst = terminal.regionLast = 0;
  terminal.settleLength = 0;
}

// Bytes read since a continue that the run has not acted on yet may have been
// typed while it was stopped.
bool stoppedSinceLastLook(const PosixTerminalState& terminal) {
  return continuedAfterStop || terminal.takeBackPending;
}

}  // namespace

void sendPendingDrawing(PosixTerminalState& terminal) {
  size_t length = static_cast<size_t>(terminal.pendingLength);
  if (length == 0) return;
  // Emptied before the write, so that a handler that comes meanwhile does not send it again.
  terminal.pendingLength = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  writeAll(STDOUT_FILENO, terminal.pending, length);
}

void sendPendingDrawingIfDue(PosixTerminalState& terminal) {
  if (terminal.pendingLength != 0 && coarseMilliseconds() - terminal.pendingSince >= PendingMilliseconds) {
    sendPendingDrawing(terminal);
  }
}

void sendDrawingAtEnd(PosixTerminalState& terminal) {
  sendPendingDrawing(terminal);
  size_t settle = static_cast<size_t>(terminal.settleLength);
  terminal.settleLength = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  writeAll(STDOUT_FILENO, terminal.settle, settle);
}

void noteContinued() { continuedAfterStop = 1; }

void noteHangUp() { hungUp = 1; }

void takeOverTerminal(PosixTerminalState& terminal) {
  terminal.inputIsTerminal = systemCalls.isatty(STDIN_FILENO);
  if (!terminal.inputIsTerminal || terminal.modesSaved) return;
  // A terminal that cannot place the cursor would print the switch as it is.
  terminal.pasteDescriptor = typeAddressesCursor(terminal) ? pasteDescriptorOf() : -1;
  // Started in the background: the modes are found and set once the run is
  // in the foreground, where they are the ones its shell gave it.
  if (inForeground(STDIN_FILENO)) {
    enterRunModes(terminal, TCSANOW);
  } else {
    terminal.takeBackPending = true;
  }
}

void giveBackTerminal(PosixTerminalState& terminal) {
  // What the run drew shows before the terminal is the shell's again.
  sendDrawingAtEnd(terminal);
  if (!terminal.modesSaved) return;
  // In the background the terminal's modes and paste mode are the shell's now.
  if (inForeground(terminal.modesDescriptor)) {
    if (terminal.pasteSwitchedOn) writeAll(terminal.pasteDescriptor, PasteOff, sizeof PasteOff - 1);
    restoreModes(terminal.modesDescriptor, terminal.savedModes);
  }
  terminal.pasteSwitchedOn = false;
  terminal.runModesInForce = false;
  terminal.modesSaved = false;
}

ConsoleArrangement PosixTerminal::consoleArrangement() {
  terminal_->inputIsTerminal = systemCalls.isatty(STDIN_FILENO);
  bool outputIsTerminal = systemCalls.isatty(STDOUT_FILENO);
  terminal_->outputIsTerminal = outputIsTerminal && typeAddressesCursor(*terminal_);
  terminal_->outputIsLineTerminal = outputIsTerminal && !terminal_->outputIsTerminal;
  return ConsoleArrangement{!terminal_->inputIsTerminal, !terminal_->outputIsTerminal};
}

namespace {

const GlyphBytes& glyphsOf(PosixTerminalState& terminal) {
  if (!terminal.glyphs) terminal.glyphs = std::make_unique<const GlyphBytes>(glyphBytesFor(characterSetOf(terminal)));
  return *terminal.glyphs;
}

}  // namespace

// To a terminal that prints lines, the texts go as to a file, but for their
// bytes that a terminal could obey or shows as no character of its own: those
// go as their glyphs. The bell, the tab and the line end stay as they are.
// Texts gather like drawing, to be sent at the same moments.
void PosixTerminal::writeOutput(const uint8_t* bytes, size_t count) {
  if (terminal_->outputIsTerminal) showDrawing(*terminal_);
  if (!terminal_->outputIsLineTerminal) {
    draw(*terminal_, reinterpret_cast<const char*>(bytes), count);
    sendPendingDrawingIfDue(*terminal_);
    return;
  }
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = bytes[i];
    bool plain = (byte >= 0x20 && byte < 0x7F) || byte == 7 || byte == 9 || byte == 10 || byte == 13;
    out += plain ? std::string(1, static_cast<char>(byte)) : glyphsOf(*terminal_)[byte];
  }
  draw(*terminal_, out);
  sendPendingDrawingIfDue(*terminal_);
}

bool PosixTerminal::readInputByte(uint8_t& byte) {
  files_->forgetLengthAtOpen();
  showDrawing(*terminal_);
  for (;;) {
    ssize_t got = systemCalls.read(STDIN_FILENO, &byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      systemCalls.poll(&ready, 1, -1);
      continue;
    }
    return false;
  }
}

DisplayMode PosixTerminal::displayMode() {
  DisplayMode mode;
  // The size of the terminal the user looks at, also for a redirected output.
  for (int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    winsize size{};
    if (systemCalls.isatty(fd) && systemCalls.ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 1) {
      mode.width = size.ws_col;
      mode.rows = size.ws_row;
      break;
    }
  }
  if (!terminal_->outputIsTerminal) return mode;
  showDrawing(*terminal_);
  terminal_->width = mode.width;
  terminal_->cursorRow = terminal_->cursorColumn = 0;
  int row = 0;
  int column = 0;
  if (readCursor(*terminal_, row, column)) {
    mode.cursorRow = std::clamp(row, 1, mode.rows);
    mode.cursorColumn = std::clamp(column, 1, mode.width);
  } else {
    // Unknown: the last row, so that output starts on a fresh row and
    // overwrites nothing on the screen.
    mode.cursorRow = mode.rows;
    mode.cursorColumn = 1;
  }
  return mode;
}

// Drawing gathers in the terminal's state and is sent when the screen is to
// be seen. Only what changes the screen is sent: no cursor placing where the
// cursor stands already.
void PosixTerminal::drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t) {
  PosixTerminalState& terminal = *terminal_;
  std::string out = normalColours(terminal);
  placeCursor(terminal, out, row, column);
  const GlyphBytes& bytes = glyphsOf(terminal);
  bool narrow = true;  // every glyph one column wide for certain
  for (size_t i = 0; i < count; ++i) {
    const std::string& glyph = bytes[glyphs[i]];
    narrow = narrow && glyph.size() == 1 && glyph[0] >= 0x20 && glyph[0] < 0x7F;
    out += glyph;
  }
  // At the row's end the cursor waits to wrap: its column is unknown.
  int reached = column + static_cast<int>(count);
  terminal.cursorColumn = narrow && reached <= terminal.width ? reached : 0;
  if (!narrow || reached > terminal.width + 1) terminal.cursorRow = 0;
  draw(terminal, out);
}

// The end of every print operation.
void PosixTerminal::setCursor(int row, int column) {
  PosixTerminalState& terminal = *terminal_;
  std::string out;
  placeCursor(terminal, out, row, column);
  terminal.placedRow = row;
  terminal.placedColumn = column;
  if (terminal.regionFirst != 0) noteSettle(terminal);
  if (!out.empty()) draw(terminal, out);
  sendPendingDrawingIfDue(terminal);
}

// A line feed on the bottom margin of a region that starts at the top: the
// terminals keep the row scrolled out in their history, as they do for a
// full-screen scroll, and the rows below the region stay as they are. The
// region stays set for the scrolls that follow until the screen is shown.
void PosixTerminal::scrollUp(int firstRow, int lastRow) {
  PosixTerminalState& terminal = *terminal_;
  std::string out = normalColours(terminal);
  if (terminal.regionFirst != firstRow || terminal.regionLast != lastRow) {
    // Setting a region puts the cursor in the top left corner.
    out += "\x1b[" + std::to_string(firstRow) + ";" + std::to_string(lastRow) + "r";
    terminal.regionFirst = firstRow;
    terminal.regionLast = lastRow;
    terminal.cursorRow = terminal.cursorColumn = 0;
    noteSettle(terminal);
  }
  if (terminal.cursorRow == lastRow) {
    out += "\r\n";
  } else {
    out += moveTo(lastRow, 1) + "\n";
  }
  terminal.cursorRow = lastRow;
  terminal.cursorColumn = 1;
  draw(terminal, out);
}

void PosixTerminal::clearRows(int firstRow, int lastRow) {
  PosixTerminalState& terminal = *terminal_;
  std::string out = normalColours(terminal);
  for (int row = firstRow; row <= lastRow; ++row) {
    placeCursor(terminal, out, row, 1);
    out += "\x1b[2K";
  }
  draw(terminal, out);
}

void PosixTerminal::beep() { writeTerminal(*terminal_, "\a"); }

namespace {

// The time left before a paste without its end marker counts as over.
int pasteTimeLeft(const PosixTerminalState& terminal) {
  auto quiet = std::chrono::steady_clock::now() - terminal.pasteHeard;
  return PasteQuietMilliseconds - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count());
}

// Drops the pasted bytes read so far, up to the paste's end marker.
void dropPastedBytes(PosixTerminalState& terminal) {
  SkippedBytes pasted = terminal.pasteIsString ? stringRest(terminal.keyBytes) : pastedBytes(terminal.keyBytes);
  terminal.keyBytes.erase(0, pasted.length);
  if (pasted.ended) terminal.inPaste = false;
}

// Drops the rest of a sequence too long to be a key, up to its end.
void dropSequenceRest(PosixTerminalState& terminal) {
  SkippedBytes rest = sequenceRest(terminal.keyBytes);
  terminal.keyBytes.erase(0, rest.length);
  if (rest.ended) terminal.inLongSequence = false;
}

// Decodes the next key from the bytes read so far and those that follow
// within the wait (-1: no limit), dropping pastes on the way; Nothing when no
// whole key came, Gone when none can come. A sequence begun stays in keyBytes
// for the next call.
Arrival nextInput(PosixTerminalState& terminal, int waitMilliseconds, TerminalInput& input) {
  bool escapeWaitOver = false;
  for (;;) {
    if (terminal.inPaste) dropPastedBytes(terminal);
    if (terminal.inLongSequence) dropSequenceRest(terminal);
    int wait = waitMilliseconds;
    if (!terminal.inPaste && !terminal.inLongSequence && !terminal.keyBytes.empty()) {
      input = decodeTerminalInput(terminal.keyBytes, escapeWaitOver, terminal.reportExpected);
      if (input.kind != TerminalInputKind::Incomplete) {
        terminal.keyBytes.erase(0, input.length);
        if (input.kind == TerminalInputKind::CursorReport) terminal.reportExpected = false;
        if (input.kind == TerminalInputKind::LongSequence) terminal.inLongSequence = true;
        // A string the terminal sends is dropped as a paste is, up to its
        // end, or when the terminal falls quiet without one.
        bool isString = input.kind == TerminalInputKind::StringStart;
        if (input.kind == TerminalInputKind::PasteStart || isString) {
          terminal.inPaste = true;
          terminal.pasteIsString = isString;
          terminal.pasteHeard = std::chrono::steady_clock::now();
          continue;
        }
        if (input.kind == TerminalInputKind::LongSequence) continue;
        return Arrival::Bytes;
      }
      // Waiting for what follows an Escape only as long as the Escape may wait.
      if (!escapeWaitOver) {
        int left = std::max(EscapeMilliseconds - millisecondsSince(terminal.keyBytesHeard), 0);
        wait = wait < 0 ? left : std::min(wait, left);
      }
    }
    if (terminal.inPaste) {
      int left = std::max(pasteTimeLeft(terminal), 1);
      wait = wait < 0 ? left : std::min(wait, left);
    }
    // A byte at a time: what is typed beyond the key asked for stays with
    // the terminal, for the next program when the run has ended.
    std::string arrived;
    Arrival arrival = readMore(STDIN_FILENO, arrived, wait, 1);
    if (arrival == Arrival::Gone) return arrival;
    if (arrival == Arrival::Bytes) {
      appendKeyBytes(terminal, arrived);
      if (terminal.inPaste) terminal.pasteHeard = terminal.keyBytesHeard;
      escapeWaitOver = false;
      continue;
    }
    if (terminal.inPaste && pasteTimeLeft(terminal) <= 0) {
      // The end marker never came: the paste is over, and with it what was kept of a marker's start.
      terminal.inPaste = false;
      terminal.keyBytes.clear();
    }
    // Nothing more came after an Escape in its time, nor is there any now: it is a key.
    if (!terminal.inPaste && !terminal.keyBytes.empty() && !escapeWaitOver && wait == 0 &&
        millisecondsSince(terminal.keyBytesHeard) >= EscapeMilliseconds) {
      escapeWaitOver = true;
      continue;
    }
    return arrival;
  }
}

}  // namespace

KeyPoll PosixTerminal::takeKey(KeyStroke& key) {
  files_->forgetLengthAtOpen();
  showDrawing(*terminal_);
  for (;;) {
    TerminalInput input;
    Arrival arrival = nextInput(*terminal_, KeyPollMilliseconds, input);
    if (arrival == Arrival::Gone) return KeyPoll::InputGone;
    // A key read after a continue may have been typed while the run was
    // stopped; taking the terminal back drops it with the rest.
    if (arrival != Arrival::Bytes || stoppedSinceLastLook(*terminal_)) return KeyPoll::NoKey;
    if (input.kind == TerminalInputKind::Key) {
      key = input.key;
      return KeyPoll::Key;
    }
  }
}

bool PosixTerminal::resumedAfterStop() {
  takeBackAfterStop(*terminal_);
  bool resumed = terminal_->resumed;
  terminal_->resumed = false;
  return resumed;
}

// A paste under way stays one: the rest of it is dropped too.
void PosixTerminal::flushTypeAhead() {
  if (terminal_->inputIsTerminal && inForeground(STDIN_FILENO)) systemCalls.tcflush(STDIN_FILENO, TCIFLUSH);
  terminal_->keyBytes.clear();
}

// Any key ends the wait, also one that stands for no PC key, but no report
// of the terminal's; so does a terminal that has hung up, from which no key can come. A stop and continue
// meanwhile takes the terminal back first.
KeyStroke PosixTerminal::waitForKey() {
  files_->forgetLengthAtOpen();
  showDrawing(*terminal_);
  for (;;) {
    takeBackAfterStop(*terminal_);
    TerminalInput input;
    // Brought to the foreground without a continue (fg of a job that was
    // running in the background), the run must look again on its own.
    Arrival arrival = nextInput(*terminal_, terminal_->takeBackPending ? TakeBackLookMilliseconds : -1, input);
    if (arrival == Arrival::Gone) return KeyStroke{};
    if (arrival == Arrival::Nothing || stoppedSinceLastLook(*terminal_)) continue;
    if (input.kind != TerminalInputKind::CursorReport && input.kind != TerminalInputKind::Report) return input.key;
  }
}

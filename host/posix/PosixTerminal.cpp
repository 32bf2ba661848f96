#include "host/posix/PosixTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "host/Cp437.h"
#include "host/posix/KeyDecoder.h"

namespace {

// How long the terminal may take to answer the cursor query.
constexpr int CursorAnswerMilliseconds = 250;
// How long the rest of a key's sequence may take after its first bytes.
constexpr int SequenceMilliseconds = 50;
// How long takeKey waits for a key, so that a polling loop stays idle.
constexpr int KeyPollMilliseconds = 10;

// Writes every byte. A full disk or a closed pipe ends the attempt; the
// caller does not look at the result.
void writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t put = ::write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    if (put <= 0) return;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
}

void writeTerminal(const std::string& text) { writeAll(STDOUT_FILENO, text.data(), text.size()); }

std::string moveTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

enum class Arrival { Bytes, Nothing, Gone };

// Appends what arrives on fd within the wait (-1: no limit). Gone: the
// terminal has hung up, so nothing more will come.
Arrival readMore(int fd, std::string& bytes, int waitMilliseconds) {
  pollfd wait{fd, POLLIN, 0};
  int ready = ::poll(&wait, 1, waitMilliseconds);
  if (ready < 0 && errno != EINTR) return Arrival::Gone;
  if (ready <= 0) return Arrival::Nothing;
  char buffer[256];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Arrival::Nothing;
  if (got <= 0) return Arrival::Gone;
  bytes.append(buffer, static_cast<size_t>(got));
  return Arrival::Bytes;
}

bool sameTerminal(int first, int second) {
  struct stat a {};
  struct stat b {};
  return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_rdev == b.st_rdev;
}

// The descriptor to ask the output terminal for its cursor on: standard input
// when it is the same terminal, else standard output when it is open for reading.
int cursorQueryDescriptor(const PosixHost::TerminalState& terminal) {
  if (!terminal.outputIsTerminal) return -1;
  if (terminal.inputIsTerminal && sameTerminal(STDIN_FILENO, STDOUT_FILENO)) return STDIN_FILENO;
  int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return STDOUT_FILENO;
  return -1;
}

// Asks the terminal where its cursor is. Keys typed meanwhile stay queued.
bool readCursor(PosixHost::TerminalState& terminal, int& row, int& column) {
  int fd = cursorQueryDescriptor(terminal);
  // In the run's own mode the answer neither shows nor waits for a line end.
  bool quietAlready = terminal.modesSaved && terminal.modesDescriptor == fd;
  if (fd < 0 || (terminal.modesSaved && !quietAlready)) return false;
  termios found{};
  if (!quietAlready) {
    if (tcgetattr(fd, &found) != 0) return false;
    // Saved where giveBackTerminal finds them, in case the run ends meanwhile.
    terminal.savedModes = found;
    terminal.modesDescriptor = fd;
    terminal.modesSaved = true;
    termios quiet = found;
    // The answer must not show, nor wait for a line end; Ctrl-C stays a key.
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &quiet);
  }
  writeTerminal("\x1b[6n");

  std::string bytes;
  bool answered = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CursorAnswerMilliseconds);
  while (!answered) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || readMore(fd, bytes, static_cast<int>(left.count())) != Arrival::Bytes) break;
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
    tcsetattr(fd, TCSANOW, &found);
    terminal.modesSaved = false;
  }
  if (fd == STDIN_FILENO) terminal.keyBytes += bytes;
  // An answer that comes late must not be taken for a key.
  terminal.reportExpected = !answered && fd == STDIN_FILENO;
  return answered;
}

// The display draws everything in attribute 7, light grey on black, the PC's
// normal colours: the terminal's own normal colours stand for them.
std::string normalColours(PosixHost::TerminalState& terminal) {
  if (terminal.attributeSet) return std::string();
  terminal.attributeSet = true;
  return "\x1b[0m";
}

}  // namespace

void takeOverTerminal(PosixHost::TerminalState& terminal) {
  terminal.inputIsTerminal = isatty(STDIN_FILENO);
  if (terminal.modesSaved || !terminal.inputIsTerminal || tcgetattr(STDIN_FILENO, &terminal.savedModes) != 0) return;
  terminal.modesDescriptor = STDIN_FILENO;
  terminal.modesSaved = true;
  termios raw = terminal.savedModes;
  // One key at a time, no echo, and no signals from the keyboard: Ctrl-C,
  // Ctrl-\ and Ctrl-Z are keys, Enter gives 13, Ctrl-S and Ctrl-Q are keys, and
  // a break condition is dropped like the PC's Ctrl-Break.
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | PARMRK));
  raw.c_iflag |= IGNBRK;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW keeps the keys typed so far: they answer the first question.
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void giveBackTerminal(PosixHost::TerminalState& terminal) {
  if (!terminal.modesSaved) return;
  tcsetattr(terminal.modesDescriptor, TCSANOW, &terminal.savedModes);
  terminal.modesSaved = false;
}

ConsoleArrangement PosixHost::consoleArrangement() {
  terminal_->inputIsTerminal = isatty(STDIN_FILENO);
  terminal_->outputIsTerminal = isatty(STDOUT_FILENO);
  return ConsoleArrangement{!terminal_->inputIsTerminal, !terminal_->outputIsTerminal};
}

void PosixHost::writeOutput(const uint8_t* bytes, size_t count) {
  writeAll(STDOUT_FILENO, reinterpret_cast<const char*>(bytes), count);
}

bool PosixHost::readInputByte(uint8_t& byte) {
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    return false;
  }
}

DisplayMode PosixHost::displayMode() {
  DisplayMode mode;
  // The size of the terminal the user looks at, also for a redirected output.
  for (int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    winsize size{};
    if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 1) {
      mode.width = size.ws_col;
      mode.rows = size.ws_row;
      break;
    }
  }
  if (!terminal_->outputIsTerminal) return mode;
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

// Drawing collects in the terminal's state and goes out in one write with the
// cursor's placing, which ends every print operation.
void PosixHost::drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t) {
  std::string& out = terminal_->drawing;
  out += normalColours(*terminal_) + moveTo(row, column);
  for (size_t i = 0; i < count; ++i) appendUtf8(out, cp437Glyph(glyphs[i]));
}

void PosixHost::setCursor(int row, int column) {
  terminal_->drawing += moveTo(row, column);
  writeTerminal(terminal_->drawing);
  terminal_->drawing.clear();
}

// A line feed on the bottom margin of a region that starts at the top: the
// terminals keep the row scrolled out in their history, as they do for a
// full-screen scroll, and the rows below the region stay as they are.
void PosixHost::scrollUp(int firstRow, int lastRow) {
  terminal_->drawing += normalColours(*terminal_) + "\x1b[" + std::to_string(firstRow) + ";" +
                        std::to_string(lastRow) + "r" + moveTo(lastRow, 1) + "\n\x1b[r";
}

void PosixHost::clearRows(int firstRow, int lastRow) {
  std::string& out = terminal_->drawing;
  out += normalColours(*terminal_);
  for (int row = firstRow; row <= lastRow; ++row) out += moveTo(row, 1) + "\x1b[2K";
}

void PosixHost::beep() {
  writeTerminal(terminal_->drawing + "\a");
  terminal_->drawing.clear();
}

namespace {

// Decodes the next key from the bytes read so far and those that follow
// within the wait; Nothing when no key came, Gone when none can come.
Arrival nextInput(PosixHost::TerminalState& terminal, int waitMilliseconds, TerminalInput& input) {
  if (terminal.keyBytes.empty()) {
    Arrival arrival = readMore(STDIN_FILENO, terminal.keyBytes, waitMilliseconds);
    if (arrival != Arrival::Bytes) return arrival;
  }
  input = decodeTerminalInput(terminal.keyBytes, false, terminal.reportExpected);
  while (input.kind == TerminalInputKind::Incomplete) {
    bool more = readMore(STDIN_FILENO, terminal.keyBytes, SequenceMilliseconds) == Arrival::Bytes;
    input = decodeTerminalInput(terminal.keyBytes, !more, terminal.reportExpected);
  }
  terminal.keyBytes.erase(0, input.length);
  if (input.kind == TerminalInputKind::CursorReport) terminal.reportExpected = false;
  return Arrival::Bytes;
}

}  // namespace

KeyPoll PosixHost::takeKey(KeyStroke& key) {
  for (;;) {
    TerminalInput input;
    Arrival arrival = nextInput(*terminal_, KeyPollMilliseconds, input);
    if (arrival == Arrival::Gone) return KeyPoll::InputGone;
    if (arrival != Arrival::Bytes) return KeyPoll::NoKey;
    if (input.kind == TerminalInputKind::Key) {
      key = input.key;
      return KeyPoll::Key;
    }
  }
}

bool PosixHost::resumedAfterStop() { return false; }

void PosixHost::flushTypeAhead() {
  if (terminal_->inputIsTerminal) tcflush(STDIN_FILENO, TCIFLUSH);
  terminal_->keyBytes.clear();
}

// Any key ends the wait, also one that stands for no PC key; so does a
// terminal that has hung up, from which no key can come.
KeyStroke PosixHost::waitForKey() {
  for (;;) {
    TerminalInput input;
    Arrival arrival = nextInput(*terminal_, -1, input);
    if (arrival == Arrival::Gone) return KeyStroke{};
    if (arrival == Arrival::Nothing) continue;
    if (input.kind != TerminalInputKind::CursorReport) return input.key;
  }
}

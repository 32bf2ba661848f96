#include "host/posix/PosixTerminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/Cp437.h"

namespace {

void writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t put = ::write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
}

void writeTerminal(const std::string& text) { writeAll(STDOUT_FILENO, text.data(), text.size()); }

std::string moveTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

bool readByte(uint8_t& byte, int waitMilliseconds) {
  pollfd wait{STDIN_FILENO, POLLIN, 0};
  int ready = ::poll(&wait, 1, waitMilliseconds);
  if (ready <= 0) return false;
  return ::read(STDIN_FILENO, &byte, 1) == 1;
}

}  // namespace

void takeOverTerminal(PosixHost::TerminalState& terminal) {
  if (!terminal.inputIsTerminal || tcgetattr(STDIN_FILENO, &terminal.savedModes) != 0) return;
  terminal.modesSaved = true;
  termios raw = terminal.savedModes;
  // One key at a time, no echo, and no signals from the keyboard: Ctrl-C is a key.
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void giveBackTerminal(PosixHost::TerminalState& terminal) {
  if (!terminal.modesSaved) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &terminal.savedModes);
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
    return false;
  }
}

DisplayMode PosixHost::displayMode() {
  DisplayMode mode;
  winsize size{};
  if (terminal_->outputIsTerminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 1) {
    mode.width = size.ws_col;
    mode.rows = size.ws_row;
  }
  mode.cursorRow = mode.rows;
  mode.cursorColumn = 1;
  return mode;
}

void PosixHost::drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t) {
  std::string out = moveTo(row, column);
  for (size_t i = 0; i < count; ++i) appendUtf8(out, cp437Glyph(glyphs[i]));
  writeTerminal(out);
}

void PosixHost::setCursor(int row, int column) { writeTerminal(moveTo(row, column)); }

void PosixHost::scrollUp(int firstRow, int lastRow) {
  writeTerminal("\x1b[" + std::to_string(firstRow) + ";" + std::to_string(lastRow) + "r" + moveTo(lastRow, 1) +
                "\n\x1b[r");
}

void PosixHost::clearRows(int firstRow, int lastRow) {
  std::string out;
  for (int row = firstRow; row <= lastRow; ++row) out += moveTo(row, 1) + "\x1b[2K";
  writeTerminal(out);
}

void PosixHost::beep() { writeTerminal("\a"); }

bool PosixHost::takeKey(KeyStroke& key) {
  uint8_t byte = 0;
  if (!readByte(byte, 10)) return false;
  key = KeyStroke{byte, 0};
  return true;
}

void PosixHost::flushTypeAhead() {
  if (terminal_->inputIsTerminal) tcflush(STDIN_FILENO, TCIFLUSH);
}

KeyStroke PosixHost::waitForKey() {
  uint8_t byte = 0;
  while (!readByte(byte, -1)) {
    if (!terminal_->inputIsTerminal) return KeyStroke{};
  }
  return KeyStroke{byte, 0};
}

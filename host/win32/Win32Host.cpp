// The console and process services on Windows: the console's screen buffer
// as the text display and its input events as the keyboard.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "format/Cp437.h"
#include "host/win32/ConsoleKeys.h"
#include "host/win32/Win32State.h"

namespace {

constexpr size_t MaxCommandTail = 126;
constexpr WORD DisplayAttribute = 7;

// The command line after the program's name, as DOS handed it over.
std::string buildCommandTail() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
    if (*line == L'"') quoted = !quoted;
    ++line;
  }
  std::string tail;
  for (; *line && tail.size() < MaxCommandTail; ++line) {
    uint8_t byte = '?';
    cp437FromUnicode(static_cast<char32_t>(*line), byte);
    tail.push_back(static_cast<char>(byte));
  }
  return tail;
}

// The host of the run, for the console's control events, which Windows
// delivers on a thread of their own.
Win32ConsoleState* volatile stateOfRun = nullptr;

void giveBackConsoleModes(Win32ConsoleState& state) {
  if (!state.modesSaved) return;
  SetConsoleMode(state.input, state.savedInputMode);
  if (state.outputIsConsole) SetConsoleMode(state.output, state.savedOutputMode);
  state.modesSaved = false;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  // Ctrl-C and Ctrl-Break never end the program.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  Win32ConsoleState* state = stateOfRun;
  if (!state) return FALSE;
  // The console window is closing (or the session ends), and Windows ends the
  // process when this returns: between two file calls of the run, put a file
  // set aside back, close every file, and give the console back first.
  AcquireSRWLockExclusive(&state->files->fileLock);
  restoreSetAsideFiles(*state->files);
  closeOpenFiles(*state->files);
  giveBackConsoleModes(*state);
  ExitProcess(0);
}

// A standard handle that the run was started without: NULL, invalid, or no
// longer open.
bool isMissingHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
  return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE;
}

// Puts the null device in place of each missing standard handle, so that
// messages and answers behave as with NUL redirections.
HANDLE standardHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (!isMissingHandle(handle)) return handle;
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (null != INVALID_HANDLE_VALUE) SetStdHandle(which, null);
  return null;
}

bool isConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

COORD cell(const Win32ConsoleState& state, int row, int column) {
  return COORD{static_cast<SHORT>(state.windowLeft + column - 1), static_cast<SHORT>(state.windowTop + row - 1)};
}

// Before anything else is opened, and known before the settings are taken
// over, which depend on them.
std::unique_ptr<Win32ConsoleState> startConsoleState() {
  auto state = std::make_unique<Win32ConsoleState>();
  state->input = standardHandle(STD_INPUT_HANDLE);
  state->output = standardHandle(STD_OUTPUT_HANDLE);
  standardHandle(STD_ERROR_HANDLE);
  state->inputIsConsole = isConsoleHandle(state->input);
  state->outputIsConsole = isConsoleHandle(state->output);
  state->commandTail = buildCommandTail();
  return state;
}

}  // namespace

Win32Host::Win32Host(int, char**)
    : consoleState_(startConsoleState()), console(*consoleState_), process(*consoleState_, files) {}

Win32Host::~Win32Host() = default;

Win32Process::Win32Process(Win32ConsoleState& state, Win32Files& files) : state_(&state) {
  state.files = &files.state();
}

// The control handler must not outlive the state it gives back.
Win32Process::~Win32Process() {
  giveBackSettings();
  if (state_->handlerInstalled) {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    state_->handlerInstalled = false;
  }
  stateOfRun = nullptr;
}

ConsoleArrangement Win32Console::consoleArrangement() {
  return ConsoleArrangement{!state_->inputIsConsole, !state_->outputIsConsole};
}

void Win32Console::writeOutput(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    DWORD put = 0;
    if (!WriteFile(state_->output, bytes, static_cast<DWORD>(count), &put, nullptr) || put == 0) return;
    bytes += put;
    count -= put;
  }
}

bool Win32Console::readInputByte(uint8_t& byte) {
  DWORD got = 0;
  return ReadFile(state_->input, &byte, 1, &got, nullptr) && got == 1;
}

DisplayMode Win32Console::displayMode() {
  DisplayMode mode;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (state_->outputIsConsole && GetConsoleScreenBufferInfo(state_->output, &info)) {
    state_->windowLeft = info.srWindow.Left;
    state_->windowTop = info.srWindow.Top;
    mode.width = info.srWindow.Right - info.srWindow.Left + 1;
    mode.rows = std::max(2, info.srWindow.Bottom - info.srWindow.Top + 1);
    mode.cursorRow = std::clamp(info.dwCursorPosition.Y - info.srWindow.Top + 1, 1, mode.rows);
    mode.cursorColumn = std::clamp(info.dwCursorPosition.X - info.srWindow.Left + 1, 1, mode.width);
  }
  return mode;
}

void Win32Console::drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t attribute) {
  std::wstring wide;
  for (size_t i = 0; i < count; ++i) wide.push_back(static_cast<wchar_t>(cp437Glyph(glyphs[i])));
  std::vector<WORD> attributes(count, attribute);
  DWORD written = 0;
  WriteConsoleOutputCharacterW(state_->output, wide.data(), static_cast<DWORD>(count), cell(*state_, row, column), &written);
  WriteConsoleOutputAttribute(state_->output, attributes.data(), static_cast<DWORD>(count), cell(*state_, row, column),
                              &written);
}

void Win32Console::setCursor(int row, int column) { SetConsoleCursorPosition(state_->output, cell(*state_, row, column)); }

void Win32Console::scrollUp(int firstRow, int lastRow) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(state_->output, &info)) return;
  SMALL_RECT region{state_->windowLeft, static_cast<SHORT>(state_->windowTop + firstRow - 1), info.srWindow.Right,
                    static_cast<SHORT>(state_->windowTop + lastRow - 1)};
  CHAR_INFO fill;
  fill.Char.UnicodeChar = L' ';
  fill.Attributes = DisplayAttribute;
  COORD destination = cell(*state_, firstRow - 1, 1);
  ScrollConsoleScreenBufferW(state_->output, &region, &region, destination, &fill);
}

void Win32Console::clearRows(int firstRow, int lastRow) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(state_->output, &info)) return;
  DWORD width = static_cast<DWORD>(info.srWindow.Right - state_->windowLeft + 1);
  for (int row = firstRow; row <= lastRow; ++row) {
    DWORD written = 0;
    FillConsoleOutputCharacterW(state_->output, L' ', width, cell(*state_, row, 1), &written);
    FillConsoleOutputAttribute(state_->output, DisplayAttribute, width, cell(*state_, row, 1), &written);
  }
}

void Win32Console::beep() {
  DWORD written = 0;
  WriteConsoleW(state_->output, L"\a", 1, &written, nullptr);
}

KeyPoll Win32Console::takeKey(KeyStroke& key) {
  // Waiting a little keeps the question's polling loop idle.
  DWORD waited = WaitForSingleObject(state_->input, 10);
  if (waited == WAIT_FAILED) return KeyPoll::InputGone;
  if (waited != WAIT_OBJECT_0) return KeyPoll::NoKey;
  INPUT_RECORD record;
  DWORD count = 0;
  for (;;) {
    if (!PeekConsoleInputW(state_->input, &record, 1, &count)) return KeyPoll::InputGone;
    if (count == 0) break;
    if (!ReadConsoleInputW(state_->input, &record, 1, &count)) return KeyPoll::InputGone;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    if (pcKeyFromEvent(event.wVirtualKeyCode, event.wVirtualScanCode, static_cast<char16_t>(event.uChar.UnicodeChar),
                       event.dwControlKeyState, key)) {
      return KeyPoll::Key;
    }
  }
  return KeyPoll::NoKey;
}

bool Win32Console::resumedAfterStop() { return false; }

void Win32Console::flushTypeAhead() { FlushConsoleInputBuffer(state_->input); }

KeyStroke Win32Console::waitForKey() {
  KeyStroke key;
  for (;;) {
    KeyPoll poll = takeKey(key);
    if (poll == KeyPoll::Key) return key;
    if (poll == KeyPoll::InputGone || !state_->inputIsConsole) return KeyStroke{};
  }
}

SystemVersion Win32Process::systemVersion() { return SystemVersion{5, 0}; }

bool Win32Process::memoryAvailable() { return true; }

std::string Win32Process::commandTail() { return state_->commandTail; }

void Win32Process::takeOverSettings() {
  if (state_->inputIsConsole && GetConsoleMode(state_->input, &state_->savedInputMode)) {
    GetConsoleMode(state_->output, &state_->savedOutputMode);
    state_->modesSaved = true;
    SetConsoleMode(state_->input, keyInputMode(state_->savedInputMode));
  }
  stateOfRun = state_;
  state_->handlerInstalled = SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Only the console modes: the control handler stays until the process ends,
// so that a Ctrl-C that the given-back console turns into a break cannot end
// the run in its last moments.
void Win32Process::giveBackSettings() { giveBackConsoleModes(*state_); }

void Win32Process::exitProcess(int status) { ExitProcess(static_cast<UINT>(status)); }

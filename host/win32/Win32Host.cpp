#include "host/win32/Win32Host.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "host/Cp437.h"
#include "host/DosNames.h"
#include "host/win32/ConsoleKeys.h"

struct Win32Host::State {
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  bool inputIsConsole = false;
  bool outputIsConsole = false;
  // The part of the screen buffer that the window shows is the display.
  SHORT windowLeft = 0;
  SHORT windowTop = 0;
  DWORD savedInputMode = 0;
  DWORD savedOutputMode = 0;
  bool modesSaved = false;
  bool handlerInstalled = false;
  std::string commandTail;
};

namespace {

constexpr size_t MaxCommandTail = 126;
constexpr WORD DisplayAttribute = 7;

HostResult answer(HostAnswer a) { return HostResult{a, {}}; }

HostResult deviceFailure(DeviceFailureKind kind, bool isDisk = true) {
  HostResult result{HostAnswer::DeviceFailure, {}};
  result.failure.kind = kind;
  result.failure.isDisk = isDisk;
  return result;
}

// The Win32 error codes descend from the DOS ones.
HostResult answerForError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return answer(HostAnswer::Done);
    case ERROR_FILE_NOT_FOUND: return answer(HostAnswer::FileNotFound);
    case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH: case ERROR_DIRECTORY:
      return answer(HostAnswer::PathNotFound);
    case ERROR_TOO_MANY_OPEN_FILES: return answer(HostAnswer::TooManyOpenFiles);
    case ERROR_ACCESS_DENIED: case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: case ERROR_CANT_ACCESS_FILE:
      return answer(HostAnswer::AccessDenied);
    case ERROR_SHARING_VIOLATION: return answer(HostAnswer::SharingViolation);
    case ERROR_LOCK_VIOLATION: return answer(HostAnswer::LockViolation);
    case ERROR_CANNOT_MAKE: return answer(HostAnswer::DirectoryFull);
    case ERROR_WRITE_PROTECT: return deviceFailure(DeviceFailureKind::WriteProtected);
    case ERROR_BAD_UNIT: case ERROR_DEV_NOT_EXIST: return deviceFailure(DeviceFailureKind::UnknownUnit);
    case ERROR_NOT_READY: return deviceFailure(DeviceFailureKind::NotReady);
    case ERROR_NOT_DOS_DISK: case ERROR_UNRECOGNIZED_MEDIA: return deviceFailure(DeviceFailureKind::UnknownMedium);
    case ERROR_OUT_OF_PAPER: return deviceFailure(DeviceFailureKind::OutOfPaper, false);
    case ERROR_WRITE_FAULT: return deviceFailure(DeviceFailureKind::WriteFault);
    case ERROR_READ_FAULT: return deviceFailure(DeviceFailureKind::ReadFault);
    case ERROR_CRC: case ERROR_SEEK: case ERROR_SECTOR_NOT_FOUND: case ERROR_GEN_FAILURE: case ERROR_IO_DEVICE:
      return deviceFailure(DeviceFailureKind::GeneralFailure);
    default: return answer(HostAnswer::Refused);
  }
}

HostResult lastError() { return answerForError(GetLastError()); }

HANDLE handleOf(HostHandle handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }

std::wstring wideName(const DosName& name) {
  std::wstring wide;
  for (char c : name) {
    uint8_t byte = static_cast<uint8_t>(c);
    wide.push_back(byte < 0x80 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(cp437Glyph(byte)));
  }
  return wide;
}

// The DOS name of a Windows entry, shaped as a typed name would be; empty when
// it has none.
std::string dosFormOf(const wchar_t* name) {
  std::string bytes;
  for (const wchar_t* p = name; *p; ++p) {
    uint8_t byte = 0;
    if (!cp437FromUnicode(static_cast<char32_t>(*p), byte)) return std::string();
    bytes.push_back(static_cast<char>(byte));
  }
  std::string form;
  return dosFormOfEntry(bytes, form) ? form : std::string();
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The Windows path of a resolved DOS name. A component that is no entry's own
// name finds the entry whose DOS form it is (a folder "Program Files" is
// reached as "PROGRAM .FIL"); a missing one stays as it is, to be created or
// reported missing.
std::wstring hostPathOf(const DosName& name) {
  std::wstring wide = wideName(name);
  if (wide.size() < 3 || wide[1] != L':' || exists(wide)) return wide;
  std::wstring path = wide.substr(0, 2);
  size_t at = 2;
  while (at < wide.size()) {
    size_t end = wide.find_first_of(L"\\/", at + 1);
    if (end == std::wstring::npos) end = wide.size();
    std::wstring separator = wide.substr(at, 1);
    std::wstring component = wide.substr(at + 1, end - at - 1);
    std::wstring candidate = path + separator + component;
    if (!component.empty() && !exists(candidate)) {
      std::string wanted = name.substr(at + 1, end - at - 1);
      WIN32_FIND_DATAW found;
      HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) {
        do {
          if (dosFormOf(found.cFileName) == wanted) {
            candidate = path + separator + found.cFileName;
            break;
          }
        } while (FindNextFileW(search, &found));
        FindClose(search);
      }
    }
    path = candidate;
    at = end;
  }
  return path;
}

std::string upperCp437(const std::wstring& text) {
  std::string bytes;
  for (wchar_t c : text) {
    uint8_t byte = '?';
    cp437FromUnicode(static_cast<char32_t>(c), byte);
    bytes.push_back(static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte));
  }
  return bytes;
}

HostResult openHandle(const DosName& name, DWORD access, DWORD disposition, DWORD flags, HostHandle& handle) {
  HANDLE file = CreateFileW(hostPathOf(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, disposition, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError();
  handle = static_cast<HostHandle>(reinterpret_cast<intptr_t>(file));
  return answer(HostAnswer::Done);
}

bool isLink(const DosName& name) {
  DWORD attributes = GetFileAttributesW(hostPathOf(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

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

BOOL WINAPI ignoreBreak(DWORD event) {
  // Ctrl-C and Ctrl-Break never end the program; closing the console still does.
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

bool isConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

COORD cell(const Win32Host::State& state, int row, int column) {
  return COORD{static_cast<SHORT>(state.windowLeft + column - 1), static_cast<SHORT>(state.windowTop + row - 1)};
}

}  // namespace

Win32Host::Win32Host() : state_(std::make_unique<State>()) {
  state_->input = GetStdHandle(STD_INPUT_HANDLE);
  state_->output = GetStdHandle(STD_OUTPUT_HANDLE);
  state_->commandTail = buildCommandTail();
}

Win32Host::~Win32Host() = default;

HostResult Win32Host::openExisting(const DosName& name, FileAccess access, HostHandle& handle) {
  // Output never goes through a link: a link opens for reading only.
  if (access != FileAccess::ReadOnly && isLink(name)) return answer(HostAnswer::AccessDenied);
  DWORD rights = access == FileAccess::ReadWrite  ? GENERIC_READ | GENERIC_WRITE
                 : access == FileAccess::WriteOnly ? GENERIC_WRITE
                                                   : GENERIC_READ;
  return openHandle(name, rights, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, handle);
}

HostResult Win32Host::createFile(const DosName& name, HostHandle& handle) {
  return openHandle(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, handle);
}

HostResult Win32Host::closeFile(HostHandle handle) {
  if (!CloseHandle(handleOf(handle))) return lastError();
  return answer(HostAnswer::Done);
}

HostResult Win32Host::readFile(HostHandle handle, uint8_t* destination, uint32_t count, uint32_t& moved) {
  moved = 0;
  while (moved < count) {
    DWORD got = 0;
    if (!ReadFile(handleOf(handle), destination + moved, count - moved, &got, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) break;
      return lastError();
    }
    if (got == 0) break;
    moved += got;
  }
  return answer(HostAnswer::Done);
}

HostResult Win32Host::writeFile(HostHandle handle, const uint8_t* source, uint32_t count, uint32_t& moved) {
  moved = 0;
  while (moved < count) {
    DWORD put = 0;
    if (!WriteFile(handleOf(handle), source + moved, count - moved, &put, nullptr)) {
      // A full disk is a short count, as DOS reported it.
      DWORD error = GetLastError();
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) break;
      return answerForError(error);
    }
    if (put == 0) break;
    moved += put;
  }
  return answer(HostAnswer::Done);
}

HostResult Win32Host::seekFile(HostHandle handle, int64_t offset, SeekOrigin origin, int64_t& reached) {
  DWORD method = origin == SeekOrigin::Start ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(handleOf(handle), distance, &position, method)) return lastError();
  reached = position.QuadPart;
  return answer(HostAnswer::Done);
}

HostResult Win32Host::extendFile(HostHandle handle, int64_t length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handleOf(handle), &size)) return lastError();
  if (size.QuadPart >= length) return answer(HostAnswer::Done);
  LARGE_INTEGER zero{};
  LARGE_INTEGER position;
  LARGE_INTEGER end;
  end.QuadPart = length;
  if (!SetFilePointerEx(handleOf(handle), zero, &position, FILE_CURRENT) ||
      !SetFilePointerEx(handleOf(handle), end, nullptr, FILE_BEGIN) || !SetEndOfFile(handleOf(handle))) {
    DWORD error = GetLastError();
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? answer(HostAnswer::DiskFull)
                                                                       : answerForError(error);
  }
  if (!SetFilePointerEx(handleOf(handle), position, nullptr, FILE_BEGIN)) return lastError();
  return answer(HostAnswer::Done);
}

HostResult Win32Host::deleteFile(const DosName& name) {
  std::wstring path = hostPathOf(name);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) return answer(HostAnswer::AccessDenied);
  if (!DeleteFileW(path.c_str())) return lastError();
  return answer(HostAnswer::Done);
}

HostResult Win32Host::findFiles(const DosName& pattern, std::vector<std::string>& names) {
  names.clear();
  std::string directory = parentPart(pattern);
  std::string wanted = lastComponent(pattern);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((hostPathOf(directory) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? answer(HostAnswer::Done)
                                                                          : answerForError(error);
  }
  do {
    constexpr DWORD Skipped = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
    if (found.dwFileAttributes & Skipped) continue;
    std::string dos = dosFormOf(found.cFileName);
    if (!dos.empty() && dosNameMatches(wanted, dos)) {
      names.push_back(dos);
    } else if (found.cAlternateFileName[0]) {
      std::string shortName = dosFormOf(found.cAlternateFileName);
      if (dosNameMatches(wanted, shortName)) names.push_back(shortName);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return answer(HostAnswer::Done);
}

uint8_t Win32Host::currentDrive() {
  wchar_t directory[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, directory);
  if (length >= 2 && directory[1] == L':') return static_cast<uint8_t>(towupper(directory[0]));
  return 'C';
}

HostResult Win32Host::currentDirectory(uint8_t drive, std::string& directory) {
  wchar_t root[] = {static_cast<wchar_t>(drive), L':', L'\\', 0};
  if (drive < 'A' || drive > 'Z' || GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) return answer(HostAnswer::NoSuchDrive);
  // Windows keeps a current directory for every drive; "X:" names it.
  wchar_t relative[] = {static_cast<wchar_t>(drive), L':', 0};
  wchar_t full[MAX_PATH];
  DWORD length = GetFullPathNameW(relative, MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return answer(HostAnswer::NoSuchDrive);
  wchar_t shortened[MAX_PATH];
  DWORD shortLength = GetShortPathNameW(full, shortened, MAX_PATH);
  std::wstring path = shortLength > 0 && shortLength < MAX_PATH ? shortened : full;
  // Without drive and outer separators.
  std::wstring inner = path.size() > 3 ? path.substr(3) : std::wstring();
  while (!inner.empty() && inner.back() == L'\\') inner.pop_back();
  directory = upperCp437(inner);
  return answer(HostAnswer::Done);
}

HostResult Win32Host::deviceInformation(HostHandle handle, DeviceInformation& information) {
  information = DeviceInformation{};
  DWORD type = GetFileType(handleOf(handle));
  information.isCharacterDevice = type == FILE_TYPE_CHAR;
  DWORD mode = 0;
  information.isConsoleOutput = information.isCharacterDevice && GetConsoleMode(handleOf(handle), &mode);
  return answer(HostAnswer::Done);
}

HostResult Win32Host::setRawMode(HostHandle) { return answer(HostAnswer::Done); }

HostResult Win32Host::identifyHandle(HostHandle handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handleOf(handle), &information)) return lastError();
  identity.device = information.dwVolumeSerialNumber;
  identity.node = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return answer(HostAnswer::Done);
}

HostResult Win32Host::identifyName(const DosName& name, FileIdentity& identity) {
  HostHandle handle = 0;
  HostResult opened = openHandle(name, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, handle);
  if (!opened.done()) return opened;
  HostResult result = identifyHandle(handle, identity);
  CloseHandle(handleOf(handle));
  return result;
}

ConsoleArrangement Win32Host::consoleArrangement() {
  state_->inputIsConsole = isConsoleHandle(state_->input);
  state_->outputIsConsole = isConsoleHandle(state_->output);
  return ConsoleArrangement{!state_->inputIsConsole, !state_->outputIsConsole};
}

void Win32Host::writeOutput(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    DWORD put = 0;
    if (!WriteFile(state_->output, bytes, static_cast<DWORD>(count), &put, nullptr) || put == 0) return;
    bytes += put;
    count -= put;
  }
}

bool Win32Host::readInputByte(uint8_t& byte) {
  DWORD got = 0;
  return ReadFile(state_->input, &byte, 1, &got, nullptr) && got == 1;
}

DisplayMode Win32Host::displayMode() {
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

void Win32Host::drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t attribute) {
  std::wstring wide;
  for (size_t i = 0; i < count; ++i) wide.push_back(static_cast<wchar_t>(cp437Glyph(glyphs[i])));
  std::vector<WORD> attributes(count, attribute);
  DWORD written = 0;
  WriteConsoleOutputCharacterW(state_->output, wide.data(), static_cast<DWORD>(count), cell(*state_, row, column), &written);
  WriteConsoleOutputAttribute(state_->output, attributes.data(), static_cast<DWORD>(count), cell(*state_, row, column),
                              &written);
}

void Win32Host::setCursor(int row, int column) { SetConsoleCursorPosition(state_->output, cell(*state_, row, column)); }

void Win32Host::scrollUp(int firstRow, int lastRow) {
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

void Win32Host::clearRows(int firstRow, int lastRow) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(state_->output, &info)) return;
  DWORD width = static_cast<DWORD>(info.srWindow.Right - state_->windowLeft + 1);
  for (int row = firstRow; row <= lastRow; ++row) {
    DWORD written = 0;
    FillConsoleOutputCharacterW(state_->output, L' ', width, cell(*state_, row, 1), &written);
    FillConsoleOutputAttribute(state_->output, DisplayAttribute, width, cell(*state_, row, 1), &written);
  }
}

void Win32Host::beep() {
  DWORD written = 0;
  WriteConsoleW(state_->output, L"\a", 1, &written, nullptr);
}

KeyPoll Win32Host::takeKey(KeyStroke& key) {
  // Waiting a little keeps the question's polling loop idle.
  DWORD waited = WaitForSingleObject(state_->input, 10);
  if (waited == WAIT_FAILED) return KeyPoll::InputGone;
  if (waited != WAIT_OBJECT_0) return KeyPoll::NoKey;
  INPUT_RECORD record;
  DWORD count = 0;
  while (PeekConsoleInputW(state_->input, &record, 1, &count) && count == 1) {
    ReadConsoleInputW(state_->input, &record, 1, &count);
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    if (pcKeyFromEvent(event.wVirtualKeyCode, event.wVirtualScanCode, static_cast<char16_t>(event.uChar.UnicodeChar),
                       event.dwControlKeyState, key)) {
      return KeyPoll::Key;
    }
  }
  return KeyPoll::NoKey;
}

bool Win32Host::resumedAfterStop() { return false; }

void Win32Host::flushTypeAhead() { FlushConsoleInputBuffer(state_->input); }

KeyStroke Win32Host::waitForKey() {
  KeyStroke key;
  for (;;) {
    KeyPoll poll = takeKey(key);
    if (poll == KeyPoll::Key) return key;
    if (poll == KeyPoll::InputGone || !state_->inputIsConsole) return KeyStroke{};
  }
}

SystemVersion Win32Host::systemVersion() { return SystemVersion{5, 0}; }

bool Win32Host::memoryAvailable() { return true; }

std::string Win32Host::commandTail() { return state_->commandTail; }

void Win32Host::takeOverSettings() {
  if (state_->inputIsConsole && GetConsoleMode(state_->input, &state_->savedInputMode)) {
    GetConsoleMode(state_->output, &state_->savedOutputMode);
    state_->modesSaved = true;
    // Keys one at a time, no echo, and Ctrl-C as a key rather than a signal.
    DWORD mode = state_->savedInputMode & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    SetConsoleMode(state_->input, mode);
  }
  state_->handlerInstalled = SetConsoleCtrlHandler(ignoreBreak, TRUE);
}

void Win32Host::giveBackSettings() {
  if (state_->modesSaved) {
    SetConsoleMode(state_->input, state_->savedInputMode);
    if (state_->outputIsConsole) SetConsoleMode(state_->output, state_->savedOutputMode);
    state_->modesSaved = false;
  }
  if (state_->handlerInstalled) {
    SetConsoleCtrlHandler(ignoreBreak, FALSE);
    state_->handlerInstalled = false;
  }
}

void Win32Host::exitProcess(int status) { ExitProcess(static_cast<UINT>(status)); }

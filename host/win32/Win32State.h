// The Windows host's state: its files', and its console's with the process's.
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/win32/Win32Host.h"
#include "host/win32/SystemFolders.h"
#include "host/win32/Win32Names.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows names are UTF-16");

inline const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline std::u16string utf16(const wchar_t* text) { return std::u16string(reinterpret_cast<const char16_t*>(text)); }

// A text that Windows fills in: asked again with the length it reports until
// it fits, so that a long path is never cut or left unfilled.
template <typename Call>
bool filledText(Call call, std::u16string& text) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) {
      text = utf16(buffer.data());
      return true;
    }
    buffer.resize(length + 1);
  }
}

// A file that setAsideFile took from its name: the handle kept on it, its
// folder, its entry as it was, and where it waits. Once the run creates the
// new file under that name, a handle on the new file, its identity and its
// DOS name, so that putting the old file back first deletes that very file.
struct SetAsideEntry {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::u16string directory;
  WindowsEntry entry;
  std::u16string asideName;
  HANDLE created = INVALID_HANDLE_VALUE;
  FileIdentity createdIdentity;
  DosName createdName;
};

struct Win32FileState {
  WindowsNames names;
  SystemFolders folders;
  // The files the run has open. Every file call holds the lock, so that the
  // ending on a closed console window never closes a handle under a call.
  SRWLOCK fileLock = SRWLOCK_INIT;
  std::set<HANDLE> openFiles;
  // What openExisting's handles may gain: their entry's name, to be checked
  // on the handle reopened for writing.
  struct OpenedEntry {
    std::u16string name;
    bool isDevice = false;
    bool canRead = false;
    bool canWrite = false;  // a device opened as before; a file once gained
    bool mayWrite = false;  // neither a link nor read-only when it was opened
  };
  std::map<HANDLE, OpenedEntry> opened;
  std::vector<SetAsideEntry> setAside;
};

struct Win32ConsoleState {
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
  // The run's files, which a closing console window closes.
  Win32FileState* files = nullptr;
};

// Holds the file lock for one file call.
class FileCall {
 public:
  explicit FileCall(Win32FileState& state) : lock_(&state.fileLock) { AcquireSRWLockExclusive(lock_); }
  ~FileCall() { ReleaseSRWLockExclusive(lock_); }
  FileCall(const FileCall&) = delete;
  FileCall& operator=(const FileCall&) = delete;

 private:
  SRWLOCK* lock_;
};

// Closes every file the run has open; the caller holds the file lock.
void closeOpenFiles(Win32FileState& state);
// Puts the files set aside back under their names where those are still
// free; the caller holds the file lock.
void restoreSetAsideFiles(Win32FileState& state);

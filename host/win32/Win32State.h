// The Windows host's state, shared by its file and console halves.
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>

#include "host/win32/Win32Host.h"
#include "host/win32/Win32Names.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows names are UTF-16");

inline const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline std::u16string utf16(const wchar_t* text) { return std::u16string(reinterpret_cast<const char16_t*>(text)); }

// The directory services of Windows behind the name rules.
class SystemFolders final : public WindowsFolders {
 public:
  bool list(const std::u16string& directory, std::vector<WindowsEntry>& entries) override;
  bool lookUp(const std::u16string& directory, const std::u16string& name, WindowsEntry& entry) override;
  bool processDirectory(std::u16string& path) override;
  bool driveDirectory(uint8_t drive, std::u16string& path) override;
  uint32_t drivesInUse() override;
};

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
};

// Holds the file lock for one file call.
class FileCall {
 public:
  explicit FileCall(Win32Host::State& state) : lock_(&state.fileLock) { AcquireSRWLockExclusive(lock_); }
  ~FileCall() { ReleaseSRWLockExclusive(lock_); }
  FileCall(const FileCall&) = delete;
  FileCall& operator=(const FileCall&) = delete;

 private:
  SRWLOCK* lock_;
};

// Closes every file the run has open; the caller holds the file lock.
void closeOpenFiles(Win32Host::State& state);

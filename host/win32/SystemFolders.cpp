#include "host/win32/SystemFolders.h"

#include <windows.h>

#include "host/win32/Win32State.h"

namespace {

// The real long names of a path's folders, whatever spelling Windows kept.
std::u16string longPathOf(const std::u16string& path) {
  std::u16string normal;
  bool ok = filledText([&](wchar_t* buffer, DWORD size) { return GetLongPathNameW(wide(path), buffer, size); }, normal);
  return ok ? normal : path;
}

WindowsEntry entryOf(const WIN32_FIND_DATAW& found) {
  WindowsEntry entry;
  entry.name = utf16(found.cFileName);
  entry.shortName = utf16(found.cAlternateFileName);
  entry.attributes = found.dwFileAttributes;
  entry.reparseTag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
  return entry;
}

}  // namespace

bool SystemFolders::list(const std::u16string& directory, std::vector<WindowsEntry>& entries) {
  entries.clear();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(wide(joinWindowsPath(directory, u"*")), FindExInfoStandard, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::u16string name = utf16(found.cFileName);
    if (name != u"." && name != u"..") entries.push_back(entryOf(found));
  } while (FindNextFileW(search, &found));
  bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete;
}

bool SystemFolders::lookUp(const std::u16string& directory, const std::u16string& name, WindowsEntry& entry) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide(joinWindowsPath(directory, name)), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  // Found by its own name, not by its short name.
  if (utf16(found.cFileName) != name) return false;
  entry = entryOf(found);
  return true;
}

bool SystemFolders::processDirectory(std::u16string& path) {
  if (!filledText([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); }, path)) return false;
  path = longPathOf(path);
  return true;
}

bool SystemFolders::driveDirectory(uint8_t drive, std::u16string& path) {
  // Windows keeps a current directory for every drive; "X:" names it.
  const wchar_t relative[] = {static_cast<wchar_t>(drive), L':', 0};
  if (!filledText([&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(relative, size, buffer, nullptr); },
                  path)) {
    return false;
  }
  path = longPathOf(path);
  return true;
}

uint32_t SystemFolders::drivesInUse() { return GetLogicalDrives(); }

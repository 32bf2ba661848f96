#include "kelmpack/LookedAtFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "kelmpack/Unicode.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#ifndef _WIN32
int reachFrom(FilesFolder& folder, const std::string& file, const char*& name) {
  name = file.c_str();
  size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash + 1 == file.size()) return AT_FDCWD;
  std::string_view part(file.data(), slash == 0 ? 1 : slash);
  if (!folder.tried || folder.path != part) {
    if (folder.descriptor >= 0) ::close(folder.descriptor);
    folder.path = part;
    folder.tried = true;
    folder.descriptor = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (folder.descriptor < 0) return AT_FDCWD;
  name = file.c_str() + slash + 1;
  return folder.descriptor;
}
#endif

#ifdef _WIN32
bool identifyOpenFile(HANDLE file, FileFacts& facts) {
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  facts.device = information.dwVolumeSerialNumber;
  facts.node = static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  facts.size = static_cast<int64_t>(static_cast<uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow);
  return true;
}
#endif

bool lookAt(const std::string& path, FilesFolder& folder, FileFacts& facts, std::string& why) {
#ifdef _WIN32
  (void)folder;
  std::error_code error;
  fs::file_status status = fs::status(pathOf(path), error);
  facts.regular = !error && fs::is_regular_file(status);
  if (error) why = error.message();
  if (!facts.regular) return !error;
  // The file's identity, which the one opened to be read must have, through
  // a handle that may only look at it: no other program's sharing stands in
  // the way. A file that is gone since is not a regular file any more.
  HANDLE file = CreateFileW(pathOf(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  facts.regular = file != INVALID_HANDLE_VALUE && identifyOpenFile(file, facts);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return true;
#else
  struct stat info;
  const char* name = nullptr;
  int from = reachFrom(folder, path, name);
  if (::fstatat(from, name, &info, 0) != 0) {
    why = std::strerror(errno);
    return false;
  }
  facts.regular = S_ISREG(info.st_mode);
  facts.size = info.st_size;
  facts.device = info.st_dev;
  facts.node = info.st_ino;
  return true;
#endif
}

#ifdef _WIN32
bool isFileLookedAt(HANDLE file, uint64_t device, uint64_t node, const std::string& path, std::string& why) {
  FileFacts opened;
  if (!identifyOpenFile(file, opened)) {
    why = path + ": not a regular file";
  } else if (opened.device != device || opened.node != node) {
    why = path + ": changed while it was packed: another file";
  } else {
    return true;
  }
  return false;
}
#else
bool isFileLookedAt(int descriptor, uint64_t device, uint64_t node, const std::string& path, std::string& why) {
  struct stat info;
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = path + ": not a regular file";
  } else if (static_cast<uint64_t>(info.st_dev) != device || static_cast<uint64_t>(info.st_ino) != node) {
    why = path + ": changed while it was packed: another file";
  } else {
    return true;
  }
  return false;
}
#endif

#include "host/posix/PosixFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "host/Cp437.h"
#include "host/DosNames.h"

namespace {

std::string upperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The DOS form of a host entry name: code page 437, upper case. Empty when the
// name has no such form.
std::string dosFormOf(const std::string& hostName) {
  std::string bytes;
  if (!utf8ToCp437(hostName, bytes)) return std::string();
  return upperAscii(bytes);
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Finds the host entry of a directory that a DOS component names: the same
// name first, else one whose DOS form is the component.
bool findEntry(const std::string& directory, const std::string& component, std::string& entry) {
  std::string direct = cp437ToUtf8(component);
  struct stat info;
  if (lstat((directory + "/" + direct).c_str(), &info) == 0) {
    entry = direct;
    return true;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return false;
  while (dirent* item = readdir(dir.get())) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    if (dosFormOf(name) == component) {
      entry = name;
      return true;
    }
  }
  return false;
}

enum class Mapping { Found, Missing, ParentMissing };

// Maps a resolved DOS name onto a host path. A missing last component yields
// the path under which it would be created.
Mapping mapName(const PosixHost::FileState& state, const DosName& name, std::string& path) {
  if (name.size() < 2 || name[1] != ':' || (name[0] != 'C')) return Mapping::ParentMissing;
  std::string rest = name.substr(2);
  std::string directory = "/";
  std::vector<std::string> parts = components(rest);
  size_t first = 0;
  // Names in the current directory are reached through it, never by a walk
  // from the root that could resolve to another directory.
  std::vector<std::string> current = components(state.currentDirectoryDos);
  if (state.haveCurrentDirectory && parts.size() > current.size() &&
      std::equal(current.begin(), current.end(), parts.begin())) {
    directory = ".";
    first = current.size();
  }
  for (size_t i = first; i < parts.size(); ++i) {
    std::string entry;
    bool found = findEntry(directory, parts[i], entry);
    bool last = i + 1 == parts.size();
    if (!found) {
      if (!last) return Mapping::ParentMissing;
      path = (directory == "/" ? "" : directory) + "/" + cp437ToUtf8(parts[i]);
      return Mapping::Missing;
    }
    directory = (directory == "/" ? "" : directory) + "/" + entry;
    if (!last) {
      struct stat info;
      if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return Mapping::ParentMissing;
    }
  }
  path = directory;
  return Mapping::Found;
}

HostResult answer(HostAnswer a) { return HostResult{a, {}}; }

HostResult deviceFailure(DeviceFailureKind kind, bool isDisk = true) {
  HostResult result{HostAnswer::DeviceFailure, {}};
  result.failure.kind = kind;
  result.failure.isDisk = isDisk;
  return result;
}

void ensureCurrentDirectory(PosixHost::FileState& state) {
  if (state.haveCurrentDirectory) return;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return;
  std::string dos;
  for (const std::string& part : components(buffer)) {
    if (!dos.empty()) dos += '\\';
    dos += dosFormOf(part);
  }
  state.currentDirectoryDos = dos;
  state.haveCurrentDirectory = true;
}

}  // namespace

HostResult answerForErrno(int error) {
  switch (error) {
    case 0: return answer(HostAnswer::Done);
    case ENOENT: return answer(HostAnswer::FileNotFound);
    case ENOTDIR: return answer(HostAnswer::PathNotFound);
    case EACCES: case EPERM: case EISDIR: case ELOOP: case EEXIST:
      return answer(HostAnswer::AccessDenied);
    case EBUSY: case ETXTBSY: return answer(HostAnswer::SharingViolation);
    case EAGAIN: return answer(HostAnswer::LockViolation);
    case EMFILE: case ENFILE: return answer(HostAnswer::TooManyOpenFiles);
    case ENOSPC: case EDQUOT: return answer(HostAnswer::DirectoryFull);
    case EROFS: return deviceFailure(DeviceFailureKind::WriteProtected);
    case EIO: return deviceFailure(DeviceFailureKind::GeneralFailure);
    case ENXIO: case ENODEV: return deviceFailure(DeviceFailureKind::UnknownUnit);
    case ENOMEDIUM: return deviceFailure(DeviceFailureKind::NotReady);
    case EMEDIUMTYPE: return deviceFailure(DeviceFailureKind::UnknownMedium);
    default: return answer(HostAnswer::Refused);
  }
}

HostResult PosixHost::openExisting(const DosName& name, FileAccess access, HostHandle& handle) {
  ensureCurrentDirectory(*files_);
  std::string path;
  Mapping mapping = mapName(*files_, name, path);
  if (mapping == Mapping::ParentMissing) return answer(HostAnswer::PathNotFound);
  if (mapping == Mapping::Missing) return answer(HostAnswer::FileNotFound);
  // Output never goes through a symbolic link: only reading follows one.
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (access) {
    case FileAccess::ReadWrite: flags |= O_RDWR | O_NOFOLLOW; break;
    case FileAccess::WriteOnly: flags |= O_WRONLY | O_NOFOLLOW; break;
    case FileAccess::ReadOnly: flags |= O_RDONLY; break;
  }
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    // A read-only medium refuses writing access at the open: the file is read-only there.
    if (errno == EROFS) return answer(HostAnswer::AccessDenied);
    return answerForErrno(errno);
  }
  handle = fd;
  return answer(HostAnswer::Done);
}

HostResult PosixHost::createFile(const DosName& name, HostHandle& handle) {
  ensureCurrentDirectory(*files_);
  std::string path;
  Mapping mapping = mapName(*files_, name, path);
  if (mapping == Mapping::ParentMissing) return answer(HostAnswer::PathNotFound);
  if (mapping == Mapping::Found) return answer(HostAnswer::AccessDenied);
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return answerForErrno(errno);
  handle = fd;
  return answer(HostAnswer::Done);
}

HostResult PosixHost::closeFile(HostHandle handle) {
  if (::close(handle) != 0 && errno != EINTR) return answerForErrno(errno);
  return answer(HostAnswer::Done);
}

HostResult PosixHost::readFile(HostHandle handle, uint8_t* destination, uint32_t count, uint32_t& moved) {
  moved = 0;
  while (moved < count) {
    ssize_t got = ::read(handle, destination + moved, count - moved);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) return answer(HostAnswer::AccessDenied);
      return answerForErrno(errno);
    }
    if (got == 0) break;
    moved += static_cast<uint32_t>(got);
  }
  return answer(HostAnswer::Done);
}

HostResult PosixHost::writeFile(HostHandle handle, const uint8_t* source, uint32_t count, uint32_t& moved) {
  moved = 0;
  while (moved < count) {
    ssize_t put = ::write(handle, source + moved, count - moved);
    if (put < 0) {
      if (errno == EINTR) continue;
      // A full disk or an exceeded limit is a short count, as DOS reports it.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      if (errno == EBADF) return answer(HostAnswer::AccessDenied);
      return answerForErrno(errno);
    }
    if (put == 0) break;
    moved += static_cast<uint32_t>(put);
  }
  return answer(HostAnswer::Done);
}

HostResult PosixHost::seekFile(HostHandle handle, int64_t offset, SeekOrigin origin, int64_t& reached) {
  int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t result = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (result < 0) return answerForErrno(errno);
  reached = result;
  return answer(HostAnswer::Done);
}

HostResult PosixHost::deleteFile(const DosName& name) {
  ensureCurrentDirectory(*files_);
  std::string path;
  if (mapName(*files_, name, path) != Mapping::Found) return answer(HostAnswer::FileNotFound);
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return answerForErrno(errno);
  // A link and a file the user may not write are read-only: they stay.
  if (S_ISLNK(info.st_mode)) return answer(HostAnswer::AccessDenied);
  if (S_ISDIR(info.st_mode)) return answer(HostAnswer::FileNotFound);
  if (access(path.c_str(), W_OK) != 0) return answer(HostAnswer::AccessDenied);
  if (::unlink(path.c_str()) != 0) return answerForErrno(errno);
  return answer(HostAnswer::Done);
}

HostResult PosixHost::findFiles(const DosName& pattern, std::vector<std::string>& names) {
  ensureCurrentDirectory(*files_);
  names.clear();
  std::string directory;
  std::string parent = parentPart(pattern);
  if (parent.size() <= 2) {
    directory = "/";
  } else if (mapName(*files_, parent, directory) != Mapping::Found) {
    return answer(HostAnswer::PathNotFound);
  }
  std::string wanted = lastComponent(pattern);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return answerForErrno(errno);
  while (dirent* item = readdir(dir.get())) {
    std::string name = item->d_name;
    if (name.empty() || name[0] == '.') continue;  // hidden
    struct stat info;
    if (lstat((directory + "/" + name).c_str(), &info) != 0) continue;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
    std::string dos = dosFormOf(name);
    if (!dos.empty() && dosNameMatches(wanted, dos)) names.push_back(dos);
  }
  return answer(HostAnswer::Done);
}

uint8_t PosixHost::currentDrive() { return 'C'; }

HostResult PosixHost::currentDirectory(uint8_t drive, std::string& directory) {
  if (drive != 'C') return answer(HostAnswer::NoSuchDrive);
  ensureCurrentDirectory(*files_);
  if (!files_->haveCurrentDirectory) return answer(HostAnswer::NoSuchDrive);
  directory = files_->currentDirectoryDos;
  return answer(HostAnswer::Done);
}

HostResult PosixHost::deviceInformation(HostHandle handle, DeviceInformation& information) {
  struct stat info;
  if (fstat(handle, &info) != 0) return answerForErrno(errno);
  information = DeviceInformation{};
  information.isCharacterDevice = S_ISCHR(info.st_mode);
  information.isConsoleOutput = information.isCharacterDevice && isatty(handle);
  return answer(HostAnswer::Done);
}

HostResult PosixHost::setRawMode(HostHandle) { return answer(HostAnswer::Done); }

HostResult PosixHost::identifyHandle(HostHandle handle, FileIdentity& identity) {
  struct stat info;
  if (fstat(handle, &info) != 0) return answerForErrno(errno);
  identity = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return answer(HostAnswer::Done);
}

HostResult PosixHost::identifyName(const DosName& name, FileIdentity& identity) {
  ensureCurrentDirectory(*files_);
  std::string path;
  if (mapName(*files_, name, path) != Mapping::Found) return answer(HostAnswer::FileNotFound);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return answerForErrno(errno);
  identity = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return answer(HostAnswer::Done);
}

#include "host/posix/PosixFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "format/DosNames.h"
#include "host/SetAsideName.h"
#include "host/posix/Portability.h"
#include "host/posix/PosixErrors.h"
#include "host/posix/PosixTerminal.h"
#include "host/posix/SystemCalls.h"

namespace {

// The run handles a continue and a hang-up without restarting the call they
// interrupt, so that a wait for a key ends at once; an open or a descriptor's
// move that one of them interrupts is made again instead of failing the run.
int openFile(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = systemCalls.open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int openFileAt(int directory, const char* path, int flags) {
  int fd;
  do {
    fd = systemCalls.openat(directory, path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int moveDescriptor(int from, int to, int flags) {
  int fd;
  do {
    fd = systemCalls.dup3(from, to, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool onReadOnlyMedium(int fd) {
  struct statvfs medium;
  return systemCalls.fstatvfs(fd, &medium) == 0 && (medium.f_flag & ST_RDONLY);
}

FileIdentity identityOf(const struct stat& info) {
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// What a write through a handle without write access gets: access denied, or
// on a read-only medium a write-protected disk.
HostResult writeRefusal(int fd);

// A file mounted over its name from elsewhere, whose writing would reach
// outside the directory. The kernel marks a mount's root; where it cannot
// tell, a device other than the directory's shows it. The device alone would
// not do: every file of an overlay whose layers lie on different file systems
// has a device of its own.
bool standsElsewhere(const struct statx& info, uint64_t directoryDevice) {
  if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return makedev(info.stx_dev_major, info.stx_dev_minor) != directoryDevice;
}

// The file open on fd, when it may be written where it stands: a device, or a
// regular file with no other hard link, which would see the change under its
// other names, and not mounted from elsewhere.
bool mayWriteInPlace(int fd, const MappedName& mapped, FileIdentity& identity) {
  struct statx info;
  if (systemCalls.statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_NLINK | STATX_INO, &info) != 0) return false;
  identity = FileIdentity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
  if (!S_ISREG(info.stx_mode)) return S_ISCHR(info.stx_mode);
  return info.stx_nlink <= 1 && !standsElsewhere(info, mapped.directoryIdentity.device);
}

// A file that may be written but not read: opened without any access, and only
// when it could be written in place, as its write-only open would have been.
int openWithoutAccess(const std::string& path, const MappedName& mapped) {
  if (systemCalls.faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return -1;
  int fd = openFile(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  FileIdentity identity;
  if (!mayWriteInPlace(fd, mapped, identity)) {
    systemCalls.close(fd);
    return -1;
  }
  return fd;
}

HostResult answerForMapping(Mapping mapping) {
  switch (mapping) {
    case Mapping::Found: return answer(HostAnswer::Done);
    case Mapping::Missing: return answer(HostAnswer::FileNotFound);
    case Mapping::ParentMissing: return answer(HostAnswer::PathNotFound);
    case Mapping::NoSuchDrive: return answer(HostAnswer::NoSuchDrive);
    case Mapping::Unknown: return answer(HostAnswer::Refused);
  }
  return answer(HostAnswer::Refused);
}

// An ordinary file as directory search and delete see it. A symbolic link
// counts as one, so that it is matched and then refused like a read-only file.
bool isOrdinaryEntry(const std::string& path) {
  struct stat info;
  return systemCalls.lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

HostResult writeRefusal(int fd) {
  return onReadOnlyMedium(fd) ? answerForErrno(EROFS) : answer(HostAnswer::AccessDenied);
}

// What a refused removal of a name answers. A file mounted over the name
// cannot go; it stays as a read-only one does.
HostResult removalRefusal(int error) {
  return error == EBUSY ? answer(HostAnswer::AccessDenied) : answerForErrno(error);
}

// The random part of the run's set-aside names, from the system. A system
// that gives none leaves the process id and the clock, which differ at least
// from run to run and from draw to draw.
uint64_t drawnNamePart() {
  uint64_t drawn = 0;
  ssize_t got;
  do {
    got = systemCalls.getrandom(&drawn, sizeof drawn, 0);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof drawn)) return drawn;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(getpid()) << 40 ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
         static_cast<uint64_t>(now.tv_nsec);
}

// Removes the file at path only when it is the file of that identity. The
// name is first moved to a name of the run's own beside it, in one step, and
// what was moved is checked there: a file that another program put at the
// name after the check before (an editor's save, a sync) is moved back, never
// removed. On an overlay a rename copies a lower file up whole, so there, and
// where the file system has no exclusive rename, the name is removed at once.
// With keptAt, the file checked is not removed but left where it was moved,
// which keptAt then names; it stays empty where the name was removed at once.
// With onlyEmpty, a file that is no longer empty is not removed either.
// Whether a directory lies on an overlay is asked once for each directory:
// its identity holds its file system for as long as it stands.
HostResult removeIfStill(PosixFileState& files, const MappedName& mapped, const std::string& path,
                         const FileIdentity& expected, std::string* keptAt, bool onlyEmpty = false) {
  if (!files.overlayChecked || files.overlayCheckedFor != mapped.directoryIdentity) {
    struct statfs medium;
    files.onOverlay = systemCalls.statfs(mapped.directory.c_str(), &medium) == 0 &&
                      static_cast<unsigned long>(medium.f_type) == OVERLAYFS_SUPER_MAGIC;
    files.overlayChecked = true;
    files.overlayCheckedFor = mapped.directoryIdentity;
  }
  bool onOverlay = files.onOverlay;
  std::string aside;
  int moved = -1;
  for (int attempt = 0; !onOverlay && moved != 0 && attempt < 8; ++attempt) {
    // Drawn at the first set-aside, and again when a name is taken: by chance,
    // or by someone who saw one of the run's names.
    if (!files.asideNamesDrawn || attempt > 0) files.asideNamePart = drawnNamePart();
    files.asideNamesDrawn = true;
    aside = joinPath(mapped.directory, setAsideName(files.asideNamePart, ++files.asideNameCount));
    moved = systemCalls.renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno != EEXIST) break;
  }
  if (onOverlay || (moved != 0 && (errno == EINVAL || errno == ENOSYS))) {
    if (systemCalls.unlink(path.c_str()) != 0) return removalRefusal(errno);
    return answer(HostAnswer::Done);
  }
  if (moved != 0) return removalRefusal(errno);
  struct stat info;
  if (systemCalls.lstat(aside.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || identityOf(info) != expected ||
      (onlyEmpty && info.st_size != 0)) {
    // Not the file asked about: it goes back, unless yet another file took the
    // name meanwhile, when it stays at the run's name and is still not lost.
    systemCalls.renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    return answer(HostAnswer::FileNotFound);
  }
  if (keptAt) {
    *keptAt = std::move(aside);
    return answer(HostAnswer::Done);
  }
  if (systemCalls.unlink(aside.c_str()) != 0) {
    int error = errno;
    systemCalls.renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    return removalRefusal(error);
  }
  return answer(HostAnswer::Done);
}

}  // namespace

PosixFiles::PosixFiles(PosixTerminalState* terminal)
    : files_(std::make_unique<PosixFileState>()), terminal_(terminal) {}

PosixFiles::~PosixFiles() { releaseSignals(files_->signalsHeld); }

HostResult PosixFiles::openExisting(const DosName& name, HostHandle& handle) {
  return openExistingWith(name, handle, true);
}

void PosixFiles::forgetLengthAtOpen() { files_->lengthAtOpenOf = -1; }

HostResult PosixFiles::openExistingWith(const DosName& name, HostHandle& handle, bool mayReadAnew) {
  forgetLengthAtOpen();
  MappedName mapped;
  Mapping mapping = mapName(files_->names, name, mapped);
  files_->lastMissingName.clear();
  if (mapping == Mapping::Missing) {
    files_->lastMissingName = name;
    files_->lastMissing = std::move(mapped);
  }
  if (mapping != Mapping::Found) return answerForMapping(mapping);
  // Reading follows a symbolic link; writing never will. O_NONBLOCK keeps the
  // open of a FIFO from waiting for a writer.
  std::string path = mapped.path();
  bool canRead = true;
  int fd = openFile(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    struct stat info;
    if (error == EACCES || error == EPERM) {
      fd = openWithoutAccess(path, mapped);
      if (fd < 0) return answerForErrno(error);
      canRead = false;
    } else if (error == ENXIO && systemCalls.stat(path.c_str(), &info) == 0 &&
               (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
      // A socket cannot be opened, nor a FIFO for writing without a reader: neither is a file.
      return answer(HostAnswer::AccessDenied);
    } else if (error == ENOENT && systemCalls.lstat(path.c_str(), &info) == 0) {
      // A dangling symbolic link cannot be read, but it is the entry the name
      // finds: nothing is created beside it.
      return answer(HostAnswer::AccessDenied);
    } else if (error == ENOENT && mayReadAnew && forgetListing(files_->names, mapped.directoryIdentity)) {
      // Another program removed the entry that the kept listing names (while a
      // question waited): the name is looked for again in the directory as it
      // is now, which may hold another entry of the name.
      return openExistingWith(name, handle, false);
    } else {
      return answerForErrno(error);
    }
  }
  // Only regular files and character devices are files here; a FIFO or a
  // socket could hang or feed the run. Regular files ignore O_NONBLOCK; a
  // device gets blocking transfers back.
  struct stat info;
  bool refused = systemCalls.fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode)) ||
                 (S_ISCHR(info.st_mode) && canRead &&
                  systemCalls.fcntl(fd, F_SETFL, systemCalls.fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK) != 0);
  if (refused) {
    systemCalls.close(fd);
    return answer(HostAnswer::AccessDenied);
  }
  if (S_ISREG(info.st_mode)) {
    files_->regularFiles.insert(fd);
    files_->lengthAtOpenOf = fd;
    files_->lengthAtOpen = info.st_size;
  }
  files_->opened.push_back(OpenedFile{fd, std::move(mapped), identityOf(info), canRead, S_ISCHR(info.st_mode)});
  handle = fd;
  return answer(HostAnswer::Done);
}

// The entry is opened again by its name in the directory it was found in, and
// taken only when it is the very file the handle holds; then it replaces the
// handle's open file, keeping the handle's number.
HostResult PosixFiles::gainWriteAccess(HostHandle& handle) {
  forgetLengthAtOpen();
  auto held = std::find_if(files_->opened.begin(), files_->opened.end(),
                           [handle](const OpenedFile& file) { return file.handle == handle; });
  // Only openExisting's handles lack write access.
  if (held == files_->opened.end()) return answer(HostAnswer::AccessDenied);
  const MappedName& mapped = held->name;
  // A file that may not be written in place is refused from the handle held,
  // never opened for writing to be refused.
  FileIdentity identity;
  if (!mayWriteInPlace(handle, mapped, identity)) return writeRefusal(handle);
  int directory = AT_FDCWD;  // the current directory, which the process holds
  if (mapped.directory != ".") {
    directory = openFile(mapped.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (directory < 0 || systemCalls.fstat(directory, &info) != 0 || identityOf(info) != mapped.directoryIdentity) {
      if (directory >= 0) systemCalls.close(directory);
      return writeRefusal(handle);
    }
  }
  // A file that took the name is not even opened: the open would show as a
  // write to its watchers. The check after the open is the one that holds.
  struct stat named;
  if (systemCalls.lstat(mapped.path().c_str(), &named) != 0 || identityOf(named) != held->identity) {
    if (directory != AT_FDCWD) systemCalls.close(directory);
    return writeRefusal(handle);
  }
  int flags = (held->canRead ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = openFileAt(directory, mapped.entry.c_str(), flags);
  int error = errno;
  if (directory != AT_FDCWD) systemCalls.close(directory);
  if (fd < 0) return error == EIO ? answerForErrno(error) : writeRefusal(handle);
  bool same = mayWriteInPlace(fd, mapped, identity) && identity == held->identity &&
              (!held->isDevice ||
               systemCalls.fcntl(fd, F_SETFL, systemCalls.fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK) == 0);
  if (!same || moveDescriptor(fd, handle, O_CLOEXEC) < 0) {
    systemCalls.close(fd);
    return writeRefusal(handle);
  }
  systemCalls.close(fd);
  return answer(HostAnswer::Done);
}

HostResult PosixFiles::createFile(const DosName& name, HostHandle& handle) {
  forgetLengthAtOpen();
  MappedName mapped;
  bool mappedByOpen = !name.empty() && files_->lastMissingName == name;
  if (mappedByOpen) mapped = std::move(files_->lastMissing);
  files_->lastMissingName.clear();
  if (!mappedByOpen) {
    Mapping mapping = mapNameFor(files_->names, name, true, mapped);
    if (mapping == Mapping::Found && mapped.entry == ".") return answer(HostAnswer::AccessDenied);
    // Missing: the entry is the last component's own name.
    if (mapping != Mapping::Found && mapping != Mapping::Missing) return answerForMapping(mapping);
  }
  // Under the name itself, whatever entry of another case the name finds.
  // Exclusive: never through a link that stands at the name, never over a file.
  int fd = openFile(mapped.path().c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return answerForErrno(noFollowError(errno));
  // The new file of a replacement: its identity is kept until the old file is
  // discarded, so that a run that ends before removes this very file when it
  // puts the old one back. One whose identity cannot be read could not be
  // told from another file later: should the run end before the discard, it
  // stays, and so does the old file, aside.
  auto replaced = std::find_if(files_->setAside.rbegin(), files_->setAside.rend(), [&mapped](const SetAsideFile& file) {
    return !file.replacementMade && file.name.directoryIdentity == mapped.directoryIdentity;
  });
  struct stat info;
  if (replaced != files_->setAside.rend() && systemCalls.fstat(fd, &info) == 0) {
    replaced->replacementMade = true;
    replaced->replacement = mapped;
    replaced->replacementIdentity = identityOf(info);
  }
  noteCreated(files_->names, mapped);
  files_->regularFiles.insert(fd);
  files_->newEmptyFiles.insert(fd);
  handle = fd;
  return answer(HostAnswer::Done);
}

HostResult PosixFiles::closeFile(HostHandle handle) {
  forgetLengthAtOpen();
  std::erase_if(files_->opened, [handle](const OpenedFile& file) { return file.handle == handle; });
  files_->regularFiles.erase(handle);
  files_->newEmptyFiles.erase(handle);
  auto raw = files_->rawTerminals.find(handle);
  if (raw != files_->rawTerminals.end()) {
    systemCalls.tcsetattr(handle, TCSANOW, &raw->second);
    files_->rawTerminals.erase(raw);
  }
  if (systemCalls.close(handle) != 0 && errno != EINTR) return answerForErrno(errno);
  return answer(HostAnswer::Done);
}

HostResult PosixFiles::readFile(HostHandle handle, uint8_t* destination, uint32_t count, uint32_t& moved) {
  return readFileFrom(handle, -1, destination, count, moved);
}

HostResult PosixFiles::readFileAt(HostHandle handle, int64_t offset, uint8_t* destination, uint32_t count,
                                  uint32_t& moved) {
  return readFileFrom(handle, offset, destination, count, moved);
}

HostResult PosixFiles::readFileFrom(HostHandle handle, int64_t offset, uint8_t* destination, uint32_t count,
                                    uint32_t& moved) {
  forgetLengthAtOpen();
  // A long copy shows what was drawn before it.
  if (terminal_) sendPendingDrawingIfDue(*terminal_);
  moved = 0;
  while (moved < count) {
    ssize_t got = offset < 0 ? systemCalls.read(handle, destination + moved, count - moved)
                             : systemCalls.pread(handle, destination + moved, count - moved,
                                                 static_cast<off_t>(offset + moved));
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

HostResult PosixFiles::writeFile(HostHandle handle, const uint8_t* source, uint32_t count, uint32_t& moved) {
  forgetLengthAtOpen();
  if (terminal_) sendPendingDrawingIfDue(*terminal_);
  moved = 0;
  files_->newEmptyFiles.clear();  // any handle may be open on one of them
  while (moved < count) {
    ssize_t put = systemCalls.write(handle, source + moved, count - moved);
    if (put < 0) {
      if (errno == EINTR) continue;
      // A full disk or an exceeded limit is a short count, as DOS reports it.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      // A file opened for reading only: on a read-only medium the disk is write-protected.
      if (errno == EBADF) return writeRefusal(handle);
      return answerForErrno(errno);
    }
    if (put == 0) break;
    moved += static_cast<uint32_t>(put);
  }
  return answer(HostAnswer::Done);
}

HostResult PosixFiles::seekFile(HostHandle handle, int64_t offset, SeekOrigin origin, int64_t& reached) {
  forgetLengthAtOpen();
  int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t result = systemCalls.lseek(handle, static_cast<off_t>(offset), whence);
  if (result < 0) return answerForErrno(errno);
  reached = result;
  return answer(HostAnswer::Done);
}

HostResult PosixFiles::fileLength(HostHandle handle, int64_t& length) {
  if (files_->lengthAtOpenOf == handle) {
    forgetLengthAtOpen();
    length = files_->lengthAtOpen;
    return answer(HostAnswer::Done);
  }
  if (files_->newEmptyFiles.count(handle)) {
    length = 0;
    return answer(HostAnswer::Done);
  }
  struct stat info;
  if (systemCalls.fstat(handle, &info) != 0) return answerForErrno(errno);
  length = info.st_size;
  return answer(HostAnswer::Done);
}

HostResult PosixFiles::extendFile(HostHandle handle, int64_t length) {
  forgetLengthAtOpen();
  files_->newEmptyFiles.clear();
  struct stat info;
  if (systemCalls.fstat(handle, &info) != 0) return answerForErrno(errno);
  if (info.st_size >= length) return answer(HostAnswer::Done);
  while (systemCalls.ftruncate(handle, static_cast<off_t>(length)) != 0) {
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return answer(HostAnswer::DiskFull);
    if (errno == EBADF || errno == EINVAL) return answer(HostAnswer::AccessDenied);  // not open for writing
    if (errno != EINTR) return answerForErrno(errno);
  }
  return answer(HostAnswer::Done);
}

HostResult PosixFiles::deleteFile(const DosName& name, const FileIdentity& expected) {
  return removeFile(name, expected, false);
}

HostResult PosixFiles::setAsideFile(const DosName& name, const FileIdentity& expected) {
  return removeFile(name, expected, true);
}

HostResult PosixFiles::discardSetAside() {
  HostResult result = answer(HostAnswer::Done);
  // The refused ones stay in the list, which keeps its room for the next replacement.
  std::erase_if(files_->setAside, [&result](const SetAsideFile& file) {
    if (systemCalls.unlink(file.aside.c_str()) == 0) return true;
    result = removalRefusal(errno);
    return false;
  });
  if (files_->setAside.empty()) releaseSignals(files_->signalsHeld);
  return result;
}

void PosixFiles::restoreSetAside() {
  for (const SetAsideFile& file : files_->setAside) {
    // The run's own new file goes first, checked before and after its move
    // aside as a deletion is; one that another program wrote to or put in its
    // place stays, and so does the old file, aside, when the name is still taken.
    if (file.replacementMade) {
      const MappedName& made = file.replacement;
      std::string path = made.path();
      struct stat info;
      if (systemCalls.lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 &&
          identityOf(info) == file.replacementIdentity &&
          removeIfStill(*files_, made, path, file.replacementIdentity, nullptr, true).done()) {
        noteDeleted(files_->names, made);
      }
    }
    if (systemCalls.renameat2(AT_FDCWD, file.aside.c_str(), AT_FDCWD, file.path.c_str(), RENAME_NOREPLACE) == 0) {
      // Back under its own spelling, which the kept listing may not hold.
      forgetListing(files_->names, file.name.directoryIdentity);
    }
  }
  files_->setAside.clear();
  releaseSignals(files_->signalsHeld);
}

HostResult PosixFiles::removeFile(const DosName& name, const FileIdentity& expected, bool keepAside) {
  forgetLengthAtOpen();
  MappedName mapped;
  Mapping mapping = mapName(files_->names, name, mapped);
  if (mapping == Mapping::NoSuchDrive) return answerForMapping(mapping);
  if (mapping != Mapping::Found || mapped.entry == ".") return answer(HostAnswer::FileNotFound);
  std::string path = mapped.path();
  struct stat info;
  if (systemCalls.lstat(path.c_str(), &info) != 0) return answerForErrno(errno);
  // A link to the file expected and a file the user may not write are
  // read-only: they stay. Any other entry at the name is not that file.
  if (S_ISLNK(info.st_mode)) {
    struct stat reached;
    bool same = systemCalls.stat(path.c_str(), &reached) == 0 && identityOf(reached) == expected;
    return answer(same ? HostAnswer::AccessDenied : HostAnswer::FileNotFound);
  }
  if (!S_ISREG(info.st_mode) || identityOf(info) != expected) return answer(HostAnswer::FileNotFound);
  // With the effective identity, as the unlink's own check: the kernel then
  // need not take on the real one for the question. The user's own file with
  // its owner's write right is writable without asking: its owner's rights
  // decide, and a read-only medium or an immutable file refuses the move
  // aside with the same answer.
  bool ownWritable = info.st_uid == files_->effectiveUser && (info.st_mode & S_IWUSR) != 0;
  if (!ownWritable && systemCalls.faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return errno == EROFS ? answerForErrno(EROFS) : answer(HostAnswer::AccessDenied);
  }
  // Held while the name is moved aside, also for a plain deletion: a signal
  // between the move and the deletion, or the move back of a file that was
  // not the one asked about, would leave that file under the run's name.
  std::string keptAt;
  holdSignals(files_->signalsHeld);
  HostResult removed = removeIfStill(*files_, mapped, path, expected, keepAside ? &keptAt : nullptr);
  if (!keptAt.empty()) files_->setAside.push_back({std::move(keptAt), std::move(path), mapped, false, {}, {}});
  if (files_->setAside.empty()) releaseSignals(files_->signalsHeld);
  if (!removed.done()) return removed;
  noteDeleted(files_->names, mapped);
  return answer(HostAnswer::Done);
}

HostResult PosixFiles::findFiles(const DosName& pattern, std::vector<std::string>& names) {
  forgetLengthAtOpen();
  names.clear();
  std::string directory;
  FileIdentity identity;
  Mapping mapping = mapDirectory(files_->names, parentPart(pattern), directory, identity);
  if (mapping == Mapping::NoSuchDrive) return answerForMapping(mapping);
  if (mapping != Mapping::Found) return answer(HostAnswer::PathNotFound);
  std::string wanted = lastComponent(pattern);
  if (wanted.empty()) return answer(HostAnswer::Done);
  if (!isDosPattern(wanted)) {
    // One name finds the one entry that it maps to, never others that resolve alike.
    MappedName mapped;
    if (mapName(files_->names, pattern, mapped) == Mapping::Found && mapped.entry != "." &&
        isOrdinaryEntry(mapped.path())) {
      names.push_back(wanted);
    }
    return answer(HostAnswer::Done);
  }
  DirectoryListing* listing = listingOf(files_->names, directory, identity);
  if (!listing) return answerForErrno(errno);
  // Only entries that their DOS names find again, so that deleting each match deletes that entry.
  for (const std::string& entry : listing->names()) {
    std::string form;
    std::string found;
    if (entry.empty() || !dosFormOfHostName(entry, form) || !dosNameMatches(wanted, form)) continue;
    if (!findEntry(files_->names, directory, identity, form, true, found) || found != entry) continue;
    if (isOrdinaryEntry(joinPath(directory, entry))) names.push_back(form);
  }
  return answer(HostAnswer::Done);
}

uint8_t PosixFiles::currentDrive() { return 'C'; }

HostResult PosixFiles::currentDirectory(uint8_t drive, std::string& directory) {
  if (drive != 'C') return answer(HostAnswer::NoSuchDrive);
  switch (loadCurrentDirectory(files_->names)) {
    case CurrentDirectoryState::Read: break;
    case CurrentDirectoryState::TooLong: return answer(HostAnswer::Refused);  // no DOS name can hold it
    default: return answer(HostAnswer::NoSuchDrive);
  }
  directory = currentDirectoryDos(files_->names);
  return answer(HostAnswer::Done);
}

HostResult PosixFiles::deviceInformation(HostHandle handle, DeviceInformation& information) {
  if (files_->regularFiles.count(handle)) {
    information = DeviceInformation{};
    return answer(HostAnswer::Done);
  }
  struct stat info;
  if (systemCalls.fstat(handle, &info) != 0) return answerForErrno(errno);
  information = DeviceInformation{};
  information.isCharacterDevice = S_ISCHR(info.st_mode);
  information.isConsoleOutput = information.isCharacterDevice && systemCalls.isatty(handle);
  return answer(HostAnswer::Done);
}

// Raw mode on a terminal: bytes pass both ways without any processing. Other
// character devices have no modes to switch.
HostResult PosixFiles::setRawMode(HostHandle handle) {
  if (!systemCalls.isatty(handle)) return answer(HostAnswer::Done);
  termios modes;
  if (systemCalls.tcgetattr(handle, &modes) != 0) return answerForErrno(errno);
  files_->rawTerminals.emplace(handle, modes);
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (systemCalls.tcsetattr(handle, TCSANOW, &modes) != 0) return answerForErrno(errno);
  return answer(HostAnswer::Done);
}

HostResult PosixFiles::identifyHandle(HostHandle handle, FileIdentity& identity) {
  for (const OpenedFile& file : files_->opened) {
    if (file.handle != handle) continue;
    identity = file.identity;
    return answer(HostAnswer::Done);
  }
  struct stat info;
  if (systemCalls.fstat(handle, &info) != 0) return answerForErrno(errno);
  identity = identityOf(info);
  return answer(HostAnswer::Done);
}

HostResult PosixFiles::identifyName(const DosName& name, FileIdentity& identity) {
  MappedName mapped;
  Mapping mapping = mapName(files_->names, name, mapped);
  if (mapping != Mapping::Found) return answerForMapping(mapping);
  std::string path = mapped.path();
  struct stat info;
  if (systemCalls.stat(path.c_str(), &info) != 0 && (errno != ENOENT || systemCalls.lstat(path.c_str(), &info) != 0)) return answerForErrno(errno);
  identity = identityOf(info);
  return answer(HostAnswer::Done);
}

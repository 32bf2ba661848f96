// The file services on Windows: resolved DOS names found by the rules of
// Win32Names, then reached through the wide Win32 file API by the real names
// of the entries ("\\?\" paths, so that no name is reshaped on the way).
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "format/DosNames.h"
#include "host/SetAsideName.h"
#include "host/win32/Win32State.h"

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
    case ERROR_PATH_NOT_FOUND: case ERROR_BAD_NETPATH: case ERROR_BAD_NET_NAME: case ERROR_DIRECTORY:
      return answer(HostAnswer::PathNotFound);
    case ERROR_INVALID_DRIVE: return answer(HostAnswer::NoSuchDrive);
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
HostHandle hostHandleOf(HANDLE handle) { return static_cast<HostHandle>(reinterpret_cast<intptr_t>(handle)); }

HostResult answerForMapping(WindowsMapping mapping) {
  switch (mapping) {
    case WindowsMapping::Found: return answer(HostAnswer::Done);
    case WindowsMapping::Missing: return answer(HostAnswer::FileNotFound);
    case WindowsMapping::ParentMissing: return answer(HostAnswer::PathNotFound);
    case WindowsMapping::NoSuchDrive: return answer(HostAnswer::NoSuchDrive);
  }
  return answer(HostAnswer::Refused);
}

// Whether an opened handle is the entry of that long name. Windows also opens
// an entry by its short name, so a name can reach an entry it is not; and a
// link that Windows does not report as one (wine's view of a Unix symbolic
// link) leads elsewhere. Either way the entry is not written or deleted.
bool hasName(HANDLE file, const std::u16string& name) {
  std::u16string path;
  if (!filledText([&](wchar_t* buffer, DWORD size) {
        return GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
      }, path)) {
    return false;
  }
  size_t cut = path.find_last_of(u"\\/");
  return (cut == std::u16string::npos ? path : path.substr(cut + 1)) == name;
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return FileIdentity{information.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

bool isLinkHandle(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(tag.ReparseTag);
}

// Ordinary files as directory search sees them: no hidden or system files,
// no directories. A link counts, so that it is matched and then refused.
bool isOrdinary(const WindowsEntry& entry) {
  return !(entry.attributes & (WindowsHidden | WindowsSystem | WindowsDirectory));
}

// A typed name of a device opens it, as it did on DOS.
bool deviceOf(const DosName& name, std::u16string& device) {
  return name.size() > 2 && name[1] == ':' && windowsDeviceOfName(lastComponent(name), device);
}

// Another program holding a file open without sharing what is asked is a
// sharing violation, which DOS reported as a critical error.
HostResult sharingRefusal(DWORD error) {
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return answerForError(error);
  HostResult result = deviceFailure(DeviceFailureKind::GeneralFailure);
  result.failure.sharingViolation = true;
  return result;
}

// Gives the file open on the handle another name in the same folder
// (directory is its "\\?\" path), not replacing anything there.
bool renameHandle(HANDLE file, const std::u16string& directory, const std::u16string& name) {
  // The system takes the kernel's form of the path: "\??\" for "\\?\".
  std::u16string target = u"\\??\\" + joinWindowsPath(directory, name).substr(4);
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), target.data(), target.size() * sizeof(char16_t));
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
}

// The random part of the run's set-aside names, from the system's random
// source. Its library is loaded, from the system folder, only when a file is
// first set aside: a run starts without it. Where it cannot be had, the
// process id and the clock stand in, which differ at least from run to run
// and from draw to draw.
uint64_t drawnNamePart() {
  using GenerateRandom = LONG(WINAPI*)(void* algorithm, PUCHAR buffer, ULONG count, ULONG flags);
  static const GenerateRandom generate = [] {
    HMODULE library = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC found = library ? GetProcAddress(library, "BCryptGenRandom") : nullptr;
    return reinterpret_cast<GenerateRandom>(reinterpret_cast<void (*)()>(found));
  }();
  constexpr ULONG SystemPreferredGenerator = 0x2;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG
  uint64_t drawn = 0;
  if (generate && generate(nullptr, reinterpret_cast<PUCHAR>(&drawn), sizeof drawn, SystemPreferredGenerator) >= 0) {
    return drawn;
  }
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(GetCurrentProcessId()) << 40 ^ static_cast<uint64_t>(now.QuadPart);
}

// Moves the file open on the handle to a name of the run's own in its folder,
// one that no DOS name reaches, never replacing anything there. It is not
// hidden: that would take a handle that may write the file (wine opens the
// file itself for writing for it), which a file the run does not write never
// gets. 0, or the error of the last rename tried.
DWORD moveAside(HANDLE file, const std::u16string& directory, SetAsideEntry& aside) {
  static uint64_t drawn = 0;
  static unsigned count = 0;
  DWORD error = ERROR_ALREADY_EXISTS;
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    // Drawn at the first set-aside, and again when a name is taken: by
    // chance, or by someone who saw one of the run's names.
    if (count == 0 || attempt > 0) drawn = drawnNamePart();
    std::string name = setAsideName(drawn, ++count);
    aside.asideName.assign(name.begin(), name.end());
    if (renameHandle(file, directory, aside.asideName)) return 0;
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  return error;
}

// FileDispositionInfoEx (Windows 10 1709 on), which these headers declare for
// no version they are built for, and its flags.
constexpr auto DispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD DispositionDelete = 0x1;
constexpr DWORD DispositionPosixSemantics = 0x2;

bool deleteWithPosixSemantics(HANDLE file) {
  DWORD posix = DispositionDelete | DispositionPosixSemantics;
  return SetFileInformationByHandle(file, DispositionInfoEx, &posix, sizeof posix);
}

// Marks the file for deletion once every handle on it is closed; its name
// stays taken until then.
bool deleteWhenClosed(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// A deletion refused on a file the run may delete: another program holds it.
HostResult deletionRefusal(DWORD error) {
  return sharingRefusal(error == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : error);
}

// A move aside refused. The handle already holds the right to delete, so no
// other program stands in the way: a refused access is the folder's, one the
// user may not change, as a plain deletion there would be refused. A failing
// device is itself; any other refusal, as no free name of the run's own, is
// a name that cannot be freed.
HostResult asideRefusal(DWORD error) {
  if (error == ERROR_ACCESS_DENIED) return answer(HostAnswer::AccessDenied);
  HostResult result = answerForError(error);
  return result.answer == HostAnswer::DeviceFailure ? result : sharingRefusal(ERROR_SHARING_VIOLATION);
}

// Deletes the file open on the handle so that its name is free at once, or
// leaves it as it was. A plain deletion keeps the name taken until every
// other program that holds the file has closed it, so that no new file can
// be created under it meanwhile. POSIX semantics free the name at once; where
// the system or the file system lacks them, the file first moves aside and
// is deleted there.
HostResult deleteFreeingName(HANDLE file, const MappedWindowsName& mapped) {
  if (deleteWithPosixSemantics(file)) return answer(HostAnswer::Done);
  DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED) {
    return sharingRefusal(error);
  }
  SetAsideEntry aside;
  // Neither way frees the name: nothing is deleted.
  error = moveAside(file, mapped.directory, aside);
  if (error != 0) return asideRefusal(error);
  if (deleteWhenClosed(file)) return answer(HostAnswer::Done);
  error = GetLastError();
  // Back under its own name, as it was.
  renameHandle(file, mapped.directory, mapped.entry.name);
  return deletionRefusal(error);
}

// Whether another entry of the folder answers to the name as well, as a twin
// of another case does (under wine, on a file system that tells case): the
// name would stay taken after the deletion, so that no new file could be
// made under it.
bool anotherAnswersToName(Win32FileState& state, const MappedWindowsName& mapped) {
  WindowsListing* listing = windowsListing(state.names, state.folders, mapped.directory);
  if (!listing) return false;
  const std::u16string& name = mapped.entry.name;
  if (hasTwinOfCase(*listing, name)) return true;
  // Windows folds the case of every letter, not only of a to z (É and é).
  if (std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; })) return false;
  for (const WindowsEntry& other : listing->entries) {
    if (!other.name.empty() && other.name != name &&
        CompareStringOrdinal(wide(other.name), -1, wide(name), -1, TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

// The file set aside from that name in that folder, whose new file is not made yet.
SetAsideEntry* setAsideAt(Win32FileState& state, const std::u16string& directory, const std::u16string& name) {
  for (SetAsideEntry& aside : state.setAside) {
    if (aside.created == INVALID_HANDLE_VALUE && aside.directory == directory &&
        CompareStringOrdinal(wide(aside.entry.name), -1, wide(name), -1, TRUE) == CSTR_EQUAL) {
      return &aside;
    }
  }
  return nullptr;
}

HostResult track(Win32FileState& state, HANDLE file, HostHandle& handle) {
  state.openFiles.insert(file);
  handle = hostHandleOf(file);
  return answer(HostAnswer::Done);
}

HostResult openDevice(Win32FileState& state, const std::u16string& device, DWORD rights, HostHandle& handle) {
  HANDLE file = CreateFileW(wide(device), rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError();
  return track(state, file, handle);
}

}  // namespace

void closeOpenFiles(Win32FileState& state) {
  for (HANDLE file : state.openFiles) CloseHandle(file);
  state.openFiles.clear();
  state.opened.clear();
}

Win32Files::Win32Files() : state_(std::make_unique<Win32FileState>()) {}

// A file set aside goes back under its name when the files' services end.
Win32Files::~Win32Files() { restoreSetAside(); }

HostResult Win32Files::openExisting(const DosName& name, HostHandle& handle) {
  FileCall call(*state_);
  std::u16string device;
  if (deviceOf(name, device)) {
    // A device opens with the first access granted: read-write, else write-only, else read-only
    // (the console's CON takes no read-write opening).
    const DWORD rights[] = {GENERIC_READ | GENERIC_WRITE, GENERIC_WRITE, GENERIC_READ};
    HostResult result;
    for (DWORD right : rights) {
      result = openDevice(*state_, device, right, handle);
      bool denied = result.answer == HostAnswer::AccessDenied || result.answer == HostAnswer::SharingViolation ||
                    result.answer == HostAnswer::LockViolation || result.answer == HostAnswer::Refused;
      if (!denied) {
        if (result.done()) state_->opened[handleOf(handle)] = {device, true, right != GENERIC_WRITE, right != GENERIC_READ, false};
        break;
      }
    }
    return result;
  }
  MappedWindowsName mapped;
  WindowsMapping mapping = mapWindowsName(state_->names, state_->folders, name, mapped);
  if (mapping != WindowsMapping::Found) return answerForMapping(mapping);
  if (mapped.isDirectoryItself || (mapped.entry.attributes & WindowsDirectory)) return answer(HostAnswer::AccessDenied);
  // Reading follows a link. A file that may be written but not read opens
  // with no access to its data, to be written once a write comes.
  bool mayWrite = !isLink(mapped.entry) && !(mapped.entry.attributes & WindowsReadOnly);
  bool canRead = true;
  HANDLE file = CreateFileW(wide(mapped.path()), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  DWORD error = GetLastError();
  if (file == INVALID_HANDLE_VALUE && error == ERROR_ACCESS_DENIED && mayWrite) {
    file = CreateFileW(wide(mapped.path()), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    canRead = false;
  }
  if (file == INVALID_HANDLE_VALUE) return answerForError(error);
  state_->opened[file] = {mapped.entry.name, false, canRead, false, mayWrite};
  return track(*state_, file, handle);
}

// The handle is reopened for writing: the very file it holds, not a name.
// A file with other hard links is never written in place, which would change
// it under its other names, nor a file reached through a link.
HostResult Win32Files::gainWriteAccess(HostHandle& handle) {
  FileCall call(*state_);
  auto found = state_->opened.find(handleOf(handle));
  if (found == state_->opened.end()) return answer(HostAnswer::AccessDenied);
  Win32FileState::OpenedEntry entry = found->second;
  if (entry.isDevice || entry.canWrite) return answer(entry.canWrite ? HostAnswer::Done : HostAnswer::AccessDenied);
  if (!entry.mayWrite) return answer(HostAnswer::AccessDenied);
  // A file with other hard links, or read-only by now, is refused from the
  // handle held, never opened for writing to be refused.
  BY_HANDLE_FILE_INFORMATION held;
  if (!GetFileInformationByHandle(handleOf(handle), &held) || held.nNumberOfLinks > 1 ||
      (held.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    return answer(HostAnswer::AccessDenied);
  }
  HANDLE file = ReOpenFile(handleOf(handle), (entry.canRead ? GENERIC_READ : 0) | GENERIC_WRITE, ShareAll, 0);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_WRITE_PROTECT ? answerForError(error) : answer(HostAnswer::AccessDenied);
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (isLinkHandle(file) || !hasName(file, entry.name) || !GetFileInformationByHandle(file, &information) ||
      information.nNumberOfLinks > 1 || (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    CloseHandle(file);
    return answer(HostAnswer::AccessDenied);
  }
  CloseHandle(handleOf(handle));
  state_->openFiles.erase(handleOf(handle));
  state_->opened.erase(found);
  entry.canWrite = true;
  state_->opened[file] = entry;
  return track(*state_, file, handle);
}

HostResult Win32Files::createFile(const DosName& name, HostHandle& handle) {
  FileCall call(*state_);
  std::u16string device;
  if (deviceOf(name, device)) return openDevice(*state_, device, GENERIC_READ | GENERIC_WRITE, handle);
  MappedWindowsName mapped;
  WindowsMapping mapping = mapWindowsName(state_->names, state_->folders, name, mapped);
  if (mapping == WindowsMapping::Found && mapped.isDirectoryItself) return answer(HostAnswer::AccessDenied);
  if (mapping != WindowsMapping::Found && mapping != WindowsMapping::Missing) return answerForMapping(mapping);
  // Under the name itself, whatever entry of another case the name finds.
  // Exclusive, and never through a link that stands at the name.
  WindowsEntry created;
  created.name = nameOfCp437(lastComponent(name));
  created.attributes = FILE_ATTRIBUTE_ARCHIVE;
  SetAsideEntry* replaced = setAsideAt(*state_, mapped.directory, created.name);
  HANDLE file = CreateFileW(wide(joinWindowsPath(mapped.directory, created.name)),
                            GENERIC_READ | GENERIC_WRITE | (replaced ? DELETE : 0), ShareAll, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError();
  if (replaced) {
    // The new file of a replacement is the run's own until the old one is
    // discarded: a handle of its own on it, to delete it if the old one goes back.
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information) ||
        !DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &replaced->created, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      DWORD error = GetLastError();
      deleteWhenClosed(file);
      CloseHandle(file);
      replaced->created = INVALID_HANDLE_VALUE;
      return answerForError(error);
    }
    replaced->createdIdentity = identityOf(information);
    replaced->createdName = name;
  }
  noteWindowsCreated(state_->names, mapped.directory, created);
  return track(*state_, file, handle);
}

HostResult Win32Files::closeFile(HostHandle handle) {
  FileCall call(*state_);
  state_->openFiles.erase(handleOf(handle));
  state_->opened.erase(handleOf(handle));
  if (!CloseHandle(handleOf(handle))) return lastError();
  return answer(HostAnswer::Done);
}

HostResult Win32Files::readFile(HostHandle handle, uint8_t* destination, uint32_t count, uint32_t& moved) {
  FileCall call(*state_);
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

HostResult Win32Files::writeFile(HostHandle handle, const uint8_t* source, uint32_t count, uint32_t& moved) {
  FileCall call(*state_);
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

HostResult Win32Files::seekFile(HostHandle handle, int64_t offset, SeekOrigin origin, int64_t& reached) {
  FileCall call(*state_);
  DWORD method = origin == SeekOrigin::Start ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(handleOf(handle), distance, &position, method)) return lastError();
  reached = position.QuadPart;
  return answer(HostAnswer::Done);
}

HostResult Win32Files::fileLength(HostHandle handle, int64_t& length) {
  FileCall call(*state_);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handleOf(handle), &size)) return lastError();
  length = size.QuadPart;
  return answer(HostAnswer::Done);
}

HostResult Win32Files::extendFile(HostHandle handle, int64_t length) {
  FileCall call(*state_);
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

namespace {

// Opens the entry that the name finds for its deletion, once it is the file
// expected and the run may delete it; Done with file open, else the answer.
HostResult openForRemoval(Win32FileState& state, const DosName& name, const FileIdentity& expected,
                          MappedWindowsName& mapped, HANDLE& file) {
  // A device's name opens the device, never a file of that name.
  std::u16string device;
  if (deviceOf(name, device)) return answer(HostAnswer::FileNotFound);
  WindowsMapping mapping = mapWindowsName(state.names, state.folders, name, mapped);
  if (mapping == WindowsMapping::NoSuchDrive) return answerForMapping(mapping);
  if (mapping != WindowsMapping::Found || mapped.isDirectoryItself || !isOrdinary(mapped.entry)) {
    return answer(HostAnswer::FileNotFound);
  }
  // A link to the file expected and a read-only file stay. Any other entry
  // at the name, such as one another program put there, is not that file.
  if (isLink(mapped.entry) || (mapped.entry.attributes & WindowsReadOnly)) {
    HANDLE reached = CreateFileW(wide(mapped.path()), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION information;
    bool same = reached != INVALID_HANDLE_VALUE && GetFileInformationByHandle(reached, &information) &&
                identityOf(information) == expected;
    if (reached != INVALID_HANDLE_VALUE) CloseHandle(reached);
    return answer(same ? HostAnswer::AccessDenied : HostAnswer::FileNotFound);
  }
  // Deleted through a handle on the entry itself, once its name is checked,
  // so that exactly the entry the name found goes.
  file = CreateFileW(wide(mapped.path()), DELETE | FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return sharingRefusal(GetLastError());
  HostResult result = answer(HostAnswer::Done);
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) {
    result = lastError();
  } else if (identityOf(information) != expected) {
    result = answer(HostAnswer::FileNotFound);
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) || isLinkHandle(file) ||
             !hasName(file, mapped.entry.name) || anotherAnswersToName(state, mapped)) {
    result = answer(HostAnswer::AccessDenied);
  }
  if (!result.done()) CloseHandle(file);
  return result;
}

}  // namespace

HostResult Win32Files::deleteFile(const DosName& name, const FileIdentity& expected) {
  FileCall call(*state_);
  MappedWindowsName mapped;
  HANDLE file = INVALID_HANDLE_VALUE;
  HostResult result = openForRemoval(*state_, name, expected, mapped, file);
  if (!result.done()) return result;
  result = deleteFreeingName(file, mapped);
  CloseHandle(file);
  if (result.done()) noteWindowsDeleted(state_->names, mapped);
  return result;
}

// The file leaves its name at once, by a rename that another program holding
// it with shared deletion does not hinder, and waits under a name of the
// run's own with the handle kept open on it, so that its discarding or its restoring acts on
// that very file.
HostResult Win32Files::setAsideFile(const DosName& name, const FileIdentity& expected) {
  FileCall call(*state_);
  MappedWindowsName mapped;
  HANDLE file = INVALID_HANDLE_VALUE;
  HostResult result = openForRemoval(*state_, name, expected, mapped, file);
  if (!result.done()) return result;
  SetAsideEntry aside;
  DWORD error = moveAside(file, mapped.directory, aside);
  if (error != 0) {
    CloseHandle(file);
    return asideRefusal(error);
  }
  aside.file = file;
  aside.directory = mapped.directory;
  aside.entry = mapped.entry;
  state_->setAside.push_back(std::move(aside));
  noteWindowsDeleted(state_->names, mapped);
  return answer(HostAnswer::Done);
}

HostResult Win32Files::discardSetAside() {
  FileCall call(*state_);
  HostResult result = answer(HostAnswer::Done);
  std::vector<SetAsideEntry> refused;
  for (SetAsideEntry& aside : state_->setAside) {
    // Its name is already free: a deletion that waits for other programs to
    // close the file will do.
    if (deleteWithPosixSemantics(aside.file) || deleteWhenClosed(aside.file)) {
      CloseHandle(aside.file);
      if (aside.created != INVALID_HANDLE_VALUE) CloseHandle(aside.created);
      continue;
    }
    DWORD error = GetLastError();
    result = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? sharingRefusal(error)
                                                                               : answerForError(error);
    refused.push_back(std::move(aside));
  }
  state_->setAside = std::move(refused);
  return result;
}

namespace {

// Deletes the new file made for a file set aside, through the handle kept on
// it, while it is still the file made and stands at the name.
void deleteCreated(Win32FileState& state, const SetAsideEntry& aside) {
  MappedWindowsName mapped;
  BY_HANDLE_FILE_INFORMATION information;
  if (mapWindowsName(state.names, state.folders, aside.createdName, mapped) == WindowsMapping::Found &&
      !mapped.isDirectoryItself && GetFileInformationByHandle(aside.created, &information) &&
      identityOf(information) == aside.createdIdentity && hasName(aside.created, mapped.entry.name) &&
      deleteFreeingName(aside.created, mapped).done()) {
    noteWindowsDeleted(state.names, mapped);
  }
  CloseHandle(aside.created);
}

}  // namespace

void restoreSetAsideFiles(Win32FileState& state) {
  for (SetAsideEntry& aside : state.setAside) {
    if (aside.created != INVALID_HANDLE_VALUE) deleteCreated(state, aside);
    // One whose name was taken meanwhile stays under the run's name.
    if (renameHandle(aside.file, aside.directory, aside.entry.name)) {
      noteWindowsCreated(state.names, aside.directory, aside.entry);
    }
    CloseHandle(aside.file);
  }
  state.setAside.clear();
}

void Win32Files::restoreSetAside() {
  FileCall call(*state_);
  restoreSetAsideFiles(*state_);
}

HostResult Win32Files::findFiles(const DosName& pattern, std::vector<std::string>& names) {
  FileCall call(*state_);
  names.clear();
  MappedWindowsName directory;
  WindowsMapping mapping = mapWindowsName(state_->names, state_->folders, parentPart(pattern), directory);
  if (mapping == WindowsMapping::NoSuchDrive) return answerForMapping(mapping);
  if (mapping != WindowsMapping::Found || !(directory.entry.attributes & WindowsDirectory)) {
    return answer(HostAnswer::PathNotFound);
  }
  std::string wanted = lastComponent(pattern);
  if (wanted.empty()) return answer(HostAnswer::Done);
  if (!isDosPattern(wanted)) {
    // One name finds the one entry that it maps to, never others that resolve
    // alike; a device's name finds none, as Windows opens the device for it.
    MappedWindowsName mapped;
    std::u16string device;
    if (!deviceOf(pattern, device) &&
        mapWindowsName(state_->names, state_->folders, pattern, mapped) == WindowsMapping::Found &&
        !mapped.isDirectoryItself && isOrdinary(mapped.entry)) {
      names.push_back(wanted);
    }
    return answer(HostAnswer::Done);
  }
  std::u16string path = directory.path();
  WindowsListing* listing = windowsListing(state_->names, state_->folders, path);
  if (!listing) return answer(HostAnswer::Refused);
  // Only entries that their DOS names find again, so that deleting each match
  // deletes that entry, and none whose name Windows takes for a device.
  for (size_t i = 0; i < listing->entries.size(); ++i) {
    const WindowsEntry& entry = listing->entries[i];
    std::string bytes;
    std::string form;
    size_t found = 0;
    if (entry.name.empty() || !isOrdinary(entry) || !cp437OfName(entry.name, bytes) || !dosFormOfEntry(bytes, form) ||
        !dosNameMatches(wanted, form) || isWindowsDeviceName(form) || !findListingEntry(*listing, form, true, found) ||
        found != i) {
      continue;
    }
    names.push_back(form);
  }
  return answer(HostAnswer::Done);
}

uint8_t Win32Files::currentDrive() {
  FileCall call(*state_);
  return currentWindowsDrive(state_->names, state_->folders);
}

HostResult Win32Files::currentDirectory(uint8_t drive, std::string& directory) {
  FileCall call(*state_);
  return answer(currentWindowsDirectory(state_->names, state_->folders, drive, directory));
}

HostResult Win32Files::deviceInformation(HostHandle handle, DeviceInformation& information) {
  information = DeviceInformation{};
  DWORD type = GetFileType(handleOf(handle));
  information.isCharacterDevice = type == FILE_TYPE_CHAR;
  DWORD mode = 0;
  information.isConsoleOutput = information.isCharacterDevice && GetConsoleMode(handleOf(handle), &mode);
  return answer(HostAnswer::Done);
}

HostResult Win32Files::setRawMode(HostHandle) { return answer(HostAnswer::Done); }

HostResult Win32Files::identifyHandle(HostHandle handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handleOf(handle), &information)) return lastError();
  identity = identityOf(information);
  return answer(HostAnswer::Done);
}

HostResult Win32Files::identifyName(const DosName& name, FileIdentity& identity) {
  std::u16string path;
  {
    FileCall call(*state_);
    if (!deviceOf(name, path)) {
      MappedWindowsName mapped;
      WindowsMapping mapping = mapWindowsName(state_->names, state_->folders, name, mapped);
      if (mapping != WindowsMapping::Found) return answerForMapping(mapping);
      path = mapped.path();
    }
  }
  HANDLE file = CreateFileW(wide(path), 0, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A link that leads nowhere is itself the file.
  if (file == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
    file = CreateFileW(wide(path), 0, ShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return lastError();
  HostResult result = identifyHandle(hostHandleOf(file), identity);
  CloseHandle(file);
  return result;
}

bool Win32Files::routesToDevice(const DosName& name) { return isWindowsDeviceName(name); }

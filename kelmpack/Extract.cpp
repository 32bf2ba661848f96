// extract: kelmbrix's extraction without its questions. The files are opened,
// created, deleted and written through the host's file services, the very
// ones kelmbrix writes with: only into the directory, never through a link,
// new files created exclusively, the same names; and the archive itself is
// never replaced.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "format/Cp437.h"
#include "format/DosNames.h"
#include "host/StreamHandle.h"
#include "host/SystemHost.h"
#include "kelmpack/ArchiveFile.h"
#include "kelmpack/Commands.h"
#include "kelmpack/Messages.h"
#include "kelmpack/Progress.h"
#include "kelmpack/Report.h"
#include "kelmpack/SignalsHeld.h"
#include "kelmpack/Unicode.h"


namespace fs = std::filesystem;

namespace {

std::string describe(const HostResult& result) {
  switch (result.answer) {
    case HostAnswer::FileNotFound: return "not found";
    case HostAnswer::PathNotFound: return "path not found";
    case HostAnswer::AccessDenied: return "access denied";
    case HostAnswer::SharingViolation:
    case HostAnswer::LockViolation: return "in use";
    case HostAnswer::DirectoryFull: return "no room in the directory";
    case HostAnswer::DiskFull: return "disk full";
    case HostAnswer::TooManyOpenFiles: return "too many open files";
    case HostAnswer::NoSuchDrive: return "no such drive";
    // Another program holding the file comes as the critical error DOS gave for it.
    case HostAnswer::DeviceFailure: return result.failure.sharingViolation ? "in use" : "device failure";
    default: return "refused";
  }
}

// The directory the host resolves names against, as kelmbrix meets it.
class HostDirectory final : public WalkTarget {
 public:
  HostDirectory(HostFiles& host, ArchiveFile& archive, const std::vector<std::string>& names, Progress& progress)
      : host_(host), archive_(archive), source_(sourceOf(archive)), progress_(progress) {
    haveArchiveIdentity_ = host_.identifyHandle(hostHandleOfStream(archive.file), archiveIdentity_).done();
    for (const std::string& name : names) {
      std::string bytes;
      wanted_[utf8ToCp437(name, bytes) ? upperCaseLetters(bytes) : name] = name;
    }
  }

  uint8_t currentDrive() override { return host_.currentDrive(); }

  NameFault currentDirectory(uint8_t drive, std::string& directory) override {
    HostResult result = host_.currentDirectory(drive, directory);
    if (result.done()) return NameFault::None;
    return result.answer == HostAnswer::NoSuchDrive ? NameFault::NoSuchDrive : NameFault::BadName;
  }

  bool routesToDevice(const std::string& resolvedName) override { return host_.routesToDevice(resolvedName); }

  Presence presence(const WalkEntry& entry, const WrittenFile*) override {
    auto passed = passedOver_.find(entry.resolvedName);
    if (passed != passedOver_.end()) return {passed->second > 0 ? Presence::WithContent : Presence::Empty};
    FileIdentity identity;
    if (haveArchiveIdentity_ && host_.identifyName(entry.resolvedName, identity).done() &&
        identity == archiveIdentity_) {
      return {Presence::TheArchive};
    }
    HostHandle handle = 0;
    HostResult opened = host_.openExisting(entry.resolvedName, handle);
    if (opened.answer == HostAnswer::FileNotFound) return {Presence::Missing};
    if (!opened.done()) return failure(entry, "cannot be opened", opened);
    // A replacement deletes only the file looked at here.
    seen_ = entry.resolvedName;
    haveSeenIdentity_ = host_.identifyHandle(handle, seenIdentity_).done();
    int64_t length = 0;
    HostResult sought = host_.fileLength(handle, length);
    host_.closeFile(handle);
    if (!sought.done()) return failure(entry, "cannot be read", sought);
    return {length > 0 ? Presence::WithContent : Presence::Empty};
  }

  int write(const WalkEntry& entry, bool replacing) override {
    if (!isSelected(entry)) {
      passedOver_[entry.resolvedName] = std::max(entry.dataSize, 0);
      return 0;
    }
    HostHandle handle = 0;
    HostResult result;
    bool canWrite = true;
    if (replacing) {
      if (seen_ != entry.resolvedName || !haveSeenIdentity_) {
        result = HostResult{HostAnswer::FileNotFound, {}};
      } else {
        int refused = replace(entry, handle, result);
        if (refused != 0) return refused;
      }
    } else {
      // An existing file is opened for writing only when bytes come for it.
      result = host_.openExisting(entry.resolvedName, handle);
      canWrite = result.answer == HostAnswer::FileNotFound;
      if (canWrite) result = host_.createFile(entry.resolvedName, handle);
    }
    if (!result.done()) {
      failure(entry, "cannot be written", result);
      return -1;
    }
    bool copied = copyData(entry, handle, canWrite);
    HostResult closed = host_.closeFile(handle);
    if (copied && !closed.done()) failure(entry, "cannot be written", closed);
    return copied && closed.done() ? 0 : -1;
  }

  bool isSelected(const WalkEntry& entry) {
    if (wanted_.empty()) return true;
    auto found = wanted_.find(lastComponent(entry.resolvedName));
    if (found == wanted_.end()) return false;
    matched_.insert(found->second);
    return true;
  }

  // The names asked for that no entry has.
  std::vector<std::string> unmatchedNames() const {
    std::vector<std::string> names;
    for (const auto& [key, name] : wanted_) {
      if (!matched_.count(name)) names.push_back(name);
    }
    return names;
  }

 private:
  Presence failure(const WalkEntry& entry, const std::string& what, const HostResult& result) {
    complain(shownName(entry) + ": " + what + ": " + describe(result));
    return {Presence::Failed};
  }

  // As kelmbrix replaces a file: the old one is set aside, a new one is
  // created in its place, and only then is the old one deleted; a creation
  // that is refused puts the old file back. A link or a file the user may not
  // write stays, as kelmbrix's deletion refuses it: the run-time error that
  // kelmbrix ends with, else 0 with the creation's answer in result.
  int replace(const WalkEntry& entry, HostHandle& handle, HostResult& result) {
    // A signal waits until the old file is back or the new one is in place.
    SignalsHeld held;
    result = host_.setAsideFile(entry.resolvedName, seenIdentity_);
    if (result.answer == HostAnswer::AccessDenied) return PathFileAccessError;
    if (!result.done()) return 0;
    result = host_.createFile(entry.resolvedName, handle);
    if (!result.done()) {
      host_.restoreSetAside();
      return 0;
    }
    HostResult discarded = host_.discardSetAside();
    if (discarded.done()) return 0;
    // The old file cannot go: the new, still empty one does, and the old one
    // takes its name again.
    FileIdentity created;
    bool identified = host_.identifyHandle(handle, created).done();
    host_.closeFile(handle);
    if (identified) host_.deleteFile(entry.resolvedName, created);
    host_.restoreSetAside();
    result = discarded;
    return 0;
  }

  // The entry's data bytes from the archive, then zeros, not written, up to its size.
  bool copyData(const WalkEntry& entry, HostHandle& handle, bool canWrite) {
    if (!canWrite && (entry.available > 0 || entry.dataSize > entry.available)) {
      HostResult gained = host_.gainWriteAccess(handle);
      if (!gained.done()) {
        failure(entry, "cannot be written", gained);
        return false;
      }
    }
    std::vector<uint8_t>& buffer = copyBuffer_;
    int64_t from = entry.offset + EntryHeaderSize;
    for (int64_t left = entry.available; left > 0;) {
      uint32_t step = static_cast<uint32_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      if (!source_.read(from, buffer.data(), step)) {
        complain(archive_.path + ": cannot be read");
        return false;
      }
      uint32_t moved = 0;
      HostResult result = host_.writeFile(handle, buffer.data(), step, moved);
      if (!result.done() || moved < step) {
        failure(entry, "cannot be written", result.done() ? HostResult{HostAnswer::DiskFull} : result);
        return false;
      }
      from += step;
      left -= step;
      showProgress(progress_, from);
    }
    if (entry.dataSize > entry.available) {
      HostResult result = host_.extendFile(handle, entry.dataSize);
      if (!result.done()) {
        failure(entry, "cannot be written", result);
        return false;
      }
    }
    return true;
  }

  HostFiles& host_;
  ArchiveFile& archive_;
  std::vector<uint8_t> copyBuffer_ = std::vector<uint8_t>(1 << 16);  // one for every entry
  ArchiveSource source_;
  Progress& progress_;
  FileIdentity archiveIdentity_;
  bool haveArchiveIdentity_ = false;
  std::string seen_;  // the name presence opened last, and the file it found
  FileIdentity seenIdentity_;
  bool haveSeenIdentity_ = false;
  std::map<std::string, std::string> wanted_;  // upper-case code page 437 -> as given
  std::set<std::string> matched_;
  // The length of the files kelmbrix writes for entries that are not asked for.
  std::map<std::string, int32_t> passedOver_;
};

#ifdef _WIN32
// Ctrl-C, Ctrl-Break and the console window's closing end the run as Windows
// ends it, but only once a file set aside is back or its replacement is in
// place: the lock is kept, so that no other replacement begins.
BOOL WINAPI waitForReplacement(DWORD) {
  AcquireSRWLockExclusive(&heldSignalsLock());
  return FALSE;
}
#endif

// Says why the walk ended early; false when it did.
// last: the entry the walk stopped at, if it met one.
bool reportStop(const std::string& archive, const WalkStop& stop, const WalkEntry* last) {
  std::string at = std::to_string(stop.offset);
  switch (stop.reason) {
    case StopReason::End: return true;
    case StopReason::WrongFormat:
      complain(archive + ": the wrong file format at " + at + ": kelmbrix stops there");
      return false;
    case StopReason::Error: {
      std::string which = last ? " (\"" + printableName(last->storedName) + "\")" : "";
      complain(archive + ": the entry at " + at + which + ": kelmbrix stops with run-time error " +
               std::to_string(stop.error) + " (" + errorMessage(stop.error) + ")");
      return false;
    }
    case StopReason::Loop:
      complain(archive + ": the entries skipped lead back to the one at " + at +
               ": kelmbrix would ask about them for ever");
      return false;
    case StopReason::Failed: return false;
  }
  return false;
}

}  // namespace

int extractArchive(const std::string& archivePath, const std::string& directory, ExistingFiles existing,
                   const std::vector<std::string>& names) {
  ArchiveFile archive;
  std::string why;
  if (!openArchiveFile(archivePath, archive, why)) {
    complain(archivePath + ": " + why);
    return ExitProblem;
  }
  if (archive.length == 0) {
    complain(archivePath + ": the archive is empty");
    closeArchiveFile(archive);
    return ExitProblem;
  }
  std::error_code error;
  // A directory that is not there yet is made, with the directories above it.
  if (!directory.empty() && !fs::is_directory(pathOf(directory), error)) fs::create_directories(pathOf(directory), error);
  if (!directory.empty() && !error) fs::current_path(pathOf(directory), error);
  if (error) {
    complain(directory + ": " + error.message());
    closeArchiveFile(archive);
    return ExitProblem;
  }
  SystemFiles hostFiles;
#ifdef _WIN32
  SetConsoleCtrlHandler(waitForReplacement, TRUE);
#endif
  Progress progress = startProgress("extracting " + archivePath, archive.length);
  HostDirectory target(hostFiles, archive, names, progress);
  Answer answer = existing == ExistingFiles::Overwrite ? Answer::Replace : Answer::Keep;
  WrittenFiles files;
  WalkEntry last;
  bool metAny = false;
  std::vector<WalkEntry> notReplaced;
  WalkStop stop = walkArchive(sourceOf(archive), answer, target, files, [&](const WalkEntry& entry) {
    last = entry;
    metAny = true;
    if (existing == ExistingFiles::Refuse && entry.skipped && target.isSelected(entry)) notReplaced.push_back(entry);
  });
  endProgress(progress);
  closeArchiveFile(archive);

  int status = reportStop(archivePath, stop, metAny && last.offset == stop.offset ? &last : nullptr) ? ExitSuccess : ExitProblem;
  for (const WalkEntry& entry : notReplaced) {
    std::string by = entry.earlier >= 0 ? " (written by the entry at " + std::to_string(entry.earlier) + ")" : "";
    complain(shownName(entry) + by + " has content: not replaced; --overwrite replaces it, --keep skips it");
    status = ExitProblem;
  }
  for (const std::string& name : target.unmatchedNames()) {
    complain(archivePath + ": no entry that kelmbrix reaches writes " + name);
    status = ExitProblem;
  }
  return status;
}

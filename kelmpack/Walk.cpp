#include "kelmpack/Walk.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>

#include "host/Cp437.h"

namespace {

// The header at offset as kelmbrix reads it: bytes past the archive's end
// read as zero, and the position moves on by the bytes really read.
bool readHeader(const ArchiveSource& archive, int64_t offset, uint8_t (&bytes)[EntryHeaderSize], int64_t& headerEnd) {
  std::fill(std::begin(bytes), std::end(bytes), uint8_t{0});
  int64_t count = std::min<int64_t>(EntryHeaderSize, archive.length - offset);
  headerEnd = offset + count;
  return archive.read(offset, bytes, static_cast<size_t>(count));
}

int32_t availableAfter(const ArchiveSource& archive, int64_t headerEnd, int32_t dataSize) {
  if (dataSize <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(dataSize, archive.length - headerEnd));
}

// The checks kelmbrix's open makes of a name before it asks the host; sets
// resolvedName when they pass.
int nameError(WalkTarget& target, WalkEntry& entry) {
  if (entry.outputName.empty()) return KelmbrixError::BadFileNameOrNumber;
  auto currentDirectoryOf = [&target](uint8_t drive, std::string& directory) {
    return target.currentDirectory(drive, directory);
  };
  std::string resolved;
  bool isPattern = false;
  switch (resolveDosName(entry.outputName, target.currentDrive(), currentDirectoryOf, resolved, isPattern)) {
    case NameFault::None: break;
    case NameFault::BadName: return KelmbrixError::BadFileName;
    case NameFault::NoSuchDrive: return KelmbrixError::DeviceUnavailable;
  }
  if (isPattern || target.routesToDevice(resolved)) return KelmbrixError::BadFileName;
  entry.resolvedName = std::move(resolved);
  return 0;
}

// The model of the directory kelmbrix extracts into: C:\OUT, a short name,
// so that no name is refused for the length of the whole.
const std::string ModelDirectory = "C:\\OUT";

NameFault modelDirectoryOf(uint8_t drive, std::string& directory) {
  if (drive != 'C') return NameFault::NoSuchDrive;
  directory = "OUT";
  return NameFault::None;
}

// The directory, empty at first, filled by the walk alone.
class EmptyDirectory final : public WalkTarget {
 public:
  explicit EmptyDirectory(bool windowsDevices) : windowsDevices_(windowsDevices) {}

  uint8_t currentDrive() override { return 'C'; }

  bool routesToDevice(const std::string& resolvedName) override {
    return windowsDevices_ && isWindowsDeviceName(resolvedName);
  }

  NameFault currentDirectory(uint8_t drive, std::string& directory) override {
    return modelDirectoryOf(drive, directory);
  }

  Presence presence(const WalkEntry& entry) override {
    // "." and ".." name the directory itself or the one above it, which no
    // access opens as a file.
    if (parentPart(entry.resolvedName) != ModelDirectory) return {Presence::Refused, KelmbrixError::PathFileAccessError};
    auto found = lengths_.find(entry.resolvedName);
    if (found == lengths_.end()) return {Presence::Missing};
    return {found->second > 0 ? Presence::WithContent : Presence::Empty};
  }

  bool write(const WalkEntry& entry, bool) override {
    lengths_[entry.resolvedName] = entry.dataSize;
    return true;
  }

 private:
  bool windowsDevices_;
  std::map<std::string, int32_t> lengths_;
};

}  // namespace

const char* runTimeErrorMessage(int error) {
  switch (error) {
    case KelmbrixError::IllegalFunctionCall: return "Illegal function call";
    case KelmbrixError::BadFileNameOrNumber: return "Bad file name or number";
    case KelmbrixError::FileAlreadyOpen: return "File already open";
    case KelmbrixError::BadRecordNumber: return "Bad record number";
    case KelmbrixError::BadFileName: return "Bad file name";
    case KelmbrixError::DeviceUnavailable: return "Device unavailable";
    case KelmbrixError::PathFileAccessError: return "Path/File access error";
    default: return "Unprintable error";
  }
}

WalkStop walkArchive(const ArchiveSource& archive, Answer answer, WalkTarget& target, std::vector<WalkEntry>& entries) {
  entries.clear();
  // kelmbrix's channels address at most 2,147,483,647 bytes: the length itself is refused.
  if (archive.length > LargestArchiveLength) return {StopReason::Error, 0, KelmbrixError::BadRecordNumber};
  std::map<std::string, int64_t> writtenBy;  // resolved name -> the entry that wrote the file
  // Declined entries can lead back to an earlier header; met again while the
  // directory is as it was, the walk would go round for ever.
  std::set<int64_t> metSinceChange;
  int64_t position = 0;
  while (position < archive.length) {
    if (answer == Answer::Keep && !metSinceChange.insert(position).second) return {StopReason::Loop, position, 0};
    uint8_t bytes[EntryHeaderSize];
    int64_t headerEnd = 0;
    if (!readHeader(archive, position, bytes, headerEnd)) return {StopReason::Failed, position, 0};
    EntryHeader header;
    decodeEntryHeader(bytes, header);
    if (!signatureMatches(header)) return {StopReason::WrongFormat, position, 0};

    WalkEntry& entry = entries.emplace_back();
    entry.offset = position;
    entry.dataSize = header.dataSize;
    entry.storedName = storedNameBytes(header);
    entry.outputName = withoutDirectoryPart(entry.storedName);
    entry.available = availableAfter(archive, headerEnd, header.dataSize);
    auto raise = [&entry, position](int error) {
      entry.error = error;
      return WalkStop{StopReason::Error, position, error};
    };
    if (int error = nameError(target, entry)) return raise(error);
    Presence presence = target.presence(entry);
    if (presence.kind == Presence::Refused) return raise(presence.error);
    if (presence.kind == Presence::Failed) return {StopReason::Failed, position, 0};
    entry.asked = presence.kind == Presence::WithContent || presence.kind == Presence::TheArchive;
    auto found = writtenBy.find(entry.resolvedName);
    if (found != writtenBy.end()) entry.earlier = found->second;
    if (entry.asked && answer == Answer::Keep) {
      entry.skipped = true;
      int64_t next = headerEnd + header.dataSize;
      if (next < 0 || next > LargestArchiveLength - 1) return raise(KelmbrixError::BadRecordNumber);
      position = next;
      continue;
    }
    // The replacement starts with deleting the file, refused while it is open as the archive.
    if (presence.kind == Presence::TheArchive) return raise(KelmbrixError::FileAlreadyOpen);
    // The last copy step of a negative size asks for a text of negative length.
    if (header.dataSize < 0) return raise(KelmbrixError::IllegalFunctionCall);
    if (presence.kind == Presence::Missing || (presence.kind == Presence::Empty && header.dataSize > 0)) {
      metSinceChange.clear();
    }
    if (!target.write(entry, entry.asked)) return {StopReason::Failed, position, 0};
    entry.written = true;
    writtenBy[entry.resolvedName] = position;
    position = headerEnd + entry.available;
  }
  return {StopReason::End, position, 0};
}

WalkStop predictExtraction(const ArchiveSource& archive, std::vector<WalkEntry>& entries, bool windowsDevices) {
  EmptyDirectory directory(windowsDevices);
  return walkArchive(archive, Answer::Replace, directory, entries);
}

bool entrySpans(const ArchiveSource& archive, std::vector<EntrySpan>& spans) {
  spans.clear();
  for (int64_t position = 0; position < archive.length;) {
    EntrySpan span;
    span.offset = position;
    int64_t headerEnd = 0;
    if (!readHeader(archive, position, span.header, headerEnd)) return false;
    EntryHeader header;
    decodeEntryHeader(span.header, header);
    if (!signatureMatches(header) || header.dataSize < 0) break;
    span.dataSize = header.dataSize;
    span.available = availableAfter(archive, headerEnd, header.dataSize);
    spans.push_back(span);
    position = headerEnd + span.available;
  }
  return true;
}

bool isWrittenUnchanged(const std::string& name) {
  if (name.empty() || name.size() > static_cast<size_t>(EntryNameSize) || withoutDirectoryPart(name) != name) {
    return false;
  }
  std::string resolved;
  bool isPattern = false;
  return resolveDosName(name, 'C', modelDirectoryOf, resolved, isPattern) == NameFault::None && !isPattern &&
         resolved == ModelDirectory + "\\" + name;
}

std::string printableName(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 32 || byte == 127) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += cp437ToUtf8(std::string(1, c));
    }
  }
  return out;
}

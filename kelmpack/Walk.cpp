#include "kelmpack/Walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>

#include "format/Cp437.h"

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
  if (entry.outputName.empty()) return BadFileNameOrNumber;
  auto currentDirectoryOf = [&target](uint8_t drive, std::string& directory) {
    return target.currentDirectory(drive, directory);
  };
  std::string resolved;
  bool isPattern = false;
  switch (resolveDosName(entry.outputName, target.currentDrive(), currentDirectoryOf, resolved, isPattern)) {
    case NameFault::None: break;
    case NameFault::BadName: return BadFileName;
    case NameFault::NoSuchDrive: return DeviceUnavailable;
  }
  if (isPattern || target.routesToDevice(resolved)) return BadFileName;
  entry.resolvedName = std::move(resolved);
  return 0;
}

// A short directory in which no name is refused for the length of the whole,
// for telling which names kelmbrix writes unchanged.
const std::string ModelDirectory = "C:\\OUT";

NameFault modelDirectoryOf(uint8_t drive, std::string& directory) {
  if (drive != 'C') return NameFault::NoSuchDrive;
  directory = "OUT";
  return NameFault::None;
}

// The folder, holding the archive at first, filled by the walk alone.
class FolderModel final : public WalkTarget {
 public:
  explicit FolderModel(const AssumedFolder& folder) : folder_(folder) {}

  uint8_t currentDrive() override { return folder_.files->currentDrive(); }

  NameFault currentDirectory(uint8_t drive, std::string& directory) override {
    HostResult result = folder_.files->currentDirectory(drive, directory);
    if (result.done()) return NameFault::None;
    return result.answer == HostAnswer::NoSuchDrive ? NameFault::NoSuchDrive : NameFault::BadName;
  }

  bool routesToDevice(const std::string& resolvedName) override {
    return folder_.files->routesToDevice(resolvedName);
  }

  Presence presence(const WalkEntry& entry, const WrittenFile* earlier) override {
    // "." and ".." name the folder itself or the one above it, which no
    // access opens as a file.
    std::string parent = parentPart(entry.resolvedName);
    if (parent != folderName(entry.resolvedName)) return {Presence::Refused, PathFileAccessError};
    if (earlier) return {earlier->length > 0 ? Presence::WithContent : Presence::Empty};
    FileIdentity identity;
    if (folder_.haveArchive && folder_.files->identifyName(entry.resolvedName, identity).done() &&
        identity == folder_.archive) {
      return {Presence::TheArchive};
    }
    return {Presence::Missing};
  }

  int write(const WalkEntry&, bool) override { return 0; }

 private:
  // The resolved name of the folder: the parent of a plain name resolved there.
  const std::string& folderName(const std::string& resolved) {
    if (!haveFolderName_) {
      std::string probe;
      bool isPattern = false;
      auto currentDirectoryOf = [this](uint8_t drive, std::string& directory) {
        return currentDirectory(drive, directory);
      };
      if (resolveDosName("A", currentDrive(), currentDirectoryOf, probe, isPattern) == NameFault::None) {
        folderName_ = parentPart(probe);
      } else {
        folderName_ = parentPart(resolved);
      }
      haveFolderName_ = true;
    }
    return folderName_;
  }

  const AssumedFolder& folder_;
  bool haveFolderName_ = false;
  std::string folderName_;
};

}  // namespace

WalkStop walkArchive(const ArchiveSource& archive, Answer answer, WalkTarget& target, WrittenFiles& files,
                     const EntryVisitor& visit) {
  // kelmbrix's channels address at most 2,147,483,647 bytes: the length itself is refused.
  if (archive.length > LargestArchiveLength) return {StopReason::Error, 0, BadRecordNumber};
  // Declined entries can lead back to an earlier header; met again while the
  // directory is as it was, the walk would go round for ever.
  std::set<int64_t> metSinceChange;
  WalkEntry entry;
  int64_t position = 0;
  while (position < archive.length) {
    if (answer == Answer::Keep && !metSinceChange.insert(position).second) return {StopReason::Loop, position, 0};
    uint8_t bytes[EntryHeaderSize];
    int64_t headerEnd = 0;
    if (!readHeader(archive, position, bytes, headerEnd)) return {StopReason::Failed, position, 0};
    EntryHeader header;
    decodeEntryHeader(bytes, header);
    if (!signatureMatches(header)) return {StopReason::WrongFormat, position, 0};

    entry = WalkEntry{};
    entry.offset = position;
    entry.headerCut = headerEnd - position < EntryHeaderSize;
    entry.dataSize = header.dataSize;
    entry.storedName = storedNameBytes(header);
    entry.outputName = withoutDirectoryPart(entry.storedName);
    entry.available = availableAfter(archive, headerEnd, header.dataSize);
    auto raise = [&entry, &visit, position](int error) {
      entry.error = error;
      visit(entry);
      return WalkStop{StopReason::Error, position, error};
    };
    if (int error = nameError(target, entry)) return raise(error);
    std::string component = lastComponent(entry.resolvedName);
    WrittenFile* earlier = files.find(component);
    Presence presence = target.presence(entry, earlier);
    if (presence.kind == Presence::Refused) return raise(presence.error);
    if (presence.kind == Presence::Failed) return {StopReason::Failed, position, 0};
    entry.asked = presence.kind == Presence::WithContent || presence.kind == Presence::TheArchive;
    if (earlier) entry.earlier = earlier->entry;
    if (entry.asked && answer == Answer::Keep) {
      entry.skipped = true;
      entry.left = FileLeft::Kept;
      int64_t next = headerEnd + header.dataSize;
      if (next < 0 || next > LargestArchiveLength - 1) return raise(BadRecordNumber);
      visit(entry);
      position = next;
      continue;
    }
    // The replacement starts with deleting the file, refused while it is open as the archive.
    if (presence.kind == Presence::TheArchive) {
      entry.left = FileLeft::Kept;
      return raise(FileAlreadyOpen);
    }
    if (presence.kind == Presence::Missing || (presence.kind == Presence::Empty && header.dataSize > 0)) {
      metSinceChange.clear();
    }
    int written = target.write(entry, entry.asked);
    if (written < 0) return {StopReason::Failed, position, 0};
    if (written > 0) {
      entry.left = FileLeft::Kept;
      return raise(written);
    }
    WrittenFile& file = earlier ? *earlier : files.at(component);
    file.entry = static_cast<uint32_t>(position);
    // The last copy step of a negative size asks for a text of negative length,
    // once the file is open, and replaced when it had content.
    if (header.dataSize < 0) {
      file.length = 0;
      file.left = entry.left = FileLeft::Emptied;
      return raise(IllegalFunctionCall);
    }
    file.length = header.dataSize;
    file.left = entry.left = FileLeft::Written;
    entry.written = true;
    visit(entry);
    position = headerEnd + entry.available;
  }
  return {StopReason::End, position, 0};
}

WalkStop predictExtraction(const ArchiveSource& archive, const AssumedFolder& folder, WrittenFiles& files,
                           const EntryVisitor& visit) {
  FolderModel model(folder);
  return walkArchive(archive, Answer::Replace, model, files, visit);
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

std::string_view WrittenFile::nameView() const { return std::string_view(name, strnlen(name, sizeof name)); }

uint32_t WrittenFiles::hashOf(std::string_view name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

size_t WrittenFiles::slotOf(std::string_view name, uint32_t hash) const {
  size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& at = slots_[slot];
    if (at.place == 0 || (at.hash == hash && (*this)[at.place - 1].nameView() == name)) return slot;
  }
}

WrittenFile* WrittenFiles::find(std::string_view name) {
  if (slots_.empty()) return nullptr;
  uint32_t place = slots_[slotOf(name, hashOf(name))].place;
  return place == 0 ? nullptr : &blocks_[(place - 1) / BlockSize][(place - 1) % BlockSize];
}

WrittenFile& WrittenFiles::at(std::string_view name) {
  if (WrittenFile* found = find(name)) return *found;
  // At most half the slots in use keeps the probes short.
  if (2 * (count_ + 1) > slots_.size()) grow();
  if (count_ % BlockSize == 0) blocks_.push_back(std::make_unique<WrittenFile[]>(BlockSize));
  WrittenFile& file = blocks_[count_ / BlockSize][count_ % BlockSize];
  std::memcpy(file.name, name.data(), std::min(name.size(), sizeof file.name));
  uint32_t hash = hashOf(file.nameView());
  slots_[slotOf(file.nameView(), hash)] = {static_cast<uint32_t>(++count_), hash};
  return file;
}

void WrittenFiles::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.place == 0) continue;
    size_t at = slot.hash & mask;
    while (slots_[at].place != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

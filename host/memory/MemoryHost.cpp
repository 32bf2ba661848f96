#include "host/memory/MemoryHost.h"

#include <algorithm>

#include "format/Cp437.h"
#include "format/DosNames.h"

namespace {

HostResult answer(HostAnswer a) { return HostResult{a, {}}; }

// "C:\GAMES\A\" can only name a directory, never the file A.
bool endsInSeparator(const std::string& name) {
  return name.size() > 3 && (name.back() == '\\' || name.back() == '/');
}

// Set-up names are on drive C; others stand for nothing on this disk.
bool onDriveC(const std::string& name) { return name.size() < 2 || name[1] != ':' || name[0] == 'C'; }

// A set-up name's folders and entry as host names.
std::vector<std::string> hostComponents(const std::string& name) {
  std::vector<std::string> parts = nameComponents(name.size() >= 2 && name[1] == ':' ? name.substr(2) : name);
  for (std::string& part : parts) part = cp437ToUtf8(part);
  return parts;
}

std::string folderPathOf(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path = joinFolderPath(path, parts[i]);
  return path;
}

}  // namespace

class MemoryHost::DiskFolders final : public Folders {
 public:
  explicit DiskFolders(MemoryHost& host) : host_(host) {}
  bool list(const std::string& folder, std::vector<FolderItem>& items) override {
    auto found = host_.folders_.find(folder);
    if (found == host_.folders_.end() || !found->second.exists) return false;
    items.clear();
    for (const MemoryEntry& entry : found->second.entries) items.push_back(FolderItem{entry.name, !entry.file});
    return true;
  }
  // The process's current folder exists, with the folders above it.
  std::string currentPath() override {
    std::vector<std::string> parts = hostComponents(host_.currentDirectoryName);
    std::string path = folderPathOf(parts, parts.size());
    host_.makeFolder(path);
    return path;
  }

 private:
  MemoryHost& host_;
};

MemoryHost::MemoryHost() {
  folders_[""].exists = true;
  addDirectory("C:\\GAMES");
}

std::optional<InjectedAnswer> MemoryHost::injected(HostCall call) {
  ++fileCalls;
  if (!injector) return std::nullopt;
  return injector(call, fileCalls);
}

uint64_t MemoryHost::bytesStored() const {
  uint64_t total = 0;
  for (const auto& [path, folder] : folders_) {
    for (const MemoryEntry& entry : folder.entries) {
      if (entry.file) total += entry.file->data.size();
    }
  }
  return total;
}

FolderMapping MemoryHost::mapName(const DosName& name, MappedFolderName& mapped) {
  DiskFolders folders(*this);
  return mapFolderName(names_, folders, name, mapped);
}

MemoryHost::MemoryEntry* MemoryHost::entryAt(const std::string& folder, const std::string& name) {
  return const_cast<MemoryEntry*>(static_cast<const MemoryHost*>(this)->entryAt(folder, name));
}

const MemoryHost::MemoryEntry* MemoryHost::entryAt(const std::string& folder, const std::string& name) const {
  auto found = folders_.find(folder);
  if (found == folders_.end()) return nullptr;
  for (const MemoryEntry& entry : found->second.entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The run's listings see every change at once, whoever makes it.
void MemoryHost::putEntry(const std::string& folder, MemoryEntry entry) {
  removeEntry(folder, entry.name);
  noteFolderCreated(names_, folder, FolderItem{entry.name, !entry.file});
  folders_[folder].entries.push_back(std::move(entry));
}

void MemoryHost::removeEntry(const std::string& folder, const std::string& name) {
  auto found = folders_.find(folder);
  if (found == folders_.end()) return;
  std::vector<MemoryEntry>& entries = found->second.entries;
  auto at = std::find_if(entries.begin(), entries.end(), [&](const MemoryEntry& entry) { return entry.name == name; });
  if (at == entries.end()) return;
  entries.erase(at);
  noteFolderDeleted(names_, folder, name);
}

void MemoryHost::makeFolder(const std::string& path) {
  std::vector<std::string> parts = nameComponents(path);
  for (size_t i = 1; i <= parts.size(); ++i) {
    MemoryFolder& folder = folders_[folderPathOf(parts, i)];
    if (folder.exists) continue;
    folder.exists = true;
    putEntry(folderPathOf(parts, i - 1), MemoryEntry{parts[i - 1], nullptr});
  }
}

void MemoryHost::addDirectory(const std::string& name) {
  if (!onDriveC(name)) return;
  std::vector<std::string> parts = hostComponents(name);
  makeFolder(folderPathOf(parts, parts.size()));
}

MemoryFile& MemoryHost::addFile(const std::string& name, const std::vector<uint8_t>& data) {
  std::vector<std::string> parts = hostComponents(name);
  auto file = std::make_shared<MemoryFile>();
  file->data = data;
  file->node = nextNode_++;
  if (parts.empty() || !onDriveC(name)) {
    unplaced_.push_back(file);
  } else {
    putEntry(folderPathOf(parts, parts.size() - 1), MemoryEntry{parts.back(), file});
  }
  return *file;
}

bool MemoryHost::hasFile(const std::string& name) const { return file(name) != nullptr; }

const MemoryFile* MemoryHost::file(const std::string& name) const {
  std::vector<std::string> parts = hostComponents(name);
  if (parts.empty() || !onDriveC(name)) return nullptr;
  const MemoryEntry* entry = entryAt(folderPathOf(parts, parts.size() - 1), parts.back());
  return entry ? entry->file.get() : nullptr;
}

// In the order of the names' bytes.
std::vector<std::string> MemoryHost::entryNames(bool files) const {
  std::vector<std::string> names;
  for (const auto& [path, folder] : folders_) {
    std::string prefix = "C:";
    for (const std::string& part : nameComponents(path)) prefix += "\\" + part;
    for (const MemoryEntry& entry : folder.entries) {
      if ((entry.file != nullptr) != files) continue;
      std::string name = prefix + "\\" + entry.name;
      std::string bytes;
      names.push_back(utf8ToCp437(name, bytes) ? bytes : name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> MemoryHost::fileNames() const { return entryNames(true); }

std::vector<std::string> MemoryHost::directoryNames() const { return entryNames(false); }

std::string MemoryHost::screenRow(int row) const {
  if (row < 1 || row > static_cast<int>(screen_.size())) return std::string();
  const auto& cells = screen_[static_cast<size_t>(row - 1)];
  return std::string(cells.begin(), cells.end());
}

HostResult MemoryHost::openExisting(const DosName& name, HostHandle& handle) {
  if (auto forced = injected(HostCall::OpenExisting); forced && !forced->result.done()) return forced->result;
  MappedFolderName mapped;
  FolderMapping mapping = mapName(name, mapped);
  if (mapping == FolderMapping::ParentMissing || mapping == FolderMapping::NoSuchDrive) {
    return answer(HostAnswer::PathNotFound);
  }
  if (mapping == FolderMapping::Found && mapped.entryIsFolder) return answer(HostAnswer::AccessDenied);
  if (endsInSeparator(name)) return answer(HostAnswer::PathNotFound);
  const MemoryEntry* entry = mapping == FolderMapping::Found ? entryAt(mapped.folder, mapped.entry) : nullptr;
  if (!entry) return answer(HostAnswer::FileNotFound);
  const MemoryFile& file = *entry->file;
  if (file.unreadable && file.readOnly) return answer(HostAnswer::AccessDenied);
  handle = nextHandle_++;
  handles_[handle] = OpenFile{entry->file, mapped.folder, mapped.entry, !file.unreadable, false, 0};
  return answer(HostAnswer::Done);
}

// The handle changes, so that a caller that kept the old one is caught.
HostResult MemoryHost::gainWriteAccess(HostHandle& handle) {
  if (auto forced = injected(HostCall::GainWriteAccess); forced && !forced->result.done()) return forced->result;
  auto found = handles_.find(handle);
  if (found == handles_.end()) return answer(HostAnswer::Refused);
  OpenFile open = found->second;
  const MemoryEntry* named = entryAt(open.folder, open.entry);
  if (open.file->readOnly || !named || named->file != open.file) return answer(HostAnswer::AccessDenied);
  handles_.erase(found);
  open.canWrite = true;
  open.position = 0;
  ++open.file->writeOpenings;
  handle = nextHandle_++;
  handles_[handle] = open;
  return answer(HostAnswer::Done);
}

// Under the name itself, whatever entry of another case the name finds.
HostResult MemoryHost::createFile(const DosName& name, HostHandle& handle) {
  if (auto forced = injected(HostCall::CreateFile); forced && !forced->result.done()) return forced->result;
  MappedFolderName mapped;
  FolderMapping mapping = mapName(name, mapped);
  if (mapping == FolderMapping::ParentMissing || mapping == FolderMapping::NoSuchDrive) {
    return answer(HostAnswer::PathNotFound);
  }
  if (mapped.isFolderItself) return answer(HostAnswer::AccessDenied);
  std::string own = cp437ToUtf8(lastComponent(name));
  const MemoryEntry* existing = entryAt(mapped.folder, own);
  if (existing && !existing->file) return answer(HostAnswer::AccessDenied);
  if (endsInSeparator(name)) return answer(HostAnswer::PathNotFound);
  if (existing && existing->file->readOnly) return answer(HostAnswer::AccessDenied);
  auto file = std::make_shared<MemoryFile>();
  file->node = nextNode_++;
  file->writeOpenings = 1;
  for (auto aside = setAside_.rbegin(); aside != setAside_.rend(); ++aside) {
    if (aside->createdNode != 0 || aside->folder != mapped.folder) continue;
    aside->createdName = own;
    aside->createdNode = file->node;
    break;
  }
  putEntry(mapped.folder, MemoryEntry{own, file});
  handle = nextHandle_++;
  handles_[handle] = OpenFile{file, mapped.folder, own, true, true, 0};
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::closeFile(HostHandle handle) {
  if (auto forced = injected(HostCall::CloseFile)) {
    handles_.erase(handle);
    return forced->result;
  }
  if (handles_.erase(handle) == 0) return answer(HostAnswer::Refused);
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::readFile(HostHandle handle, uint8_t* destination, uint32_t count, uint32_t& moved) {
  moved = 0;
  if (auto forced = injected(HostCall::ReadFile)) {
    if (!forced->result.done()) return forced->result;
    count = std::min(count, forced->moved);
  }
  auto found = handles_.find(handle);
  if (found == handles_.end() || !found->second.canRead) return answer(HostAnswer::AccessDenied);
  OpenFile& open = found->second;
  const auto& data = open.file->data;
  if (open.position < static_cast<int64_t>(data.size())) {
    uint64_t available = data.size() - static_cast<uint64_t>(open.position);
    moved = static_cast<uint32_t>(std::min<uint64_t>(available, count));
    std::copy_n(data.begin() + open.position, moved, destination);
    open.position += moved;
  }
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::writeFile(HostHandle handle, const uint8_t* source, uint32_t count, uint32_t& moved) {
  moved = 0;
  writeCounts.push_back(count);
  if (auto forced = injected(HostCall::WriteFile)) {
    if (!forced->result.done()) return forced->result;
    count = std::min(count, forced->moved);
  }
  auto found = handles_.find(handle);
  if (found == handles_.end() || !found->second.canWrite) return answer(HostAnswer::AccessDenied);
  OpenFile& open = found->second;
  auto& data = open.file->data;
  uint64_t room = data.size() + (capacity - std::min(capacity, bytesStored()));
  uint64_t position = static_cast<uint64_t>(open.position);
  count = static_cast<uint32_t>(std::min<uint64_t>(count, room > position ? room - position : 0));
  size_t end = static_cast<size_t>(open.position) + count;
  if (data.size() < end) data.resize(end, 0);
  std::copy_n(source, count, data.begin() + open.position);
  open.position += count;
  moved = count;
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::seekFile(HostHandle handle, int64_t offset, SeekOrigin origin, int64_t& reached) {
  if (auto forced = injected(HostCall::SeekFile); forced && !forced->result.done()) return forced->result;
  auto found = handles_.find(handle);
  if (found == handles_.end()) return answer(HostAnswer::Refused);
  OpenFile& open = found->second;
  int64_t base = origin == SeekOrigin::Start ? 0
                 : origin == SeekOrigin::Current ? open.position
                                                 : static_cast<int64_t>(open.file->data.size());
  if (base + offset < 0) return answer(HostAnswer::Refused);
  open.position = base + offset;
  reached = open.position;
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::fileLength(HostHandle handle, int64_t& length) {
  if (auto forced = injected(HostCall::FileLength); forced && !forced->result.done()) return forced->result;
  auto found = handles_.find(handle);
  if (found == handles_.end()) return answer(HostAnswer::Refused);
  length = static_cast<int64_t>(found->second.file->data.size());
  return answer(HostAnswer::Done);
}

// An extension is a hole: it takes none of the capacity.
HostResult MemoryHost::extendFile(HostHandle handle, int64_t length) {
  if (auto forced = injected(HostCall::ExtendFile); forced && !forced->result.done()) return forced->result;
  auto found = handles_.find(handle);
  if (found == handles_.end() || !found->second.canWrite) return answer(HostAnswer::AccessDenied);
  if (static_cast<uint64_t>(length) > largestFile) return answer(HostAnswer::DiskFull);
  extendedLengths.push_back(static_cast<uint64_t>(length));
  auto& data = found->second.file->data;
  if (static_cast<int64_t>(data.size()) < length) data.resize(static_cast<size_t>(length), 0);
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::deleteFile(const DosName& name, const FileIdentity& expected) {
  if (auto forced = injected(HostCall::DeleteFile); forced && !forced->result.done()) return forced->result;
  MappedFolderName mapped;
  const MemoryEntry* entry = mapName(name, mapped) == FolderMapping::Found ? entryAt(mapped.folder, mapped.entry) : nullptr;
  if (!entry || !entry->file || FileIdentity{0, entry->file->node} != expected) return answer(HostAnswer::FileNotFound);
  if (entry->file->readOnly) return answer(HostAnswer::AccessDenied);
  removeEntry(mapped.folder, mapped.entry);
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::setAsideFile(const DosName& name, const FileIdentity& expected) {
  MappedFolderName mapped;
  const MemoryEntry* found = mapName(name, mapped) == FolderMapping::Found ? entryAt(mapped.folder, mapped.entry) : nullptr;
  MemoryEntry entry = found ? *found : MemoryEntry{};
  HostResult result = deleteFile(name, expected);
  if (result.done()) setAside_.push_back(SetAsideEntry{mapped.folder, entry, {}, 0});
  return result;
}

HostResult MemoryHost::discardSetAside() {
  setAside_.clear();
  return answer(HostAnswer::Done);
}

// Back under its own name, unless another entry took the name meanwhile;
// the run's own new file, while still empty, goes first.
void MemoryHost::restoreSetAside() {
  for (SetAsideEntry& aside : setAside_) {
    const MemoryEntry* created = aside.createdNode ? entryAt(aside.folder, aside.createdName) : nullptr;
    if (created && created->file && created->file->node == aside.createdNode && created->file->data.empty()) {
      removeEntry(aside.folder, aside.createdName);
    }
    if (!entryAt(aside.folder, aside.entry.name)) putEntry(aside.folder, std::move(aside.entry));
  }
  setAside_.clear();
}

HostResult MemoryHost::findFiles(const DosName& pattern, std::vector<std::string>& names) {
  if (auto forced = injected(HostCall::FindFiles); forced && !forced->result.done()) return forced->result;
  names.clear();
  MappedFolderName mapped;
  FolderMapping mapping = mapName(pattern, mapped);
  if (mapping == FolderMapping::ParentMissing || mapping == FolderMapping::NoSuchDrive) {
    return answer(HostAnswer::PathNotFound);
  }
  if (mapped.isFolderItself) return answer(HostAnswer::Done);
  std::string wanted = lastComponent(pattern);
  if (!isDosPattern(wanted)) {
    // A plain name finds its own file only, never others that match it alike.
    const MemoryEntry* entry = mapping == FolderMapping::Found ? entryAt(mapped.folder, mapped.entry) : nullptr;
    if (entry && entry->file && !entry->file->hidden) names.push_back(wanted);
    return answer(HostAnswer::Done);
  }
  DiskFolders folders(*this);
  const FolderListing* listing = folderListing(names_, folders, mapped.folder);
  if (!listing) return answer(HostAnswer::PathNotFound);
  // Only entries that their DOS names find again, so that deleting each match deletes that entry.
  const std::vector<std::string>& entries = listing->index.names();
  for (size_t place = 0; place < entries.size(); ++place) {
    std::string form;
    if (entries[place].empty() || listing->isFolder[place] || !dosFormOfHostName(entries[place], form) ||
        !dosNameMatches(wanted, form) || listing->index.find(form, true) != place) {
      continue;
    }
    const MemoryEntry* entry = entryAt(mapped.folder, entries[place]);
    if (entry && entry->file && !entry->file->hidden) names.push_back(form);
  }
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::currentDirectory(uint8_t drive, std::string& directory) {
  if (auto forced = injected(HostCall::CurrentDirectory); forced && !forced->result.done()) return forced->result;
  if (drive != 'C') return answer(HostAnswer::NoSuchDrive);
  DiskFolders folders(*this);
  directory = currentFolderDos(names_, folders);
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::deviceInformation(HostHandle handle, DeviceInformation& information) {
  if (auto forced = injected(HostCall::DeviceInformation); forced && !forced->result.done()) return forced->result;
  auto found = handles_.find(handle);
  if (found == handles_.end()) return answer(HostAnswer::Refused);
  information = DeviceInformation{};
  information.isCharacterDevice = found->second.file->characterDevice;
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::setRawMode(HostHandle) {
  if (auto forced = injected(HostCall::SetRawMode); forced && !forced->result.done()) return forced->result;
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::identifyHandle(HostHandle handle, FileIdentity& identity) {
  if (auto forced = injected(HostCall::IdentifyHandle); forced && !forced->result.done()) return forced->result;
  auto found = handles_.find(handle);
  if (found == handles_.end()) return answer(HostAnswer::Refused);
  identity = FileIdentity{0, found->second.file->node};
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::identifyName(const DosName& name, FileIdentity& identity) {
  if (auto forced = injected(HostCall::IdentifyName); forced && !forced->result.done()) return forced->result;
  if (endsInSeparator(name)) return answer(HostAnswer::FileNotFound);
  MappedFolderName mapped;
  const MemoryEntry* entry = mapName(name, mapped) == FolderMapping::Found ? entryAt(mapped.folder, mapped.entry) : nullptr;
  if (!entry || !entry->file) return answer(HostAnswer::FileNotFound);
  identity = FileIdentity{0, entry->file->node};
  return answer(HostAnswer::Done);
}

bool MemoryHost::routesToDevice(const DosName& name) { return windowsDevices && isWindowsDeviceName(name); }

void MemoryHost::writeOutput(const uint8_t* bytes, size_t count) {
  output.append(reinterpret_cast<const char*>(bytes), count);
}

bool MemoryHost::readInputByte(uint8_t& byte) {
  if (input.empty()) return false;
  byte = input.front();
  input.pop_front();
  return true;
}

void MemoryHost::drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t) {
  if (screen_.empty()) screen_.assign(static_cast<size_t>(mode.rows), std::vector<uint8_t>(static_cast<size_t>(mode.width), ' '));
  for (size_t i = 0; i < count; ++i) {
    size_t c = static_cast<size_t>(column - 1) + i;
    if (row >= 1 && row <= mode.rows && c < static_cast<size_t>(mode.width)) screen_[static_cast<size_t>(row - 1)][c] = glyphs[i];
  }
}

void MemoryHost::setCursor(int row, int column) {
  cursorRow = row;
  cursorColumn = column;
}

void MemoryHost::scrollUp(int firstRow, int lastRow) {
  if (screen_.empty()) screen_.assign(static_cast<size_t>(mode.rows), std::vector<uint8_t>(static_cast<size_t>(mode.width), ' '));
  for (int row = firstRow; row < lastRow; ++row) screen_[static_cast<size_t>(row - 1)] = screen_[static_cast<size_t>(row)];
  screen_[static_cast<size_t>(lastRow - 1)].assign(static_cast<size_t>(mode.width), ' ');
}

void MemoryHost::clearRows(int firstRow, int lastRow) {
  if (screen_.empty()) screen_.assign(static_cast<size_t>(mode.rows), std::vector<uint8_t>(static_cast<size_t>(mode.width), ' '));
  for (int row = firstRow; row <= lastRow; ++row) screen_[static_cast<size_t>(row - 1)].assign(static_cast<size_t>(mode.width), ' ');
}

KeyPoll MemoryHost::takeKey(KeyStroke& key) {
  if (keys.empty()) {
    if (keyboardGoesAway) return KeyPoll::InputGone;
    if (++emptyPolls_ > pollLimit) throw MemoryHostStalled{};
    return KeyPoll::NoKey;
  }
  emptyPolls_ = 0;
  key = keys.front();
  keys.pop_front();
  return KeyPoll::Key;
}

bool MemoryHost::resumedAfterStop() {
  if (stopsToReport == 0) return false;
  --stopsToReport;
  return true;
}

void MemoryHost::flushTypeAhead() {
  keysFlushed += static_cast<int>(keys.size());
  keys.clear();
  keys.swap(keysAfterFlush);
}

KeyStroke MemoryHost::waitForKey() {
  // A run that waits here with no key left would wait for ever.
  if (keys.empty() && keyboardGoesAway) return KeyStroke{};
  if (keys.empty()) throw MemoryHostStalled{};
  KeyStroke key = keys.front();
  keys.pop_front();
  return key;
}

void MemoryHost::exitProcess(int status) {
  exitStatus = status;
  throw MemoryHostExit{status};
}

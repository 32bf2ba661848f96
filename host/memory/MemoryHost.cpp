#include "host/memory/MemoryHost.h"

#include <algorithm>

#include "format/DosNames.h"

namespace {

HostResult answer(HostAnswer a) { return HostResult{a, {}}; }

// "C:\GAMES\A\" can only name a directory, never the file A.
bool endsInSeparator(const std::string& name) {
  return name.size() > 3 && (name.back() == '\\' || name.back() == '/');
}

}  // namespace

MemoryHost::MemoryHost() {
  directories_.insert("C:");
  addDirectory("C:\\GAMES");
}

std::string MemoryHost::normalized(const std::string& name) const {
  std::string out = name;
  std::replace(out.begin(), out.end(), '/', '\\');
  while (out.size() > 2 && out.back() == '\\') out.pop_back();
  return out;
}

std::optional<InjectedAnswer> MemoryHost::injected(HostCall call) {
  ++fileCalls;
  if (!injector) return std::nullopt;
  return injector(call, fileCalls);
}

bool MemoryHost::parentExists(const std::string& name) const {
  return directories_.count(parentPart(name)) != 0;
}

uint64_t MemoryHost::bytesStored() const {
  uint64_t total = 0;
  for (const auto& [name, file] : files_) total += file->data.size();
  return total;
}

void MemoryHost::addDirectory(const std::string& name) { directories_.insert(normalized(name)); }

MemoryFile& MemoryHost::addFile(const std::string& name, const std::vector<uint8_t>& data) {
  auto file = std::make_shared<MemoryFile>();
  file->data = data;
  file->order = nextOrder_++;
  file->node = file->order;
  files_[normalized(name)] = file;
  return *file;
}

bool MemoryHost::hasFile(const std::string& name) const { return files_.count(normalized(name)) != 0; }

const MemoryFile* MemoryHost::file(const std::string& name) const {
  auto found = files_.find(normalized(name));
  return found == files_.end() ? nullptr : found->second.get();
}

std::vector<std::string> MemoryHost::fileNames() const {
  std::vector<std::string> names;
  for (const auto& [name, file] : files_) names.push_back(name);
  return names;
}

std::string MemoryHost::screenRow(int row) const {
  if (row < 1 || row > static_cast<int>(screen_.size())) return std::string();
  const auto& cells = screen_[static_cast<size_t>(row - 1)];
  return std::string(cells.begin(), cells.end());
}

HostResult MemoryHost::openExisting(const DosName& name, HostHandle& handle) {
  if (auto forced = injected(HostCall::OpenExisting); forced && !forced->result.done()) return forced->result;
  std::string key = normalized(name);
  if (!parentExists(key)) return answer(HostAnswer::PathNotFound);
  if (directories_.count(key)) return answer(HostAnswer::AccessDenied);
  if (endsInSeparator(name)) return answer(HostAnswer::PathNotFound);
  auto found = files_.find(key);
  if (found == files_.end()) return answer(HostAnswer::FileNotFound);
  const MemoryFile& file = *found->second;
  if (file.unreadable && file.readOnly) return answer(HostAnswer::AccessDenied);
  handle = nextHandle_++;
  handles_[handle] = OpenFile{found->second, key, !file.unreadable, false, 0};
  return answer(HostAnswer::Done);
}

// The handle changes, so that a caller that kept the old one is caught.
HostResult MemoryHost::gainWriteAccess(HostHandle& handle) {
  if (auto forced = injected(HostCall::GainWriteAccess); forced && !forced->result.done()) return forced->result;
  auto found = handles_.find(handle);
  if (found == handles_.end()) return answer(HostAnswer::Refused);
  OpenFile open = found->second;
  auto named = files_.find(open.name);
  if (open.file->readOnly || named == files_.end() || named->second != open.file) return answer(HostAnswer::AccessDenied);
  handles_.erase(found);
  open.canWrite = true;
  open.position = 0;
  ++open.file->writeOpenings;
  handle = nextHandle_++;
  handles_[handle] = open;
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::createFile(const DosName& name, HostHandle& handle) {
  if (auto forced = injected(HostCall::CreateFile); forced && !forced->result.done()) return forced->result;
  std::string key = normalized(name);
  if (!parentExists(key)) return answer(HostAnswer::PathNotFound);
  if (directories_.count(key)) return answer(HostAnswer::AccessDenied);
  if (endsInSeparator(name)) return answer(HostAnswer::PathNotFound);
  auto found = files_.find(key);
  if (found != files_.end() && found->second->readOnly) return answer(HostAnswer::AccessDenied);
  addFile(key).writeOpenings = 1;
  handle = nextHandle_++;
  handles_[handle] = OpenFile{files_[key], key, true, true, 0};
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
  auto found = files_.find(normalized(name));
  if (found == files_.end() || FileIdentity{0, found->second->node} != expected) return answer(HostAnswer::FileNotFound);
  if (found->second->readOnly) return answer(HostAnswer::AccessDenied);
  files_.erase(found);
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::setAsideFile(const DosName& name, const FileIdentity& expected) {
  auto found = files_.find(normalized(name));
  std::shared_ptr<MemoryFile> file = found == files_.end() ? nullptr : found->second;
  HostResult result = deleteFile(name, expected);
  if (result.done()) setAside_.emplace_back(normalized(name), file);
  return result;
}

HostResult MemoryHost::discardSetAside() {
  setAside_.clear();
  return answer(HostAnswer::Done);
}

void MemoryHost::restoreSetAside() {
  for (auto& [name, file] : setAside_) files_.emplace(name, file);
  setAside_.clear();
}

HostResult MemoryHost::findFiles(const DosName& pattern, std::vector<std::string>& names) {
  if (auto forced = injected(HostCall::FindFiles); forced && !forced->result.done()) return forced->result;
  names.clear();
  std::string key = normalized(pattern);
  std::string directory = parentPart(key);
  if (!directories_.count(directory)) return answer(HostAnswer::PathNotFound);
  std::string wanted = lastComponent(key);
  if (!isDosPattern(wanted)) {
    // A plain name finds its own file only, never others that match it alike.
    auto found = files_.find(key);
    if (found != files_.end() && !found->second->hidden) names.push_back(wanted);
    return answer(HostAnswer::Done);
  }
  std::vector<std::pair<uint64_t, std::string>> matches;
  for (const auto& [name, file] : files_) {
    if (parentPart(name) != directory || file->hidden) continue;
    std::string own = lastComponent(name);
    // A name that is not in 8.3 form has no DOS name to match.
    std::string form;
    if (!dosFormOfEntry(own, form) || form != own) continue;
    if (dosNameMatches(wanted, own)) matches.emplace_back(file->order, own);
  }
  std::sort(matches.begin(), matches.end());
  for (auto& match : matches) names.push_back(match.second);
  return answer(HostAnswer::Done);
}

HostResult MemoryHost::currentDirectory(uint8_t drive, std::string& directory) {
  if (auto forced = injected(HostCall::CurrentDirectory); forced && !forced->result.done()) return forced->result;
  if (drive != 'C') return answer(HostAnswer::NoSuchDrive);
  directory = currentDirectoryName;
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
  auto found = files_.find(normalized(name));
  if (found == files_.end()) return answer(HostAnswer::FileNotFound);
  identity = FileIdentity{0, found->second->node};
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

#include "runtime/Channels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "format/DosNames.h"
#include "host/Host.h"
#include "runtime/Run.h"

namespace {

ChannelState& channels() { return currentRun().channels; }
HostFiles& hostFiles() { return currentRun().host.files; }

bool isSharingAnswer(HostAnswer answer) {
  return answer == HostAnswer::SharingViolation || answer == HostAnswer::LockViolation;
}

void raiseForDeviceFailure(const HostResult& result) {
  if (result.answer == HostAnswer::DeviceFailure) deviceFailureError(result.failure);
}

// A refused read, write or close.
[[noreturn]] void raiseTransferRefusal(const FileChannel& channel, const HostResult& result) {
  raiseForDeviceFailure(result);
  if (channel.isCharacterDevice) raiseRunTimeError(DeviceIoError);
  raiseRunTimeError(isSharingAnswer(result.answer) ? PermissionDenied : PathFileAccessError);
}

FileChannel& findChannel(int number) {
  if (number < 1 || number > MaxChannelNumber || !channels().table[static_cast<size_t>(number)]) {
    raiseRunTimeError(BadFileNameOrNumber);
  }
  return *channels().table[static_cast<size_t>(number)];
}

[[noreturn]] void raiseOpenRefusal(const HostResult& result) {
  raiseForDeviceFailure(result);
  if (isSharingAnswer(result.answer)) raiseRunTimeError(PermissionDenied);
  if (result.answer == HostAnswer::PathNotFound) raiseRunTimeError(PathNotFound);
  if (result.answer == HostAnswer::NoSuchDrive) raiseRunTimeError(DeviceUnavailable);
  raiseRunTimeError(PathFileAccessError);
}

// DOS 2 cannot tell why a creation was denied; a full directory is assumed.
[[noreturn]] void raiseCreateRefusal(const HostResult& result) {
  raiseForDeviceFailure(result);
  bool directoryFull = result.answer == HostAnswer::DirectoryFull ||
                       (result.answer == HostAnswer::AccessDenied && currentRun().host.process.systemVersion().major == 2);
  if (directoryFull) raiseRunTimeError(TooManyFiles);
  if (result.answer == HostAnswer::NoSuchDrive) raiseRunTimeError(DeviceUnavailable);
  raiseRunTimeError(PathFileAccessError);
}

// The creation's handle is open for reading and writing, which is what
// opening the new file again would give, so it is kept.
HostHandle createHostFile(const DosName& name, bool& created) {
  HostHandle handle = 0;
  HostResult result = hostFiles().createFile(name, handle);
  if (!result.done()) raiseCreateRefusal(result);
  created = true;
  return handle;
}

HostHandle openHostFile(const DosName& name, bool& created) {
  HostHandle handle = 0;
  HostResult result = hostFiles().openExisting(name, handle);
  // The only place where a missing file is created, empty.
  if (result.answer == HostAnswer::FileNotFound) return createHostFile(name, created);
  if (!result.done()) raiseOpenRefusal(result);
  return handle;
}

// The record taken out of the table, the open count kept in step with it.
std::unique_ptr<FileChannel> takeChannel(int number) {
  if (channels().readAhead.channel == number) channels().readAhead.channel = 0;
  --channels().openCount;
  return std::move(channels().table[static_cast<size_t>(number)]);
}

// Takes the record out of the table before the close is judged, so that a failing close
// cannot be retried without end.
void releaseChannel(int number) {
  std::unique_ptr<FileChannel> channel = takeChannel(number);
  HostResult result = hostFiles().closeFile(channel->handle);
  if (!result.done()) raiseTransferRefusal(*channel, result);
  channels().spare = std::move(channel);
}

void positionHostFile(FileChannel& channel) {
  if (channel.isCharacterDevice || channel.hostPosition == channel.position) return;
  channel.hostPosition = -1;
  int64_t reached = 0;
  HostResult result = hostFiles().seekFile(channel.handle, channel.position, SeekOrigin::Start, reached);
  if (!result.done()) {
    raiseForDeviceFailure(result);
    raiseRunTimeError(BadRecordNumber);
  }
  channel.hostPosition = reached;
}

void advancePosition(FileChannel& channel, uint32_t moved) {
  if (channel.hostPosition >= 0) channel.hostPosition += moved;
  if (static_cast<int64_t>(channel.position) + moved > MaxPosition) raiseRunTimeError(BadRecordNumber);
  channel.position += static_cast<int32_t>(moved);
}

// Before the first write or extension through a channel on an existing file.
// A refusal is the error of a write through a channel that could not write.
void gainWriteAccess(FileChannel& channel, bool forExtension) {
  if (channel.canWrite) return;
  HostResult result = hostFiles().gainWriteAccess(channel.handle);
  if (!result.done()) {
    // An extension without write access was refused as access denied, on a
    // write-protected disk too.
    bool writeProtected = result.answer == HostAnswer::DeviceFailure &&
                          result.failure.kind == DeviceFailureKind::WriteProtected;
    if (forExtension && writeProtected) result = HostResult{HostAnswer::AccessDenied, {}};
    raiseTransferRefusal(channel, result);
  }
  channel.canWrite = true;
  channel.hostPosition = 0;
}

bool identifyChannel(FileChannel& channel) {
  if (!channel.identified) channel.identified = hostFiles().identifyHandle(channel.handle, channel.identity).done();
  return channel.identified;
}

void checkCount(int32_t count) {
  if (count < 0) raiseRunTimeError(IllegalFunctionCall);
}

// Before a write or an extension through a channel: the read-ahead stays only
// when the writer's file was made after the read-ahead's channel opened.
void dropReadAheadBefore(const FileChannel& writer) {
  if (channels().readAhead.channel == 0) return;
  const FileChannel& reader = *channels().table[static_cast<size_t>(channels().readAhead.channel)];
  if (!writer.createdFile || writer.openOrder <= reader.openOrder) channels().readAhead.channel = 0;
}

// Copies what the read-ahead holds at the channel's position, up to count
// bytes, and moves the position past them; gives the bytes copied.
uint32_t takeFromReadAhead(FileChannel& channel, uint8_t* destination, uint32_t count) {
  if (channels().readAhead.channel != channel.number || channel.position < channels().readAhead.start ||
      channel.position >= channels().readAhead.start + channels().readAhead.length) {
    return 0;
  }
  uint32_t offset = static_cast<uint32_t>(channel.position - channels().readAhead.start);
  uint32_t taken = std::min(count, channels().readAhead.length - offset);
  std::memcpy(destination, channels().readAhead.bytes + offset, taken);
  if (static_cast<int64_t>(channel.position) + taken > MaxPosition) raiseRunTimeError(BadRecordNumber);
  channel.position += static_cast<int32_t>(taken);
  return taken;
}

// Reads the bytes from the channel's position on into the read-ahead, at
// least the wanted ones. False when the host refuses: the caller then reads
// just what it asked for, so that only a failure in those bytes is an error.
bool fillReadAhead(FileChannel& channel, uint32_t wanted) {
  // Where the handle stands elsewhere (past the bytes dropped at a wait), a
  // host that reads at an offset reads there without a move.
  bool atOffset = channel.hostPosition != channel.position && hostFiles().readsAtOffset();
  if (!atOffset) positionHostFile(channel);
  channels().readAhead.channel = 0;
  uint32_t moved = 0;
  uint32_t size = std::max(wanted, channels().readAhead.fillSize);
  channels().readAhead.fillSize = std::min(ReadAheadSize, 2 * channels().readAhead.fillSize);
  uint8_t* bytes = channels().readAhead.bytes;
  HostResult result = atOffset ? hostFiles().readFileAt(channel.handle, channel.position, bytes, size, moved)
                               : hostFiles().readFile(channel.handle, bytes, size, moved);
  if (!result.done()) {
    channel.hostPosition = -1;  // a refused read may have moved it
    return false;
  }
  channels().readAhead.channel = channel.number;
  channels().readAhead.start = channel.position;
  channels().readAhead.length = moved;
  if (!atOffset && channel.hostPosition >= 0) channel.hostPosition += moved;
  return true;
}

void readIntoMemory(int number, uint8_t* destination, int32_t count) {
  FileChannel& channel = findChannel(number);
  if (count == 0) return;
  uint32_t wanted = static_cast<uint32_t>(count);
  uint32_t taken = takeFromReadAhead(channel, destination, wanted);
  if (taken == wanted) return;
  destination += taken;
  wanted -= taken;
  if (!channel.isCharacterDevice && static_cast<uint32_t>(count) < ReadAheadSize && fillReadAhead(channel, wanted)) {
    taken = takeFromReadAhead(channel, destination, wanted);
    std::memset(destination + taken, 0, wanted - taken);  // the file ends there
    return;
  }
  count = static_cast<int32_t>(wanted);
  positionHostFile(channel);
  uint32_t moved = 0;
  HostResult result = hostFiles().readFile(channel.handle, destination, static_cast<uint32_t>(count), moved);
  if (!result.done()) raiseTransferRefusal(channel, result);
  advancePosition(channel, moved);
  for (uint32_t i = moved; i < static_cast<uint32_t>(count); ++i) destination[i] = 0;
}

void writeFromMemory(int number, const uint8_t* source, int32_t count) {
  FileChannel& channel = findChannel(number);
  if (count == 0) return;
  channel.wrote = true;
  gainWriteAccess(channel, false);
  dropReadAheadBefore(channel);
  positionHostFile(channel);
  uint32_t moved = 0;
  HostResult result = hostFiles().writeFile(channel.handle, source, static_cast<uint32_t>(count), moved);
  if (!result.done()) raiseTransferRefusal(channel, result);
  if (channel.isCharacterDevice) {
    // A 32-bit sum that wraps, as the counter it stands in for does.
    channel.bytesSentToDevice = static_cast<int32_t>(static_cast<uint32_t>(channel.bytesSentToDevice) +
                                                     static_cast<uint32_t>(count));
  }
  advancePosition(channel, moved);
  if (moved < static_cast<uint32_t>(count)) {
    if (channel.isCharacterDevice) {
      if (channel.isConsoleOutput && moved + 1 == static_cast<uint32_t>(count)) return;
      raiseRunTimeError(DeviceIoError);
    }
    releaseChannel(number);
    raiseRunTimeError(DiskFull);
  }
}

std::string directoryPart(const std::string& resolved) {
  size_t cut = resolved.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : resolved.substr(0, cut + 1);
}

bool isOpenOnChannel(const std::string& fullName, const FileIdentity& target) {
  int left = channels().openCount;
  for (size_t number = 1; left > 0; ++number) {
    FileChannel* channel = channels().table[number].get();
    if (!channel) continue;
    --left;
    if (std::string_view(channel->resolvedPath, channel->resolvedLength) == fullName) return true;
    if (identifyChannel(*channel) && channel->identity == target) return true;
  }
  return false;
}

}  // namespace

namespace {

void resolveInto(const Text& name, bool& isPattern, std::string& resolved) {
  auto currentDirectoryOf = [](uint8_t drive, std::string& directory) {
    HostResult result = hostFiles().currentDirectory(drive, directory);
    if (result.done()) return NameFault::None;
    return result.answer == HostAnswer::NoSuchDrive ? NameFault::NoSuchDrive : NameFault::BadName;
  };
  switch (resolveDosName(name.bytes(), hostFiles().currentDrive(), currentDirectoryOf, resolved, isPattern)) {
    case NameFault::None: break;
    case NameFault::BadName: raiseRunTimeError(BadFileName);
    case NameFault::NoSuchDrive: raiseRunTimeError(DeviceUnavailable);
  }
}

}  // namespace

Text resolveFileName(const Text& name, bool& isPattern) {
  std::string resolved;
  resolveInto(name, isPattern, resolved);
  return Text(std::move(resolved));
}

namespace {

[[noreturn]] void raiseDeleteRefusal(const HostResult& result) {
  raiseForDeviceFailure(result);
  raiseRunTimeError(result.answer == HostAnswer::AccessDenied ? PathFileAccessError : FileNotFound);
}

// The file set aside could not be deleted once its replacement was created:
// the deletion is undone, the new empty file removed and the old one put
// back, and the deletion's refusal ends the run.
[[noreturn]] void undoReplacement(int number, const HostResult& refusal) {
  std::unique_ptr<FileChannel> channel = takeChannel(number);
  std::string name(channel->resolvedPath, channel->resolvedLength);
  bool identified = identifyChannel(*channel);
  hostFiles().closeFile(channel->handle);
  if (identified) hostFiles().deleteFile(name, channel->identity);
  hostFiles().restoreSetAside();
  noteCallSite(channels().replacementDeleteSite);
  raiseDeleteRefusal(refusal);
}

// The checks and the record shared by openChannel and createChannel; open
// gives the operating system's handle for the resolved name.
void openChannelWith(const Text& name, int number, HostHandle (*open)(const DosName&, bool&),
                     bool refuseDevices = false) {
  if (name.empty()) raiseRunTimeError(BadFileNameOrNumber);
  bool isPipe = false;
  bool isDevice = isRuntimeDeviceName(name.bytes(), isPipe);
  std::string& resolved = channels().resolved;
  resolved.clear();
  if (!isDevice) {
    bool isPattern = false;
    resolveInto(name, isPattern, resolved);
    if (isPattern) raiseRunTimeError(BadFileName);
    if (refuseDevices && hostFiles().routesToDevice(resolved)) raiseRunTimeError(BadFileName);
  }
  if (number < 1 || number > MaxChannelNumber) raiseRunTimeError(BadFileNameOrNumber);
  if (channels().table[static_cast<size_t>(number)]) raiseRunTimeError(FileAlreadyOpen);
  if (isDevice) raiseRunTimeError(isPipe ? DeviceUnavailable : BadFileMode);

  bool created = false;
  HostHandle handle = open(resolved, created);
  std::unique_ptr<FileChannel> channel = std::move(channels().spare);
  if (channel) {
    *channel = FileChannel{};
  } else {
    channel.reset(new (std::nothrow) FileChannel);
  }
  if (!channel) {
    hostFiles().closeFile(handle);
    raiseRunTimeError(OutOfMemory);
  }
  channel->number = number;
  channel->handle = handle;
  channel->openOrder = ++channels().openingsSoFar;
  channel->createdFile = created;
  channel->canWrite = created;
  std::memcpy(channel->resolvedPath, resolved.data(), resolved.size());
  channel->resolvedLength = static_cast<uint8_t>(resolved.size());
  FileChannel& opened = *channel;
  channels().table[static_cast<size_t>(number)] = std::move(channel);
  ++channels().openCount;

  DeviceInformation information;
  HostResult result = hostFiles().deviceInformation(handle, information);
  raiseForDeviceFailure(result);
  if (result.done() && information.isCharacterDevice) {
    opened.isCharacterDevice = true;
    opened.isConsoleOutput = information.isConsoleOutput;
    HostResult raw = hostFiles().setRawMode(handle);
    if (!raw.done()) {
      raiseForDeviceFailure(raw);
      raiseRunTimeError(DeviceIoError);
    }
  }
}

}  // namespace

void openChannel(const Text& name, int number, CallSite site) {
  noteCallSite(site);
  openChannelWith(name, number, openHostFile);
}

void openStoredNameChannel(const Text& name, int number, CallSite site) {
  noteCallSite(site);
  openChannelWith(name, number, openHostFile, true);
}

void createChannel(const Text& name, int number, CallSite site) {
  noteCallSite(site);
  openChannelWith(name, number, createHostFile);
  HostResult discarded = hostFiles().discardSetAside();
  if (!discarded.done()) undoReplacement(number, discarded);
}

int32_t channelLength(int number, CallSite site) {
  noteCallSite(site);
  FileChannel& channel = findChannel(number);
  if (channel.isCharacterDevice) return channel.bytesSentToDevice;
  // One question that leaves the file position where it is; a refusal is
  // the error a refused move to the end would be.
  int64_t size = 0;
  HostResult result = hostFiles().fileLength(channel.handle, size);
  if (!result.done()) {
    raiseForDeviceFailure(result);
    raiseRunTimeError(BadRecordNumber);
  }
  // A file too long for a 32-bit position cannot be addressed by a channel.
  if (size > MaxPosition) raiseRunTimeError(BadRecordNumber);
  return static_cast<int32_t>(size);
}

int32_t channelPosition(int number, CallSite site) {
  noteCallSite(site);
  return findChannel(number).position;
}

void seekChannel(int number, int64_t offset, CallSite site) {
  noteCallSite(site);
  FileChannel& channel = findChannel(number);
  if (channel.isCharacterDevice) return;
  if (offset < 0 || offset > MaxPosition - 1) raiseRunTimeError(BadRecordNumber);
  channel.position = static_cast<int32_t>(offset);
  positionHostFile(channel);
}

void readBlock(int number, uint8_t* destination, int32_t count, CallSite site) {
  noteCallSite(site);
  checkCount(count);
  readIntoMemory(number, destination, count);
}

void readBlock(int number, Text& text, CallSite site) {
  noteCallSite(site);
  readIntoMemory(number, text.data(), text.length());
}

bool tryReadBlock(int number, uint8_t* destination, int32_t count) {
  FileChannel& channel = findChannel(number);
  int32_t start = channel.position;
  if (channel.isCharacterDevice || count < 0 || static_cast<int64_t>(start) + count > MaxPosition) return false;
  uint32_t wanted = static_cast<uint32_t>(count);
  uint32_t taken = takeFromReadAhead(channel, destination, wanted);
  if (taken == wanted) return true;
  int64_t reached = channel.hostPosition;
  uint32_t moved = 0;
  if ((reached != channel.position &&
       !hostFiles().seekFile(channel.handle, channel.position, SeekOrigin::Start, reached).done()) ||
      !hostFiles().readFile(channel.handle, destination + taken, wanted - taken, moved).done()) {
    channel.position = start;
    channel.hostPosition = -1;
    return false;
  }
  channel.hostPosition = reached + moved;
  channel.position += static_cast<int32_t>(moved);
  std::memset(destination + taken + moved, 0, wanted - taken - moved);  // the file ends there
  return true;
}

void writeBlock(int number, const uint8_t* source, int32_t count, CallSite site) {
  noteCallSite(site);
  checkCount(count);
  writeFromMemory(number, source, count);
}

void writeBlock(int number, const Text& text, CallSite site) {
  noteCallSite(site);
  writeFromMemory(number, text.data(), text.length());
}

void extendChannel(int number, int32_t count, CallSite site) {
  noteCallSite(site);
  checkCount(count);
  FileChannel& channel = findChannel(number);
  if (count == 0) return;
  channel.wrote = true;
  if (channel.isCharacterDevice) {
    static const uint8_t Zeros[4096] = {};
    for (int32_t left = count; left > 0; left -= static_cast<int32_t>(sizeof Zeros)) {
      writeFromMemory(number, Zeros, std::min<int32_t>(left, sizeof Zeros));
    }
    return;
  }
  int64_t end = static_cast<int64_t>(channel.position) + count;
  if (end > MaxPosition) raiseRunTimeError(BadRecordNumber);
  gainWriteAccess(channel, true);
  dropReadAheadBefore(channel);
  HostResult result = hostFiles().extendFile(channel.handle, end);
  if (result.answer == HostAnswer::DiskFull) {
    releaseChannel(number);  // as after a short write
    raiseRunTimeError(DiskFull);
  }
  if (!result.done()) raiseTransferRefusal(channel, result);
  channel.position = static_cast<int32_t>(end);
}

void closeChannel(int number, CallSite site) {
  noteCallSite(site);
  if (number < 1 || number > MaxChannelNumber || !channels().table[static_cast<size_t>(number)]) return;
  FileChannel& channel = *channels().table[static_cast<size_t>(number)];
  if (channel.wrote) {
    channels().lastHeld.name.clear();
  } else if (!channel.isCharacterDevice) {
    channels().lastHeld.name.assign(channel.resolvedPath, channel.resolvedLength);
    channels().lastHeld.identified = identifyChannel(channel);
    channels().lastHeld.identity = channel.identity;
  }
  releaseChannel(number);
}

void closeAllChannels() {
  for (int number = 1; number <= MaxChannelNumber; ++number) {
    if (channels().table[static_cast<size_t>(number)]) releaseChannel(number);
  }
}

namespace {

// Deletes the file a name finds while it is the one expected.
void deleteFound(const std::string& fullName, const FileIdentity& target, bool keepAside) {
  HostResult result = keepAside ? hostFiles().setAsideFile(fullName, target) : hostFiles().deleteFile(fullName, target);
  if (!result.done()) raiseDeleteRefusal(result);
}

void deleteMatching(const Text& name, bool keepAside) {
  bool isPattern = false;
  std::string& resolved = channels().resolved;
  resolved.clear();
  resolveInto(name, isPattern, resolved);
  // The file just held under this very name: the handle told which file it
  // was, so only the host's own check that the name still finds it remains.
  if (!isPattern && channels().lastHeld.identified && channels().lastHeld.name == resolved) {
    if (isOpenOnChannel(resolved, channels().lastHeld.identity)) raiseRunTimeError(FileAlreadyOpen);
    deleteFound(resolved, channels().lastHeld.identity, keepAside);
    return;
  }
  std::vector<std::string> matches;
  HostResult search = hostFiles().findFiles(resolved, matches);
  raiseForDeviceFailure(search);
  if (search.answer == HostAnswer::NoSuchDrive) raiseRunTimeError(DeviceUnavailable);
  if (!search.done() || matches.empty()) raiseRunTimeError(FileNotFound);
  std::string directory = directoryPart(resolved);
  for (const std::string& match : matches) {
    std::string fullName = directory + match;
    // Exactly the file found is deleted, and only while the name finds it: a
    // file that took its place meanwhile stays, as a vanished one would.
    FileIdentity target;
    HostResult identified = hostFiles().identifyName(fullName, target);
    raiseForDeviceFailure(identified);
    if (!identified.done()) raiseRunTimeError(FileNotFound);
    if (isOpenOnChannel(fullName, target)) raiseRunTimeError(FileAlreadyOpen);
    bool heldHere = !channels().lastHeld.name.empty() && channels().lastHeld.name == fullName;
    if (heldHere && !(channels().lastHeld.identified && channels().lastHeld.identity == target)) raiseRunTimeError(FileNotFound);
    deleteFound(fullName, target, keepAside);
  }
}

}  // namespace

void deleteFile(const Text& name, CallSite site) {
  noteCallSite(site);
  deleteMatching(name, false);
}

void deleteForReplacement(const Text& name, CallSite site) {
  noteCallSite(site);
  channels().replacementDeleteSite = site;
  deleteMatching(name, true);
}

void forgetReadAhead() {
  channels().readAhead.channel = 0;
  channels().readAhead.fillSize = FirstFillAfterWait;
}

int openChannelCount() {
  int count = 0;
  for (const auto& channel : channels().table) count += channel ? 1 : 0;
  return count;
}

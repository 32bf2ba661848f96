#include "runtime/Channels.h"

#include <array>
#include <memory>
#include <new>

#include "host/DosNames.h"
#include "host/Host.h"

namespace {

struct FileChannel {
  int number = 0;
  HostHandle handle = 0;
  int32_t position = 0;
  // Where the handle's own file position stands, -1 when not known. Only this
  // channel moves it, so a transfer seeks only when it differs from position.
  int64_t hostPosition = 0;
  Text resolvedPath;
  bool isCharacterDevice = false;
  bool isConsoleOutput = false;
  int32_t bytesSentToDevice = 0;
};

constexpr int MaxChannelNumber = 255;
constexpr int32_t MaxPosition = 2147483647;

std::array<std::unique_ptr<FileChannel>, MaxChannelNumber + 1> channelTable;

uint8_t upperCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

bool isSeparator(uint8_t c) { return c == '\\' || c == '/'; }

bool isSharingAnswer(HostAnswer answer) {
  return answer == HostAnswer::SharingViolation || answer == HostAnswer::LockViolation;
}

bool isDeniedAnswer(HostAnswer answer) { return answer == HostAnswer::AccessDenied || isSharingAnswer(answer); }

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
  if (number < 1 || number > MaxChannelNumber || !channelTable[static_cast<size_t>(number)]) {
    raiseRunTimeError(BadFileNameOrNumber);
  }
  return *channelTable[static_cast<size_t>(number)];
}

// Builds a resolved name component by component, applying the 8.3 shape.
class NameBuilder {
 public:
  explicit NameBuilder(std::string start) : out_(std::move(start)) {}

  void append(uint8_t c) {
    if (out_.size() + 1 > static_cast<size_t>(MaxResolvedNameLength)) raiseRunTimeError(BadFileName);
    out_.push_back(static_cast<char>(c));
  }

  void separator(uint8_t c) {
    if (finishComponent()) append(c);
    startComponent();
  }

  void character(uint8_t c) {
    if (isRefusedDosCharacter(c)) raiseRunTimeError(BadFileName);
    c = upperCase(c);
    if (dots_ > 0) {
      // A component that began with "." may only be "." or "..".
      if (c != '.' || dots_ == 2) raiseRunTimeError(BadFileName);
      ++dots_;
      append(c);
      return;
    }
    if (c == '.') {
      if (baseCount_ == 0 && !inExtension_) {
        dots_ = 1;
        append(c);
        return;
      }
      if (inExtension_) raiseRunTimeError(BadFileName);
      inExtension_ = true;
      append(c);
      return;
    }
    if (!inExtension_ && baseCount_ == 8) {
      inExtension_ = true;
      append('.');
    }
    if (inExtension_) {
      if (extensionCount_ == 3) return;
      ++extensionCount_;
    } else {
      ++baseCount_;
    }
    append(c);
  }

  // Ends the name; returns the resolved text.
  std::string finish() {
    if (dots_ > 0) {
      finishComponent();
      // The separator in front of a dropped final "." or ".." goes too, unless it is the root's.
      if (out_.size() > RootLength && isSeparator(static_cast<uint8_t>(out_.back()))) out_.pop_back();
    }
    return out_;
  }

 private:
  static constexpr size_t RootLength = 3;  // "C:\"

  void startComponent() {
    dots_ = 0;
    baseCount_ = 0;
    extensionCount_ = 0;
    inExtension_ = false;
  }

  // Drops a "." or ".." component; returns false when the separator that
  // follows it must not be written (the one before it stands already).
  bool finishComponent() {
    if (dots_ == 0) return true;
    out_.resize(out_.size() - static_cast<size_t>(dots_));
    if (dots_ == 2) {
      // Drop the component before, keeping the separator in front of it.
      if (out_.size() <= RootLength) raiseRunTimeError(BadFileName);
      size_t end = out_.size() - 1;  // the separator after that component
      size_t start = end;
      while (start > RootLength && !isSeparator(static_cast<uint8_t>(out_[start - 1]))) --start;
      if (start == end) raiseRunTimeError(BadFileName);
      out_.resize(start);
    }
    dots_ = 0;
    return false;
  }

  std::string out_;
  int dots_ = 0;
  int baseCount_ = 0;
  int extensionCount_ = 0;
  bool inExtension_ = false;
};

bool isRuntimeDeviceName(const Text& name, bool& isPipe) {
  if (name.length() < 5 || name[4] != ':') return false;
  std::string prefix;
  for (int32_t i = 0; i < 4; ++i) prefix.push_back(static_cast<char>(upperCase(name[i])));
  static constexpr const char* DeviceNames[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                "LPT1", "LPT2", "LPT3", "PIPE"};
  for (const char* device : DeviceNames) {
    if (prefix == device) {
      isPipe = prefix == "PIPE";
      return true;
    }
  }
  return false;
}

// Opens an existing file with the first access granted: read-write, else
// write-only, else read-only.
HostResult openWithBestAccess(const DosName& name, HostHandle& handle) {
  HostResult result = host().openExisting(name, FileAccess::ReadWrite, handle);
  if (isDeniedAnswer(result.answer)) result = host().openExisting(name, FileAccess::WriteOnly, handle);
  if (isDeniedAnswer(result.answer)) result = host().openExisting(name, FileAccess::ReadOnly, handle);
  return result;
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
                       (result.answer == HostAnswer::AccessDenied && host().systemVersion().major == 2);
  if (directoryFull) raiseRunTimeError(TooManyFiles);
  if (result.answer == HostAnswer::NoSuchDrive) raiseRunTimeError(DeviceUnavailable);
  raiseRunTimeError(PathFileAccessError);
}

HostHandle openHostFile(const DosName& name) {
  HostHandle handle = 0;
  HostResult result = openWithBestAccess(name, handle);
  if (result.answer == HostAnswer::FileNotFound) {
    // The only place where a file is created: empty, closed, then opened like any other.
    HostResult created = host().createFile(name, handle);
    if (!created.done()) raiseCreateRefusal(created);
    HostResult closed = host().closeFile(handle);
    if (!closed.done()) {
      raiseForDeviceFailure(closed);
      raiseRunTimeError(isSharingAnswer(closed.answer) ? PermissionDenied : PathFileAccessError);
    }
    result = openWithBestAccess(name, handle);
  }
  if (!result.done()) raiseOpenRefusal(result);
  return handle;
}

// Frees the record before the close is judged, so that a failing close
// cannot be retried without end.
void releaseChannel(int number) {
  std::unique_ptr<FileChannel> channel = std::move(channelTable[static_cast<size_t>(number)]);
  HostResult result = host().closeFile(channel->handle);
  if (!result.done()) raiseTransferRefusal(*channel, result);
}

void positionHostFile(FileChannel& channel) {
  if (channel.isCharacterDevice || channel.hostPosition == channel.position) return;
  channel.hostPosition = -1;
  int64_t reached = 0;
  HostResult result = host().seekFile(channel.handle, channel.position, SeekOrigin::Start, reached);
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

void checkCount(int32_t count) {
  if (count < 0) raiseRunTimeError(IllegalFunctionCall);
}

void readIntoMemory(int number, uint8_t* destination, int32_t count) {
  FileChannel& channel = findChannel(number);
  if (count == 0) return;
  positionHostFile(channel);
  uint32_t moved = 0;
  HostResult result = host().readFile(channel.handle, destination, static_cast<uint32_t>(count), moved);
  if (!result.done()) raiseTransferRefusal(channel, result);
  advancePosition(channel, moved);
  for (uint32_t i = moved; i < static_cast<uint32_t>(count); ++i) destination[i] = 0;
}

void writeFromMemory(int number, const uint8_t* source, int32_t count) {
  FileChannel& channel = findChannel(number);
  if (count == 0) return;
  positionHostFile(channel);
  uint32_t moved = 0;
  HostResult result = host().writeFile(channel.handle, source, static_cast<uint32_t>(count), moved);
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

bool isOpenOnChannel(const std::string& fullName) {
  FileIdentity target;
  bool haveTarget = host().identifyName(fullName, target).done();
  for (const auto& channel : channelTable) {
    if (!channel) continue;
    if (channel->resolvedPath.bytes() == fullName) return true;
    FileIdentity open;
    if (haveTarget && host().identifyHandle(channel->handle, open).done() && open == target) return true;
  }
  return false;
}

}  // namespace

Text resolveFileName(const Text& name, bool& isPattern) {
  int32_t index = 0;
  uint8_t drive = 0;
  if (name.length() >= 2 && name[1] == ':') {
    drive = upperCase(name[0]);
    index = 2;
  } else {
    drive = host().currentDrive();
  }
  std::string start{static_cast<char>(drive), ':'};
  if (index >= name.length() || !isSeparator(name[index])) {
    std::string directory;
    if (!host().currentDirectory(drive, directory).done()) raiseRunTimeError(DeviceUnavailable);
    start += '\\';
    if (!directory.empty()) start += directory + '\\';
    if (start.size() > static_cast<size_t>(MaxResolvedNameLength)) raiseRunTimeError(BadFileName);
  }
  NameBuilder builder(start);
  for (; index < name.length(); ++index) {
    uint8_t c = name[index];
    if (isSeparator(c)) {
      builder.separator(c);
    } else {
      builder.character(c);
    }
  }
  std::string resolved = builder.finish();
  // Judged on the name as resolved: a final "." or ".." makes an earlier component the last.
  isPattern = isDosPattern(lastComponent(resolved));
  return Text(std::move(resolved));
}

void openChannel(const Text& name, int number, CallSite site) {
  noteCallSite(site);
  if (name.empty()) raiseRunTimeError(BadFileNameOrNumber);
  bool isPipe = false;
  bool isDevice = isRuntimeDeviceName(name, isPipe);
  Text resolved;
  if (!isDevice) {
    bool isPattern = false;
    resolved = resolveFileName(name, isPattern);
    if (isPattern) raiseRunTimeError(BadFileName);
  }
  if (number < 1 || number > MaxChannelNumber) raiseRunTimeError(BadFileNameOrNumber);
  if (channelTable[static_cast<size_t>(number)]) raiseRunTimeError(FileAlreadyOpen);
  if (isDevice) raiseRunTimeError(isPipe ? DeviceUnavailable : BadFileMode);

  HostHandle handle = openHostFile(resolved.bytes());
  std::unique_ptr<FileChannel> channel(new (std::nothrow) FileChannel);
  if (!channel) {
    host().closeFile(handle);
    raiseRunTimeError(OutOfMemory);
  }
  channel->number = number;
  channel->handle = handle;
  channel->resolvedPath = std::move(resolved);
  FileChannel& opened = *channel;
  channelTable[static_cast<size_t>(number)] = std::move(channel);

  DeviceInformation information;
  HostResult result = host().deviceInformation(handle, information);
  raiseForDeviceFailure(result);
  if (result.done() && information.isCharacterDevice) {
    opened.isCharacterDevice = true;
    opened.isConsoleOutput = information.isConsoleOutput;
    HostResult raw = host().setRawMode(handle);
    if (!raw.done()) {
      raiseForDeviceFailure(raw);
      raiseRunTimeError(DeviceIoError);
    }
  }
}

int32_t channelLength(int number, CallSite site) {
  noteCallSite(site);
  FileChannel& channel = findChannel(number);
  if (channel.isCharacterDevice) return channel.bytesSentToDevice;
  // The place the end lies at is the size; the next transfer seeks back.
  channel.hostPosition = -1;
  int64_t size = 0;
  HostResult result = host().seekFile(channel.handle, 0, SeekOrigin::End, size);
  if (!result.done()) {
    raiseForDeviceFailure(result);
    raiseRunTimeError(BadRecordNumber);
  }
  channel.hostPosition = size;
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

void writeBlock(int number, const uint8_t* source, int32_t count, CallSite site) {
  noteCallSite(site);
  checkCount(count);
  writeFromMemory(number, source, count);
}

void writeBlock(int number, const Text& text, CallSite site) {
  noteCallSite(site);
  writeFromMemory(number, text.data(), text.length());
}

void closeChannel(int number, CallSite site) {
  noteCallSite(site);
  if (number < 1 || number > MaxChannelNumber || !channelTable[static_cast<size_t>(number)]) return;
  releaseChannel(number);
}

void closeAllChannels() {
  for (int number = 1; number <= MaxChannelNumber; ++number) {
    if (channelTable[static_cast<size_t>(number)]) releaseChannel(number);
  }
}

void deleteFile(const Text& name, CallSite site) {
  noteCallSite(site);
  bool isPattern = false;
  Text resolved = resolveFileName(name, isPattern);
  std::vector<std::string> matches;
  HostResult search = host().findFiles(resolved.bytes(), matches);
  raiseForDeviceFailure(search);
  if (search.answer == HostAnswer::NoSuchDrive) raiseRunTimeError(DeviceUnavailable);
  if (!search.done() || matches.empty()) raiseRunTimeError(FileNotFound);
  std::string directory = directoryPart(resolved.bytes());
  for (const std::string& match : matches) {
    std::string fullName = directory + match;
    if (isOpenOnChannel(fullName)) raiseRunTimeError(FileAlreadyOpen);
    HostResult result = host().deleteFile(fullName);
    if (!result.done()) {
      raiseForDeviceFailure(result);
      raiseRunTimeError(result.answer == HostAnswer::AccessDenied ? PathFileAccessError : FileNotFound);
    }
  }
}

void resetChannels() {
  for (auto& channel : channelTable) channel.reset();
}

int openChannelCount() {
  int count = 0;
  for (const auto& channel : channelTable) count += channel ? 1 : 0;
  return count;
}

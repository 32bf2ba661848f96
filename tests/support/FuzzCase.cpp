#include "support/FuzzCase.h"

#include <algorithm>
#include <cstdio>

#include "format/DosNames.h"

namespace {

constexpr size_t MaxTail = 126;
constexpr size_t MaxFiles = 8;
constexpr size_t MaxFileName = 16;
constexpr size_t MaxBlock = 0xFFFF;

// Reads fields from the front of the bytes; what is missing reads as empty.
class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  uint8_t byte() { return position_ < size_ ? bytes_[position_++] : 0; }
  size_t word() { return byte() | static_cast<size_t>(byte()) << 8; }
  std::vector<uint8_t> block(size_t length) {
    length = std::min(length, size_ - position_);
    std::vector<uint8_t> out(bytes_ + position_, bytes_ + position_ + length);
    position_ += length;
    return out;
  }
  std::vector<uint8_t> rest() { return block(size_ - position_); }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t position_ = 0;
};

std::string upperCased(const std::vector<uint8_t>& bytes) {
  return upperCaseLetters(std::string(bytes.begin(), bytes.end()));
}

void putWord(std::vector<uint8_t>& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void putBytes(std::vector<uint8_t>& out, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + length);
}

std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\' && c != '"') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

FuzzCase decodeFuzzCase(const uint8_t* bytes, size_t size) {
  Reader in(bytes, size);
  FuzzCase out;
  uint8_t flags = in.byte();
  out.inputRedirected = (flags & 1) != 0;
  out.archiveReadOnly = (flags & 2) != 0;
  out.smallDisk = (flags & 4) != 0;
  std::vector<uint8_t> tail = in.block(std::min<size_t>(in.byte(), MaxTail));
  out.tail.assign(tail.begin(), tail.end());
  out.archive = in.block(in.word());
  size_t fileCount = std::min<size_t>(in.byte(), MaxFiles);
  for (size_t i = 0; i < fileCount; ++i) {
    FuzzFile file;
    uint8_t attributes = in.byte();
    file.readOnly = (attributes & 1) != 0;
    file.hidden = (attributes & 2) != 0;
    file.directory = (attributes & 4) != 0;
    file.characterDevice = (attributes & 8) != 0;
    std::vector<uint8_t> name = in.block(std::min<size_t>(in.byte(), MaxFileName));
    file.name = file.directory ? upperCased(name) : std::string(name.begin(), name.end());
    file.data = in.block(in.word());
    out.files.push_back(std::move(file));
  }
  out.answers = in.rest();
  return out;
}

std::vector<uint8_t> encodeFuzzCase(const FuzzCase& fuzzCase) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>((fuzzCase.inputRedirected ? 1 : 0) | (fuzzCase.archiveReadOnly ? 2 : 0) |
                                     (fuzzCase.smallDisk ? 4 : 0)));
  size_t tailLength = std::min(fuzzCase.tail.size(), MaxTail);
  out.push_back(static_cast<uint8_t>(tailLength));
  putBytes(out, fuzzCase.tail.data(), tailLength);
  size_t archiveLength = std::min(fuzzCase.archive.size(), MaxBlock);
  putWord(out, archiveLength);
  putBytes(out, fuzzCase.archive.data(), archiveLength);
  size_t fileCount = std::min(fuzzCase.files.size(), MaxFiles);
  out.push_back(static_cast<uint8_t>(fileCount));
  for (size_t i = 0; i < fileCount; ++i) {
    const FuzzFile& file = fuzzCase.files[i];
    out.push_back(static_cast<uint8_t>((file.readOnly ? 1 : 0) | (file.hidden ? 2 : 0) | (file.directory ? 4 : 0) |
                                       (file.characterDevice ? 8 : 0)));
    size_t nameLength = std::min(file.name.size(), MaxFileName);
    out.push_back(static_cast<uint8_t>(nameLength));
    putBytes(out, file.name.data(), nameLength);
    size_t dataLength = std::min(file.data.size(), MaxBlock);
    putWord(out, dataLength);
    putBytes(out, file.data.data(), dataLength);
  }
  putBytes(out, fuzzCase.answers.data(), fuzzCase.answers.size());
  return out;
}

void prepareHost(MemoryHost& host, const FuzzCase& fuzzCase) {
  host.tail = fuzzCase.tail;
  host.arrangement = ConsoleArrangement{fuzzCase.inputRedirected, true};
  host.capacity = fuzzCase.smallDisk ? FuzzSmallDisk : FuzzLargeDisk;
  host.largestFile = FuzzLargestFile;
  host.addFile(FuzzArchiveName, fuzzCase.archive).readOnly = fuzzCase.archiveReadOnly;
  for (const FuzzFile& file : fuzzCase.files) {
    // An empty name would stand for the directory itself.
    if (file.name.empty()) continue;
    std::string name = std::string("C:\\GAMES\\") + file.name;
    if (file.directory) {
      host.addDirectory(name);
      continue;
    }
    MemoryFile& added = host.addFile(name, file.data);
    added.readOnly = file.readOnly;
    added.hidden = file.hidden;
    added.characterDevice = file.characterDevice;
  }
  if (fuzzCase.inputRedirected) {
    host.input.assign(fuzzCase.answers.begin(), fuzzCase.answers.end());
  } else {
    for (size_t i = 0; i + 1 < fuzzCase.answers.size(); i += 2) {
      host.keys.push_back(KeyStroke{fuzzCase.answers[i], fuzzCase.answers[i + 1]});
    }
  }
}

std::string describeFuzzCase(const FuzzCase& fuzzCase) {
  std::string out;
  out += std::string("input: ") + (fuzzCase.inputRedirected ? "redirected" : "keyboard") + "\n";
  out += std::string("archive read-only: ") + (fuzzCase.archiveReadOnly ? "yes" : "no") + "\n";
  out += std::string("disk: ") + std::to_string(fuzzCase.smallDisk ? FuzzSmallDisk : FuzzLargeDisk) + " bytes\n";
  out += "tail: \"" + printable(fuzzCase.tail) + "\"\n";
  out += "archive: \"" + printable(std::string(fuzzCase.archive.begin(), fuzzCase.archive.end())) + "\"\n";
  for (const FuzzFile& file : fuzzCase.files) {
    out += "file \"" + printable(file.name) + "\"";
    if (file.readOnly) out += " read-only";
    if (file.hidden) out += " hidden";
    if (file.directory) out += " directory";
    if (file.characterDevice) out += " device";
    out += ": \"" + printable(std::string(file.data.begin(), file.data.end())) + "\"\n";
  }
  out += "answers: \"" + printable(std::string(fuzzCase.answers.begin(), fuzzCase.answers.end())) + "\"\n";
  return out;
}

#include "format/EntryFormat.h"

#include <algorithm>
#include <cstring>

void decodeEntryHeader(const uint8_t (&bytes)[EntryHeaderSize], EntryHeader& header) {
  header.signatureLength = bytes[0];
  std::memcpy(header.signature, bytes + 1, sizeof header.signature);
  header.nameLength = bytes[5];
  std::memcpy(header.name, bytes + 6, sizeof header.name);
  uint32_t size = static_cast<uint32_t>(bytes[18]) | static_cast<uint32_t>(bytes[19]) << 8 |
                  static_cast<uint32_t>(bytes[20]) << 16 | static_cast<uint32_t>(bytes[21]) << 24;
  header.dataSize = static_cast<int32_t>(size);
}

void encodeEntryHeader(const EntryHeader& header, uint8_t (&bytes)[EntryHeaderSize]) {
  bytes[0] = header.signatureLength;
  std::memcpy(bytes + 1, header.signature, sizeof header.signature);
  bytes[5] = header.nameLength;
  std::memcpy(bytes + 6, header.name, sizeof header.name);
  uint32_t size = static_cast<uint32_t>(header.dataSize);
  for (int i = 0; i < 4; ++i) bytes[18 + i] = static_cast<uint8_t>(size >> (8 * i));
}

bool signatureMatches(const EntryHeader& header) {
  return std::memcmp(header.signature, EntrySignature, sizeof header.signature) == 0;
}

std::string storedNameBytes(const EntryHeader& header) {
  size_t length = std::min<size_t>(header.nameLength, sizeof header.name);
  return std::string(reinterpret_cast<const char*>(header.name), length);
}

// One scan from the end, without a search of the separator set per character.
std::string withoutDirectoryPart(const std::string& name) {
  for (size_t at = name.size(); at > 0; --at) {
    char c = name[at - 1];
    if (c == ':' || c == '\\' || c == '/') return name.substr(at);
  }
  return name;
}

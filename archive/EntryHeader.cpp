#include "archive/EntryHeader.h"

#include <algorithm>
#include <cstring>

#include "runtime/Channels.h"

void readEntryHeader(int channel, EntryHeader& header, CallSite site) {
  noteCallSite(site);
  uint8_t bytes[EntryHeaderSize];
  readBlock(channel, bytes, EntryHeaderSize);
  header.signatureLength = bytes[0];
  std::memcpy(header.signature, bytes + 1, sizeof header.signature);
  header.nameLength = bytes[5];
  std::memcpy(header.name, bytes + 6, sizeof header.name);
  uint32_t size = static_cast<uint32_t>(bytes[18]) | static_cast<uint32_t>(bytes[19]) << 8 |
                  static_cast<uint32_t>(bytes[20]) << 16 | static_cast<uint32_t>(bytes[21]) << 24;
  header.dataSize = static_cast<int32_t>(size);
}

bool signatureMatches(const EntryHeader& header) {
  return std::memcmp(header.signature, EntrySignature, sizeof header.signature) == 0;
}

Text storedName(const EntryHeader& header) {
  return fieldText(header.name, std::min<int32_t>(header.nameLength, sizeof header.name));
}

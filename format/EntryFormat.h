// The archive format: entries back to back, each a 22-byte header followed by
// its raw data. These operations work on bytes alone, so that every tool of
// the project reads and writes the format the same way.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t EntryHeaderSize = 22;
constexpr const char* EntrySignature = "-ID-";
constexpr int32_t EntryNameSize = 12;
// Sizes and positions are signed 32-bit: no archive, entry or position goes past this.
constexpr int64_t LargestArchiveLength = 2147483647;

struct EntryHeader {
  uint8_t signatureLength = 0;
  uint8_t signature[4] = {};
  uint8_t nameLength = 0;
  uint8_t name[EntryNameSize] = {};
  int32_t dataSize = 0;
};

void decodeEntryHeader(const uint8_t (&bytes)[EntryHeaderSize], EntryHeader& header);
void encodeEntryHeader(const EntryHeader& header, uint8_t (&bytes)[EntryHeaderSize]);
bool signatureMatches(const EntryHeader& header);
// The first nameLength bytes of the name field, all 12 when nameLength is larger.
std::string storedNameBytes(const EntryHeader& header);
// A stored name without its drive or directory part: everything up to and
// including the last ":", "\" or "/" goes, so that a file lands in the
// directory it is extracted into.
std::string withoutDirectoryPart(const std::string& name);

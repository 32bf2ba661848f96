// The 22-byte header in front of every file stored in an archive.
#pragma once

#include <cstdint>

#include "runtime/Termination.h"
#include "runtime/Text.h"

constexpr int32_t EntryHeaderSize = 22;
constexpr const char* EntrySignature = "-ID-";

struct EntryHeader {
  uint8_t signatureLength = 0;
  uint8_t signature[4] = {};
  uint8_t nameLength = 0;
  uint8_t name[12] = {};
  int32_t dataSize = 0;
};

// Reads the next 22 bytes of the channel; bytes past the end of the file read as zero.
void readEntryHeader(int channel, EntryHeader& header, CallSite site = CallSite::current());
bool signatureMatches(const EntryHeader& header);
// The first nameLength bytes of the name field, all 12 when nameLength is larger.
Text storedName(const EntryHeader& header);

// Builds archives for tests: entries of a 22-byte header and raw data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct HeaderFields {
  std::string name;                   // the name field's bytes, cut or padded to 12
  int nameLength = -1;                // -1: the name's own length
  int32_t dataSize = 0;
  std::string signature = "-ID-";
  uint8_t signatureLength = 4;
  uint8_t filler = 0;
};

Bytes entryHeader(const HeaderFields& fields);
// A well-formed entry: its header and data.
Bytes entry(const std::string& name, const Bytes& data);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes bytesOf(const std::string& text);
std::string text(const Bytes& bytes);
// Data of a given length that differs from byte to byte and from seed to seed.
Bytes patternData(size_t length, uint8_t seed = 1);

#include "support/ArchiveWriter.h"

Bytes entryHeader(const HeaderFields& fields) {
  Bytes header;
  header.push_back(fields.signatureLength);
  for (size_t i = 0; i < 4; ++i) header.push_back(i < fields.signature.size() ? static_cast<uint8_t>(fields.signature[i]) : 0);
  header.push_back(static_cast<uint8_t>(fields.nameLength < 0 ? fields.name.size() : static_cast<size_t>(fields.nameLength)));
  for (size_t i = 0; i < 12; ++i) header.push_back(i < fields.name.size() ? static_cast<uint8_t>(fields.name[i]) : fields.filler);
  uint32_t size = static_cast<uint32_t>(fields.dataSize);
  for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<uint8_t>(size >> shift));
  return header;
}

Bytes entry(const std::string& name, const Bytes& data) {
  Bytes out = entryHeader(HeaderFields{name, -1, static_cast<int32_t>(data.size())});
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes patternData(size_t length, uint8_t seed) {
  Bytes data(length);
  uint32_t state = seed * 2654435761u + 12345u;
  for (auto& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return data;
}

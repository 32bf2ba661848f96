// An archive (or any input file) opened by its path for reading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kelmpack/Walk.h"

struct ArchiveFile {
  std::string path;
  std::FILE* file = nullptr;
  int64_t length = 0;
  // The bytes read ahead, so that the headers and data of small entries come
  // in one read for many.
  std::vector<uint8_t> ahead;
  int64_t aheadOffset = 0;
};

// Opens an existing regular file; false with the reason when it cannot.
bool openArchiveFile(const std::string& path, ArchiveFile& archive, std::string& why);
void closeArchiveFile(ArchiveFile& archive);
bool seekArchiveFile(ArchiveFile& archive, int64_t offset);
// Reads count bytes at offset; false when fewer come. The file is not to
// change while it is open.
bool readArchiveBytes(ArchiveFile& archive, int64_t offset, uint8_t* bytes, size_t count);
ArchiveSource sourceOf(ArchiveFile& archive);

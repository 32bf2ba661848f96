// The archive of the directory benchmarks: entries F0000000.DAT, F0000001.DAT
// and on, of 10 bytes each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

inline void writeSmallEntriesArchive(const std::filesystem::path& path, int entries) {
  std::string archive;
  for (int i = 0; i < entries; ++i) {
    char name[32] = {};
    std::snprintf(name, sizeof name, "F%07d.DAT", i % 10000000);
    archive += '\x04';
    archive += "-ID-";
    archive += static_cast<char>(12);
    archive.append(name, 12);
    const std::string data = "0123456789";
    uint32_t size = static_cast<uint32_t>(data.size());
    for (int shift = 0; shift < 32; shift += 8) archive += static_cast<char>((size >> shift) & 0xFF);
    archive += data;
  }
  std::ofstream(path, std::ios::binary) << archive;
}

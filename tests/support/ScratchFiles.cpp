#include "support/ScratchFiles.h"

#include <fstream>
#include <iterator>

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  writeFile(path, std::string(bytes.begin(), bytes.end()));
}

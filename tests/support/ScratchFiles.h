// Scratch directories and whole-file reads and writes for tests that work on
// real files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/ArchiveWriter.h"

// A new directory in the system's temporary directory, named prefix and six
// random characters, removed with all it holds at the end.
class ScratchDirectory {
 public:
  // Throws std::runtime_error when the directory cannot be made.
  explicit ScratchDirectory(const std::string& prefix);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Removes path and all it holds, giving back first the rights to the
// directories in it that a test took away.
void removeTree(const std::filesystem::path& path);

// The names of a directory's entries, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& directory);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

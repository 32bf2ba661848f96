// Whole-file reads and writes for tests that work on real files.
#pragma once

#include <filesystem>
#include <string>

#include "support/ArchiveWriter.h"

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

// A file's new content, written to a temporary file in the same directory and
// renamed over the file only once it is complete: until then, and whenever the
// writing fails or is interrupted, the old file stays as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kelmpack/Progress.h"

struct Replacement {
  std::filesystem::path target;
  std::filesystem::path temporary;
  std::FILE* file = nullptr;
};

// Creates the temporary file beside target (beside the file a link at target
// leads to). Each operation gives false with a message when it fails.
bool beginReplacement(const std::filesystem::path& target, Replacement& replacement, std::string& why);
bool writeReplacement(Replacement& replacement, const uint8_t* bytes, size_t count, std::string& why);
// Appends count bytes read from a file (fromName in messages); false when it
// cannot read them all or write them.
bool copyIntoReplacement(Replacement& replacement, std::FILE* from, const std::string& fromName, int64_t count,
                         Progress& progress, int64_t& done, std::string& why);
// The same for a whole file of the given size; false also when the file has
// grown meanwhile.
bool copyWholeFileIntoReplacement(Replacement& replacement, std::FILE* from, const std::string& fromName, int64_t size,
                                  Progress& progress, int64_t& done, std::string& why);
// Puts the complete file in place of the target, with the target's mode,
// owner and group (or says on standard error where they cannot be kept).
bool commitReplacement(Replacement& replacement, std::string& why);
// Removes the temporary file.
void abandonReplacement(Replacement& replacement);

// The program's whole run: walks the archive named on the command line and
// writes every stored file into the current directory.
#pragma once

#include <cstdint>

#include "runtime/Text.h"

constexpr int ArchiveChannel = 1;
constexpr int OutputChannel = 2;
constexpr int32_t CopyChunkSize = 10000;

[[noreturn]] void runExtraction();
bool confirmOverwrite(const Text& outputName);

// The program's whole run: walks the archive named on the command line and
// writes every stored file into the current directory.
#pragma once

#include <cstdint>

#include "runtime/Text.h"

constexpr int ArchiveChannel = 1;
constexpr int OutputChannel = 2;
constexpr int32_t CopyChunkSize = 10000;
// A long entry is copied many steps at a time: a whole number of steps, so
// that a run ending between two copies leaves what the steps would, in a
// buffer small enough to stay in the processor's cache between the read and
// the write.
constexpr int32_t CopyBlockSize = 32 * CopyChunkSize;

// copyBlockSize CopyChunkSize copies in single steps, the reference that the
// block copy is tested against.
[[noreturn]] void runExtraction(int32_t copyBlockSize = CopyBlockSize);
bool confirmOverwrite(const Text& outputName);

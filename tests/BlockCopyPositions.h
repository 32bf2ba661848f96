// Where a fault inside a long entry's data changes what a run leaves: the
// positions that the block copy is checked at against single steps.
#pragma once

#include <cstdint>
#include <vector>

#include "app/Extraction.h"

// Positions in an entry's data around every step's and every block's ends,
// from its first byte to past its last.
inline std::vector<int64_t> faultPositions(int64_t length, int64_t blockSize) {
  std::vector<int64_t> positions;
  for (int64_t step = 0; step <= length + CopyChunkSize; step += CopyChunkSize) {
    bool nearBlock = step % blockSize == 0 || (step + CopyChunkSize) % blockSize == 0;
    for (int64_t offset : {-1, 0, 1}) {
      if (step + offset < 0) continue;
      if (nearBlock || offset == 0 || step < 3 * CopyChunkSize) positions.push_back(step + offset);
    }
  }
  positions.push_back(length - 1);
  positions.push_back(length);
  return positions;
}


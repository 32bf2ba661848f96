// Archives that kelmbrix meets in odd ways: each a name and its bytes. The
// first is a clean one.
#pragma once

#include <string>
#include <vector>

#include "support/ArchiveWriter.h"

struct DamagedArchive {
  std::string what;
  Bytes bytes;
};

std::vector<DamagedArchive> damagedArchives();

// The name a file waits under, in its own folder, while it is away from its
// name: set aside for its replacement, or moved aside to be checked before it
// is deleted. It begins with ".kelmbrix-", which tells whose it is, and no DOS
// name reaches it. Its middle part the run draws at random from the system,
// once, and again whenever a name it tries is taken: another user who may
// create files in a shared folder cannot take the run's names in advance, as
// names made of the process id and a count could be. The count tells the
// names of one draw apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string setAsideName(uint64_t drawn, unsigned count) {
  char name[48];
  std::snprintf(name, sizeof name, ".kelmbrix-%016llx-%u", static_cast<unsigned long long>(drawn), count);
  return name;
}

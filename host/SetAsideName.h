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
#include <string>

// Sixteen hex digits of the draw and the count in decimal, spelled out by
// hand: a formatted print costs more than the rest of a replacement's work.
inline std::string setAsideName(uint64_t drawn, unsigned count) {
  std::string name = ".kelmbrix-0123456789abcdef-";
  for (int digit = 0; digit < 16; ++digit) name[10 + 15 - digit] = "0123456789abcdef"[(drawn >> (4 * digit)) & 0xF];
  char decimal[10];
  int length = 0;
  do {
    decimal[length++] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count != 0);
  while (length > 0) name += decimal[--length];
  return name;
}

// What the parts of the random layouts share: the rule that a run is held
// to (how a stored name becomes a host entry, the archive's walk), and host
// entries as made, read and described.
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/RandomLayout.h"

namespace layout {

inline const std::string Question = " already exists. Overwrite file (Y/N)? ";

std::string upperCase(std::string text);
// The name's own form on a host that reads names as UTF-8 and folds a to z.
bool foldedHostName(const std::string& hostName, std::string& folded);

// A stored name as the file services see it: refused, leaving the current
// directory (".", ".."), or a last component in it.
struct Shaped {
  enum Kind { Refused, Elsewhere, Here } kind = Refused;
  std::string dos;   // the shaped DOS name
  std::string host;  // its host name
};

Shaped shape(const std::string& outputName);
// The host entry a shaped name stands for: the one of exactly that name, else
// the only one whose name folds to it, else none.
std::optional<std::string> entryNamed(const std::string& dos, const std::set<std::string>& names);

// One pass of the archive walk, found from the archive's bytes alone.
struct WalkItem {
  bool wrongFormat = false;
  std::string stored;
  std::string output;
  std::string data;  // dataSize bytes, zeros past the archive's end
};

std::vector<WalkItem> walkItems(const std::string& archive);

bool writeWhole(const std::string& path, const std::string& bytes, mode_t mode);
// A socket bound at a path relative to the current directory, which keeps
// the path short enough for a socket address.
bool makeSocket(const std::string& path);

// The entry at a path as lstat and a read see it; false when there is none.
bool entryState(const std::string& full, EntryState& state);
std::string kindOf(const EntryState& state);
// What became of an entry, or the empty text when it is as it was.
std::string changeOf(const EntryState& before, const EntryState* after);
std::string describeState(const EntryState& state);

}  // namespace layout

// The folder a page run writes into, as the run sees it: the listing taken
// when the run starts, kept in step with the run's own changes, in the name
// index every backend finds names by; and the archive the page was given,
// which stands in the folder under its name and hides any entry there that
// the name would find. Apart from the browser, so that it can be tested alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/names/NameIndex.h"

struct FolderEntry {
  std::string hostName;  // the entry's own name, UTF-8
  bool isFile = true;
  bool isArchive = false;
  bool present = true;
  uint64_t node = 0;  // stable for the life of the entry
};

struct FolderLookup {
  // Outside: the name is not one of the folder's own ("C:\\NAME"): no file
  // outside the folder, in it or above it, is ever reached.
  enum Kind : uint8_t { Missing, Found, Outside } kind = Missing;
  size_t index = 0;
  std::string component;  // the name's last part, for a name in the folder
};

class WebFolder {
 public:
  void addEntry(const std::string& hostName, bool isFile);
  // The archive, under the name it is given on the command line.
  size_t addArchive(const std::string& hostName);

  // The entry a full DOS name finds, by the name index's rules.
  FolderLookup find(const std::string& dosName) const;
  // Whether an entry has exactly that name. (Where the file system folds
  // case, the browser's own look before a creation finds an entry of another
  // case.)
  bool nameTaken(const std::string& component) const;
  // A new file of the name, just created empty.
  size_t addCreated(const std::string& component);
  void remove(size_t index);
  // Puts a file (not the archive) in the run's view under its name, as it
  // is added or back after remove; false when another entry holds the name.
  bool place(size_t index);

  // The ordinary files whose names, which are DOS names of their own, match
  // the pattern, in listing order.
  std::vector<std::string> matching(const std::string& pattern) const;

  FolderEntry& operator[](size_t index) { return entries_[index]; }
  const FolderEntry& operator[](size_t index) const { return entries_[index]; }

 private:
  size_t add(FolderEntry entry);

  std::vector<FolderEntry> entries_;
  NameIndex names_;                 // the folder's own entries, not the archive
  std::vector<size_t> entryAtPlace_; // the entry at each place of the index
  uint64_t nextNode_ = 1;
};

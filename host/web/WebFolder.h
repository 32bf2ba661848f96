// The folder a page run writes into, as the run sees it: the listing taken
// when the run starts, kept in step with the run's own changes, and the
// archive the page was given, which stands in the folder under its name and
// hides any file there of that name. The rules by which a DOS name finds an
// entry live here, apart from the browser, so that they can be tested alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FolderEntry {
  std::string hostName;  // the entry's own name, UTF-8
  std::string bytes;     // the same in code page 437; empty when it has no such form
  bool isFile = true;
  bool isArchive = false;
  bool present = true;
  int64_t size = 0;
  uint64_t node = 0;  // stable for the life of the entry
};

struct FolderLookup {
  // Outside: the name is not one of the folder's own ("C:\\NAME"): no file
  // outside the folder, in it or above it, is ever reached.
  enum Kind : uint8_t { Missing, Found, Ambiguous, Outside } kind = Missing;
  size_t index = 0;
  std::string component;  // the name's last part, for a name in the folder
};

class WebFolder {
 public:
  void addEntry(const std::string& hostName, bool isFile, int64_t size);
  // The archive, under the name it is given on the command line.
  size_t addArchive(const std::string& hostName, int64_t size);

  // The entry a full DOS name finds. A file name finds only the entry whose
  // own name it is, apart from the case of a to z: the exact name first, else
  // the only entry that differs from it in case alone. Several such entries
  // and none exact: Ambiguous.
  FolderLookup find(const std::string& dosName) const;
  // Whether any entry answers to the name in any case of a to z, so that a
  // new file of that name would meet it on a file system that folds case.
  bool nameTaken(const std::string& component) const;
  // A new file of the name, just created empty.
  size_t addCreated(const std::string& component);
  void remove(size_t index) { entries_[index].present = false; }

  // The ordinary files whose names, which are DOS names of their own, match
  // the pattern, in listing order.
  std::vector<std::string> matching(const std::string& pattern) const;

  FolderEntry& operator[](size_t index) { return entries_[index]; }
  const FolderEntry& operator[](size_t index) const { return entries_[index]; }

 private:
  size_t add(FolderEntry entry);
  std::vector<FolderEntry> entries_;
  uint64_t nextNode_ = 1;
};

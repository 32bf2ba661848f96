// File services on POSIX: DOS names mapped onto the host's file system. The
// current directory gets its DOS form once; a resolved DOS name is walked to a
// host path; directory listings are read once and then kept in step with the
// program's own creations and deletions.
//
// A DOS name never reaches a host entry by a guess. A name's last component
// finds only an entry whose own name it is, apart from the case of a to z:
// the entry of exactly that name, else the only one that differs from it in
// case alone. A directory on the way may also be found by its DOS form (a
// folder "Documents" as DOCUMENT.S), but only when no other entry of its
// directory has that form or that name.
#pragma once

#include <termios.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/posix/PosixHost.h"

// Host names in directory order, with an open hash table of their places:
// adding a name stores it once and allocates nothing else, and finding one
// follows no chain of nodes.
class EntryOrder {
 public:
  // Adds a name at the end; false when it is there already.
  bool add(const std::string& name);
  bool contains(std::string_view name) const { return slotOf(name, hashOf(name)) != NoSlot; }
  // Leaves "" in the name's place; false when it is not there.
  bool remove(std::string_view name);
  // The names in directory order; "" where deleted.
  const std::vector<std::string>& names() const { return names_; }

 private:
  static constexpr size_t NoSlot = static_cast<size_t>(-1);
  static constexpr uint32_t Empty = 0;             // a slot never used
  static constexpr uint32_t Removed = UINT32_MAX;  // a slot whose name was removed
  struct Slot {
    uint32_t place = Empty;  // index in names_ + 1
    uint32_t hash = 0;
  };

  static uint32_t hashOf(std::string_view name);
  size_t slotOf(std::string_view name, uint32_t hash) const;
  // Makes room for one more name, dropping the removed slots.
  void rebuild();

  std::vector<std::string> names_;
  std::vector<Slot> slots_;  // a power of two in size, or none
  size_t live_ = 0;          // slots that hold a name
  size_t used_ = 0;          // slots that are not Empty
};

// One directory's entries as the program knows them. A name that is already
// in upper case, or already its own DOS form, is found by its exact name before
// any other spelling is tried, so the index of that spelling leaves it out:
// it could only ever be found there by its exact name. Most names, and every
// name the program creates, are thus in order alone.
struct DirectoryListing {
  EntryOrder order;
  std::unordered_map<std::string, std::set<std::string>> byUpperName;  // name with a-z upper -> host names with a-z
  std::unordered_map<std::string, std::set<std::string>> byDosForm;    // DOS form -> host names not in that form
};

enum class CurrentDirectoryState { NotRead, Read, TooLong, Missing };

struct NameState {
  CurrentDirectoryState current = CurrentDirectoryState::NotRead;
  std::vector<std::string> currentDos;  // the current directory's DOS components from the root
  std::string currentDosPath;           // the same joined by "\", without drive and outer "\"
  bool haveCurrentIdentity = false;
  FileIdentity currentIdentity;
  std::map<FileIdentity, DirectoryListing> listings;
  // The listing asked for last, which is nearly always the next one asked
  // for: found without a walk of the map. Listings are never removed.
  DirectoryListing* lastListing = nullptr;
  FileIdentity lastListingIdentity;
};

// The listing of the directory with that identity if it has been read, else null.
DirectoryListing* knownListing(NameState& state, const FileIdentity& identity);

inline bool operator<(const FileIdentity& a, const FileIdentity& b) {
  return a.device != b.device ? a.device < b.device : a.node < b.node;
}

// Unknown: the directory's listing could not be read, so the name may stand
// for an entry of another spelling there; it is neither found nor missing.
enum class Mapping { Found, Missing, ParentMissing, NoSuchDrive, Unknown };

// A resolved DOS name mapped onto the host: the directory that holds its last
// component, as a path and an identity, and the host name of that component
// (the name it would be created under when Missing).
struct MappedName {
  std::string directory;
  FileIdentity directoryIdentity;
  std::string entry;
  // An entry of the current directory by its name alone, which the system finds without looking "." up.
  std::string path() const {
    if (directory == ".") return entry;
    return directory == "/" ? "/" + entry : directory + "/" + entry;
  }
};

// Reads the process's current directory once: Read, or why it cannot be named.
CurrentDirectoryState loadCurrentDirectory(NameState& state);
// The current directory in DOS form, without drive and outer "\".
const std::string& currentDirectoryDos(const NameState& state);

// The DOS name of a host entry name (UTF-8); false when it has none.
bool dosFormOfHostName(const std::string& hostName, std::string& form);

Mapping mapName(NameState& state, const DosName& name, MappedName& mapped);
// Maps a directory name (a resolved name without its last component).
Mapping mapDirectory(NameState& state, const DosName& name, std::string& path, FileIdentity& identity);

DirectoryListing* listingOf(NameState& state, const std::string& directory, const FileIdentity& identity);
void noteCreated(NameState& state, const MappedName& mapped);
void noteDeleted(NameState& state, const MappedName& mapped);

// Handles with a property. A run holds a handful of handles at once, so a
// plain list is cheaper than a hash set for each file opened and closed.
class HandleSet {
 public:
  void insert(HostHandle handle) {
    if (!count(handle)) handles_.push_back(handle);
  }
  void erase(HostHandle handle) { handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end()); }
  bool count(HostHandle handle) const { return std::find(handles_.begin(), handles_.end(), handle) != handles_.end(); }
  void clear() { handles_.clear(); }

 private:
  std::vector<HostHandle> handles_;
};

// An existing file a handle was opened on: what gaining write access to it
// needs, and its identity as the open found it.
struct OpenedFile {
  HostHandle handle = -1;
  MappedName name;
  FileIdentity identity;
  bool canRead = false;
  bool isDevice = false;
};

// A file that setAsideFile took from its name: where it waits, and the name
// it goes back to.
struct SetAsideFile {
  std::string aside;
  std::string path;
  MappedName name;
};

struct PosixHost::FileState {
  std::vector<SetAsideFile> setAside;
  NameState names;
  // The handles of openExisting; a handful at a time.
  std::vector<OpenedFile> opened;
  // Terminals that a channel switched to raw mode, with the modes to give back
  // when the channel's handle closes.
  std::map<HostHandle, termios> rawTerminals;
  // Handles open on regular files, as their creation or opening found: their
  // device information needs no question to the kernel.
  HandleSet regularFiles;
  // Handles of files created here that nothing has been written to since, in
  // this process: they are still empty.
  HandleSet newEmptyFiles;
  // The name that the last open found missing, with its mapping: the runtime
  // creates a missing file next, and the creation need not map it again.
  DosName lastMissingName;
  MappedName lastMissing;
};

// Translates an errno value from a file call into the answer the runtime expects.
HostResult answerForErrno(int error);

// DOS names mapped onto a POSIX file system. The current directory gets its
// DOS form once; a resolved DOS name is walked to a host path; directory
// listings are read once and then kept in step with the program's own
// creations and deletions.
//
// The entries a DOS name finds: NameIndex.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/Host.h"
#include "host/names/NameIndex.h"

// One directory's entries as the program knows them.
using DirectoryListing = NameIndex;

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
  // A count of the changes to the kept listings, and the name of the current
  // directory found last with its mapping as of that count: a run opens,
  // checks and deletes one name in turn, and its mapping holds until a
  // listing changes.
  uint64_t listingChanges = 0;
  uint64_t lastFoundAt = 0;
  DosName lastFoundName;
  MappedName lastFound;
};

// The listing of the directory with that identity if it has been read, else null.
DirectoryListing* knownListing(NameState& state, const FileIdentity& identity);

inline bool operator<(const FileIdentity& a, const FileIdentity& b) {
  return a.device != b.device ? a.device < b.device : a.node < b.node;
}

// Unknown: the directory's listing could not be read, so the name may stand
// for an entry of another spelling there; it is neither found nor missing.
enum class Mapping { Found, Missing, ParentMissing, NoSuchDrive, Unknown };


// Reads the process's current directory once: Read, or why it cannot be named.
CurrentDirectoryState loadCurrentDirectory(NameState& state);
// The current directory in DOS form, without drive and outer "\".
const std::string& currentDirectoryDos(const NameState& state);

Mapping mapName(NameState& state, const DosName& name, MappedName& mapped);
// Maps a directory name (a resolved name without its last component).
Mapping mapDirectory(NameState& state, const DosName& name, std::string& path, FileIdentity& identity);

DirectoryListing* listingOf(NameState& state, const std::string& directory, const FileIdentity& identity);
void noteCreated(NameState& state, const MappedName& mapped);
void noteDeleted(NameState& state, const MappedName& mapped);
// Drops the kept listing of a directory, to be read anew when next asked for;
// false when none was kept.
bool forgetListing(NameState& state, const FileIdentity& identity);
// Maps a name as mapName does. For a new entry the last component is not
// looked up: the answer is Missing, or Found with the entry "." when the name
// is the root, the current directory or one above it.
Mapping mapNameFor(NameState& state, const DosName& name, bool isNew, MappedName& mapped);

// The host entry a DOS component names in a directory; false when it names none.
bool findEntry(NameState& state, const std::string& directory, const FileIdentity& identity,
               const std::string& component, bool isLast, std::string& entry);

// The path of an entry of a directory.
std::string joinPath(const std::string& directory, const std::string& entry);

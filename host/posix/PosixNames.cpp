#include "host/posix/PosixNames.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "format/Cp437.h"
#include "format/DosNames.h"
#include "host/names/NameWalk.h"
#include "host/posix/SystemCalls.h"

namespace {

bool identify(const std::string& path, FileIdentity& identity) {
  struct stat info;
  if (systemCalls.stat(path.c_str(), &info) != 0) return false;
  identity = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

bool isDirectory(const std::string& path, FileIdentity& identity) {
  struct stat info;
  if (systemCalls.stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  identity = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

void addEntry(DirectoryListing& listing, const std::string& name) {
  std::string form;
  if (dosFormOfHostName(name, form)) {
    listing.add(name, {&form, 1});
  } else {
    listing.add(name);
  }
}

// The host entry a DOS component names, by the rules of NameIndex;
// false when it names none. exact is the component's host spelling.
FolderLookup findEntryNamed(NameState& state, const std::string& directory, const FileIdentity& identity,
                            const std::string& component, const std::string& exact, bool isLast, std::string& entry) {
  DirectoryListing* listing = listingOf(state, directory, identity);
  if (!listing) {
    // A directory that may not be read can still be searched: only the exact
    // name is found. One whose reading failed otherwise (no descriptor left,
    // an I/O error, the directory gone meanwhile) may hold the name in
    // another spelling.
    int error = errno;
    struct stat info;
    if (systemCalls.lstat(joinPath(directory, exact).c_str(), &info) != 0) {
      return error == EACCES || error == EPERM ? FolderLookup::Missing : FolderLookup::Unknown;
    }
    entry = exact;
    return FolderLookup::Found;
  }
  size_t place = listing->find(component, isLast);
  if (place == DirectoryListing::NoPlace) return FolderLookup::Missing;
  entry = listing->names()[place];
  return FolderLookup::Found;
}

}  // namespace

bool findEntry(NameState& state, const std::string& directory, const FileIdentity& identity,
               const std::string& component, bool isLast, std::string& entry) {
  return findEntryNamed(state, directory, identity, component, cp437ToUtf8(component), isLast, entry) ==
         FolderLookup::Found;
}

std::string joinPath(const std::string& directory, const std::string& entry) {
  return directory == "/" ? "/" + entry : directory + "/" + entry;
}

namespace {

// The identity of the current directory, learnt once: the process never
// changes its directory.
bool currentIdentity(NameState& state, FileIdentity& identity) {
  if (!state.haveCurrentIdentity) {
    if (!isDirectory(".", state.currentIdentity)) return false;
    state.haveCurrentIdentity = true;
  }
  identity = state.currentIdentity;
  return true;
}

// Whether a folder on the way to the current directory is the entry that its
// form finds in its parent directory, by the rules of NameIndex. The folders
// above are named before any listing is kept, as every walk starts from the
// current directory's DOS path: each is read in one pass that keeps nothing,
// and a walk that comes to one later reads it then.
bool formFindsEntry(const std::string& directory, const std::string& form, const std::string& entry) {
  std::string spelled = cp437ToUtf8(form);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(systemCalls.opendir(directory.c_str()), systemCalls.closedir);
  if (dir) {
    // The entry itself is offered first: when its form is its name in upper
    // case, no other entry's form can matter, and none is worked out.
    constexpr size_t EntryPlace = 0;
    EntryChoice choice(form, spelled, false);
    choice.offerName(EntryPlace, entry);
    if (choice.wantsForms()) choice.offerForm(EntryPlace, entry, form);
    bool entrySeen = false;
    bool failed = false;
    size_t place = EntryPlace;
    std::string name;
    std::string otherForm;
    std::string bytes;
    // Once the entry is seen and an entry of exactly the spelling is there, the
    // rest cannot change the choice.
    while (!(entrySeen && choice.settled())) {
      errno = 0;
      dirent* item = systemCalls.readdir(dir.get());
      if (item == nullptr) {
        failed = errno != 0;
        break;
      }
      name.assign(item->d_name);
      if (name == "." || name == "..") continue;
      if (name == entry) {
        entrySeen = true;
        continue;
      }
      choice.offerName(++place, name);
      if (choice.wantsForms() && dosFormOfHostName(name, otherForm, bytes)) choice.offerForm(place, name, otherForm);
    }
    // A reading cut short by a failure could hide the entry that changes the choice.
    if (!failed) return entrySeen && choice.chosen() == EntryPlace;
  }
  // A directory that may not be read, or whose reading failed, is searched
  // for the exact name alone, as a walk searches it.
  struct stat info;
  return spelled == entry && systemCalls.lstat(joinPath(directory, entry).c_str(), &info) == 0;
}

// The walk's view of the file system. The current directory and the
// directories above it are reached through the current directory itself,
// never by their names from the root, so that names there always mean these
// directories, whatever the root's names are.
struct DirectorySeam {
  struct Folder {
    std::string path;
    FileIdentity identity;
  };
  using Entry = std::string;

  NameState& state;

  bool start(size_t common, bool itself, Folder& folder) {
    if (common > 0 && common == state.currentDos.size()) {
      folder.path = ".";
      return currentIdentity(state, folder.identity);
    }
    folder.path = common > 0 ? "." : "/";
    for (size_t up = common; common > 0 && up < state.currentDos.size(); ++up) folder.path += "/..";
    if (itself) {
      identify(folder.path, folder.identity);
      return true;
    }
    return isDirectory(folder.path, folder.identity);
  }
  // When Missing, entry is the component's own name, which a new entry is made under.
  FolderLookup find(Folder& folder, const std::string& component, bool isLast, Entry& entry) {
    std::string exact = cp437ToUtf8(component);
    FolderLookup found = findEntryNamed(state, folder.path, folder.identity, component, exact, isLast, entry);
    if (found == FolderLookup::Missing) entry = std::move(exact);
    return found;
  }
  bool enter(Folder& folder, const Entry& entry) {
    folder.path = joinPath(folder.path, entry);
    return isDirectory(folder.path, folder.identity);
  }
  // The DOS form of the name, when the directory of the path is what that
  // form finds from its parent.
  bool nameOnTheWay(Folder& folder, const std::string& part, std::string& form) {
    bool reached = dosFormOfHostName(part, form) && formFindsEntry(folder.path, form, part);
    folder.path = joinPath(folder.path, part);
    return reached;
  }
};

}  // namespace

CurrentDirectoryState loadCurrentDirectory(NameState& state) {
  if (state.current != CurrentDirectoryState::NotRead) return state.current;
  std::vector<char> buffer(PATH_MAX);
  while (systemCalls.getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) {
      state.current = errno == ERANGE || errno == ENAMETOOLONG ? CurrentDirectoryState::TooLong
                                                               : CurrentDirectoryState::Missing;
      return state.current;
    }
    buffer.resize(buffer.size() * 2);
  }
  if (buffer[0] != '/') {
    state.current = CurrentDirectoryState::Missing;
    return state.current;
  }
  std::vector<std::string> parts = nameComponents(std::string(buffer.data()));
  DirectorySeam seam{state};
  state.currentDos = dosNamesOnTheWay(seam, DirectorySeam::Folder{"/", {}}, parts);
  state.currentDosPath = joinDosNames(state.currentDos);
  state.current = CurrentDirectoryState::Read;
  return state.current;
}

const std::string& currentDirectoryDos(const NameState& state) { return state.currentDosPath; }

DirectoryListing* knownListing(NameState& state, const FileIdentity& identity) {
  if (state.lastListing && state.lastListingIdentity == identity) return state.lastListing;
  auto found = state.listings.find(identity);
  if (found == state.listings.end()) return nullptr;
  state.lastListing = &found->second;
  state.lastListingIdentity = identity;
  return &found->second;
}

DirectoryListing* listingOf(NameState& state, const std::string& directory, const FileIdentity& identity) {
  if (DirectoryListing* known = knownListing(state, identity)) return known;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(systemCalls.opendir(directory.c_str()), systemCalls.closedir);
  if (!dir) return nullptr;
  DirectoryListing listing;
  for (;;) {
    errno = 0;
    dirent* item = systemCalls.readdir(dir.get());
    if (item == nullptr) break;
    std::string name = item->d_name;
    if (name != "." && name != "..") addEntry(listing, name);
  }
  // A listing that a failing read cut short would hide the entries after the
  // failure: the directory is searched as an unreadable one instead.
  if (errno != 0) {
    int error = errno;
    dir.reset();
    errno = error;
    return nullptr;
  }
  ++state.listingChanges;
  return &state.listings.emplace(identity, std::move(listing)).first->second;
}

// Drops the kept listing of a directory, to be read anew when next asked for;
// false when none was kept.
bool forgetListing(NameState& state, const FileIdentity& identity) {
  auto found = state.listings.find(identity);
  if (found == state.listings.end()) return false;
  if (state.lastListing == &found->second) state.lastListing = nullptr;
  state.listings.erase(found);
  ++state.listingChanges;
  return true;
}

namespace {

// Whether a name is one component in the current directory, which nearly
// every name is: "C:\\", the current directory's DOS path, "\\" and the component.
bool inCurrentDirectory(const NameState& state, const DosName& name, std::string& component) {
  const std::string& directory = state.currentDosPath;
  size_t start = 4 + directory.size();
  if (directory.empty() || name.size() <= start || name[2] != '\\' || name[start - 1] != '\\' ||
      name.compare(3, directory.size(), directory) != 0) {
    return false;
  }
  if (name.find('\\', start) != std::string::npos || name.find('/', start) != std::string::npos) return false;
  component = name.substr(start);
  return true;
}

}  // namespace

Mapping mapNameFor(NameState& state, const DosName& name, bool isNew, MappedName& mapped) {
  if (name.size() < 2 || name[1] != ':') return Mapping::ParentMissing;
  if (name[0] != 'C') return Mapping::NoSuchDrive;
  bool currentRead = loadCurrentDirectory(state) == CurrentDirectoryState::Read;
  DirectorySeam seam{state};
  DirectorySeam::Folder directory;
  std::string component;
  NameWalkEnd end;
  // What the walk would come to, without splitting the name.
  if (currentRead && inCurrentDirectory(state, name, component)) {
    if (!isNew && state.lastFoundAt == state.listingChanges && state.lastFoundName == name) {
      mapped = state.lastFound;
      return Mapping::Found;
    }
    if (!seam.start(state.currentDos.size(), false, directory)) return Mapping::ParentMissing;
    end = findLastComponent(seam, directory, component, !isNew, mapped.entry);
    // Only an entry that the kept listing holds: without one, the name is
    // looked for on the disk each time.
    if (end == NameWalkEnd::Found && knownListing(state, directory.identity)) {
      state.lastFoundAt = state.listingChanges;
      state.lastFoundName = name;
      state.lastFound.directory = directory.path;
      state.lastFound.directoryIdentity = directory.identity;
      state.lastFound.entry = mapped.entry;
    }
  } else {
    std::vector<std::string> parts = nameComponents(name.substr(2));
    end = walkDosName(seam, state.currentDos, parts, !isNew, directory, mapped.entry);
    if (!parts.empty()) component = parts.back();
  }
  if (end == NameWalkEnd::ParentMissing) return Mapping::ParentMissing;
  mapped.directory = std::move(directory.path);
  mapped.directoryIdentity = directory.identity;
  switch (end) {
    case NameWalkEnd::Itself:
      mapped.entry = ".";
      return Mapping::Found;
    case NameWalkEnd::Found: return Mapping::Found;
    case NameWalkEnd::Unknown: return Mapping::Unknown;
    case NameWalkEnd::Missing:
    case NameWalkEnd::ParentMissing:
      break;
  }
  // A new entry is made under the component's own name, whatever stands there.
  if (isNew) mapped.entry = cp437ToUtf8(component);
  return Mapping::Missing;
}

Mapping mapName(NameState& state, const DosName& name, MappedName& mapped) {
  return mapNameFor(state, name, false, mapped);
}

Mapping mapDirectory(NameState& state, const DosName& name, std::string& path, FileIdentity& identity) {
  MappedName mapped;
  Mapping mapping = mapName(state, name, mapped);
  if (mapping == Mapping::Missing) return Mapping::ParentMissing;
  if (mapping != Mapping::Found) return mapping;
  path = mapped.entry == "." ? mapped.directory : joinPath(mapped.directory, mapped.entry);
  // The current directory is the one the process holds, known to be one.
  if (path == ".") {
    identity = mapped.directoryIdentity;
    return Mapping::Found;
  }
  return isDirectory(path, identity) ? Mapping::Found : Mapping::ParentMissing;
}

// A created entry bears a DOS component as its name, upper case and its own
// DOS form, so no index of other spellings holds it.
void noteCreated(NameState& state, const MappedName& mapped) {
  ++state.listingChanges;
  if (DirectoryListing* listing = knownListing(state, mapped.directoryIdentity)) listing->add(mapped.entry);
}

void noteDeleted(NameState& state, const MappedName& mapped) {
  ++state.listingChanges;
  if (DirectoryListing* listing = knownListing(state, mapped.directoryIdentity)) listing->remove(mapped.entry);
}

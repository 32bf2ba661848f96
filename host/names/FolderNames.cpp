#include "host/names/FolderNames.h"

#include "format/Cp437.h"
#include "format/DosNames.h"
#include "host/names/NameWalk.h"

namespace {

std::vector<std::string> formsOf(const std::string& name) {
  std::string form;
  if (!dosFormOfHostName(name, form)) return {};
  return {form};
}

void addItem(FolderListing& listing, const FolderItem& item) {
  if (listing.index.add(item.name, formsOf(item.name)) != NameIndex::NoPlace) listing.isFolder.push_back(item.isFolder);
}

// The walk's view of the folders: a folder by its path and its listing, an
// entry by its place there.
struct FolderSeam {
  struct Folder {
    std::string path;
    FolderListing* listing = nullptr;
  };
  using Entry = size_t;

  FolderNames& names;
  Folders& folders;

  bool start(size_t common, bool, Folder& folder) {
    folder.path.clear();
    for (size_t i = 0; i < common; ++i) folder.path = joinFolderPath(folder.path, names.current[i]);
    folder.listing = folderListing(names, folders, folder.path);
    return folder.listing != nullptr;
  }
  FolderLookup find(Folder& folder, const std::string& component, bool isLast, Entry& place) {
    place = folder.listing->index.find(component, isLast);
    return place == NameIndex::NoPlace ? FolderLookup::Missing : FolderLookup::Found;
  }
  bool enter(Folder& folder, Entry place) {
    if (!folder.listing->isFolder[place]) return false;
    folder.path = joinFolderPath(folder.path, folder.listing->index.names()[place]);
    folder.listing = folderListing(names, folders, folder.path);
    return folder.listing != nullptr;
  }
  bool nameOnTheWay(Folder& folder, const std::string& part, std::string& form) {
    FolderListing* listing = folderListing(names, folders, folder.path);
    size_t place = listing ? listing->index.placeOf(part) : NameIndex::NoPlace;
    folder.path = joinFolderPath(folder.path, part);
    return place != NameIndex::NoPlace && listing->index.formThatFinds(place, formsOf(part), form);
  }
};

void readCurrent(FolderNames& names, Folders& folders) {
  if (names.currentRead) return;
  names.currentRead = true;
  names.current = nameComponents(folders.currentPath());
  FolderSeam seam{names, folders};
  names.currentDos = dosNamesOnTheWay(seam, FolderSeam::Folder{}, names.current);
}

}  // namespace

std::string joinFolderPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

std::string currentFolderDos(FolderNames& names, Folders& folders) {
  readCurrent(names, folders);
  return joinDosNames(names.currentDos);
}

FolderListing* folderListing(FolderNames& names, Folders& folders, const std::string& folder) {
  auto found = names.listings.find(folder);
  if (found != names.listings.end()) return &found->second;
  std::vector<FolderItem> items;
  if (!folders.list(folder, items)) return nullptr;
  FolderListing listing;
  for (const FolderItem& item : items) addItem(listing, item);
  return &names.listings.emplace(folder, std::move(listing)).first->second;
}

FolderMapping mapFolderName(FolderNames& names, Folders& folders, const std::string& name, MappedFolderName& mapped) {
  mapped = MappedFolderName{};
  if (name.size() < 2 || name[1] != ':') return FolderMapping::ParentMissing;
  if (name[0] != 'C') return FolderMapping::NoSuchDrive;
  readCurrent(names, folders);
  std::vector<std::string> parts = nameComponents(name.substr(2));
  FolderSeam seam{names, folders};
  FolderSeam::Folder folder;
  size_t place = NameIndex::NoPlace;
  NameWalkEnd end = walkDosName(seam, names.currentDos, parts, true, folder, place);
  mapped.folder = folder.path;
  switch (end) {
    case NameWalkEnd::Itself:
      mapped.isFolderItself = true;
      mapped.entryIsFolder = true;
      return FolderMapping::Found;
    case NameWalkEnd::Found:
      mapped.entry = folder.listing->index.names()[place];
      mapped.entryIsFolder = folder.listing->isFolder[place];
      return FolderMapping::Found;
    case NameWalkEnd::Missing:
      mapped.entry = cp437ToUtf8(parts.back());
      return FolderMapping::Missing;
    case NameWalkEnd::ParentMissing:
    case NameWalkEnd::Unknown:
      break;
  }
  mapped.folder.clear();
  return FolderMapping::ParentMissing;
}

void noteFolderCreated(FolderNames& names, const std::string& folder, const FolderItem& item) {
  auto found = names.listings.find(folder);
  if (found != names.listings.end()) addItem(found->second, item);
}

void noteFolderDeleted(FolderNames& names, const std::string& folder, const std::string& name) {
  auto found = names.listings.find(folder);
  if (found != names.listings.end()) found->second.index.remove(name);
}

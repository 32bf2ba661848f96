#include "host/names/FolderNames.h"

#include "format/Cp437.h"
#include "format/DosNames.h"

namespace {

// Stands for a folder of the current folder's path that no DOS name finds. It
// holds characters no typed name may hold, so only the current folder itself
// can produce it, and it is never looked up by name.
const std::string NoDosNameComponent = "<>";

std::vector<std::string> formsOf(const std::string& name) {
  std::string form;
  if (!dosFormOfHostName(name, form)) return {};
  return {form};
}

void addItem(FolderListing& listing, const FolderItem& item) {
  if (listing.index.add(item.name, formsOf(item.name)) != NameIndex::NoPlace) listing.isFolder.push_back(item.isFolder);
}

void readCurrent(FolderNames& names, Folders& folders) {
  if (names.currentRead) return;
  names.currentRead = true;
  names.current = nameComponents(folders.currentPath());
  std::string path;
  for (const std::string& part : names.current) {
    std::string dosName = NoDosNameComponent;
    FolderListing* listing = folderListing(names, folders, path);
    size_t place = listing ? listing->index.placeOf(part) : NameIndex::NoPlace;
    std::string form;
    if (place != NameIndex::NoPlace && listing->index.formThatFinds(place, formsOf(part), form)) dosName = form;
    names.currentDos.push_back(dosName);
    path = joinFolderPath(path, part);
  }
}

}  // namespace

std::string joinFolderPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

std::string currentFolderDos(FolderNames& names, Folders& folders) {
  readCurrent(names, folders);
  std::string directory;
  for (const std::string& part : names.currentDos) {
    if (!directory.empty()) directory += '\\';
    directory += part;
  }
  return directory;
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
  size_t common = 0;
  while (common < parts.size() && common < names.currentDos.size() && parts[common] == names.currentDos[common]) {
    ++common;
  }
  std::string folder;
  for (size_t i = 0; i < common; ++i) folder = joinFolderPath(folder, names.current[i]);
  FolderListing* listing = folderListing(names, folders, folder);
  if (!listing) return FolderMapping::ParentMissing;
  if (common == parts.size()) {
    mapped.folder = folder;
    mapped.isFolderItself = true;
    mapped.entryIsFolder = true;
    return FolderMapping::Found;
  }
  for (size_t i = common; i + 1 < parts.size(); ++i) {
    size_t place = listing->index.find(parts[i], false);
    if (place == NameIndex::NoPlace || !listing->isFolder[place]) return FolderMapping::ParentMissing;
    folder = joinFolderPath(folder, listing->index.names()[place]);
    listing = folderListing(names, folders, folder);
    if (!listing) return FolderMapping::ParentMissing;
  }
  mapped.folder = folder;
  size_t place = listing->index.find(parts.back(), true);
  if (place == NameIndex::NoPlace) {
    mapped.entry = cp437ToUtf8(parts.back());
    return FolderMapping::Missing;
  }
  mapped.entry = listing->index.names()[place];
  mapped.entryIsFolder = listing->isFolder[place];
  return FolderMapping::Found;
}

void noteFolderCreated(FolderNames& names, const std::string& folder, const FolderItem& item) {
  auto found = names.listings.find(folder);
  if (found != names.listings.end()) addItem(found->second, item);
}

void noteFolderDeleted(FolderNames& names, const std::string& folder, const std::string& name) {
  auto found = names.listings.find(folder);
  if (found != names.listings.end()) found->second.index.remove(name);
}

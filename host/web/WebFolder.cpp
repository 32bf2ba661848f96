#include "host/web/WebFolder.h"

#include "format/Cp437.h"
#include "format/DosNames.h"

size_t WebFolder::add(FolderEntry entry) {
  entry.node = nextNode_++;
  entries_.push_back(std::move(entry));
  size_t index = entries_.size() - 1;
  if (!entries_[index].isArchive) place(index);  // a second entry of one name: the first holds it
  return index;
}

bool WebFolder::place(size_t index) {
  size_t at = names_.add(entries_[index].hostName);
  entries_[index].present = at != NameIndex::NoPlace;
  if (at == NameIndex::NoPlace) return false;
  if (entryAtPlace_.size() <= at) entryAtPlace_.resize(at + 1);
  entryAtPlace_[at] = index;
  return true;
}

void WebFolder::addEntry(const std::string& hostName, bool isFile) {
  FolderEntry entry;
  entry.hostName = hostName;
  entry.isFile = isFile;
  add(std::move(entry));
}

size_t WebFolder::addArchive(const std::string& hostName) {
  FolderEntry entry;
  entry.hostName = hostName;
  entry.isArchive = true;
  return add(std::move(entry));
}

FolderLookup WebFolder::find(const std::string& dosName) const {
  FolderLookup found;
  if (dosName.size() < 4 || dosName.compare(0, 3, "C:\\") != 0 || dosName.find_first_of("\\/", 3) != std::string::npos) {
    found.kind = FolderLookup::Outside;
    return found;
  }
  found.component = dosName.substr(3);
  std::string spelled = cp437ToUtf8(found.component);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const FolderEntry& entry = entries_[i];
    if (entry.isArchive && entry.present && upperCaseLetters(entry.hostName) == spelled) {
      found.kind = FolderLookup::Found;
      found.index = i;
      return found;
    }
  }
  size_t at = names_.find(found.component, true);
  if (at != NameIndex::NoPlace) {
    found.kind = FolderLookup::Found;
    found.index = entryAtPlace_[at];
  }
  return found;
}

bool WebFolder::nameTaken(const std::string& component) const {
  std::string name = cp437ToUtf8(component);
  return names_.placeOf(name) != NameIndex::NoPlace;
}

size_t WebFolder::addCreated(const std::string& component) {
  FolderEntry entry;
  entry.hostName = cp437ToUtf8(component);
  return add(std::move(entry));
}

void WebFolder::remove(size_t index) {
  FolderEntry& entry = entries_[index];
  if (!entry.isArchive) names_.remove(entry.hostName);
  entry.present = false;
}

std::vector<std::string> WebFolder::matching(const std::string& pattern) const {
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries_) {
    std::string bytes;
    if (!entry.present || !entry.isFile || !utf8ToCp437(entry.hostName, bytes)) continue;
    std::string form;
    // Only names that are DOS names as they stand: the match is then found again by its name.
    if (!dosFormOfEntry(bytes, form) || form != upperCaseLetters(bytes)) continue;
    if (dosNameMatches(pattern, form)) names.push_back(form);
  }
  return names;
}

#include "host/web/WebFolder.h"

#include "format/Cp437.h"
#include "format/DosNames.h"

size_t WebFolder::add(FolderEntry entry) {
  entry.node = nextNode_++;
  entries_.push_back(std::move(entry));
  return entries_.size() - 1;
}

void WebFolder::addEntry(const std::string& hostName, bool isFile, int64_t size) {
  FolderEntry entry;
  entry.hostName = hostName;
  if (!utf8ToCp437(hostName, entry.bytes)) entry.bytes.clear();
  entry.isFile = isFile;
  entry.size = size;
  add(std::move(entry));
}

size_t WebFolder::addArchive(const std::string& hostName, int64_t size) {
  FolderEntry entry;
  entry.hostName = hostName;
  if (!utf8ToCp437(hostName, entry.bytes)) entry.bytes.clear();
  entry.isArchive = true;
  entry.size = size;
  return add(std::move(entry));
}

FolderLookup WebFolder::find(const std::string& dosName) const {
  FolderLookup folded;
  if (dosName.size() < 4 || dosName.compare(0, 3, "C:\\") != 0 || dosName.find_first_of("\\/", 3) != std::string::npos) {
    folded.kind = FolderLookup::Outside;
    return folded;
  }
  const std::string component = dosName.substr(3);
  folded.component = component;
  // The archive hides every entry of its name.
  for (size_t i = 0; i < entries_.size(); ++i) {
    const FolderEntry& entry = entries_[i];
    if (entry.isArchive && entry.present && upperCaseLetters(entry.bytes) == component) {
      return FolderLookup{FolderLookup::Found, i, component};
    }
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    const FolderEntry& entry = entries_[i];
    if (!entry.present || entry.isArchive || entry.bytes.empty()) continue;
    if (entry.bytes == component) return FolderLookup{FolderLookup::Found, i, component};
    if (upperCaseLetters(entry.bytes) != component) continue;
    folded.kind = folded.kind == FolderLookup::Missing ? FolderLookup::Found : FolderLookup::Ambiguous;
    folded.index = i;
  }
  return folded;
}

bool WebFolder::nameTaken(const std::string& component) const {
  for (const FolderEntry& entry : entries_) {
    if (entry.present && upperCaseLetters(entry.bytes) == component) return true;
    // A name without a code page 437 form may still fold onto this one in the browser's eyes.
    if (entry.present && entry.bytes.empty() && upperCaseLetters(entry.hostName) == cp437ToUtf8(component)) {
      return true;
    }
  }
  return false;
}

size_t WebFolder::addCreated(const std::string& component) {
  FolderEntry entry;
  entry.bytes = component;
  entry.hostName = cp437ToUtf8(component);
  return add(std::move(entry));
}

std::vector<std::string> WebFolder::matching(const std::string& pattern) const {
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries_) {
    if (!entry.present || !entry.isFile || entry.bytes.empty()) continue;
    std::string form;
    // Only names that are DOS names as they stand: the match is then found again by its name.
    if (!dosFormOfEntry(entry.bytes, form) || form != upperCaseLetters(entry.bytes)) continue;
    if (dosNameMatches(pattern, form)) names.push_back(form);
  }
  return names;
}

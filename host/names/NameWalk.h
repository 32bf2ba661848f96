// The one walk of a resolved DOS name down through a host's folders, and the
// DOS names of the current folder's path, for every backend.
//
// The current folder and the folders above it are reached by the backend's
// own way to them, whatever their names: a name that begins with the current
// folder's DOS path leaves the walk there. The rest of the name is found one
// folder at a time, by the rules of NameIndex.
//
// A backend supplies its folders through a seam, a class with:
//   using Folder = ...;  // how the backend reaches a folder
//   using Entry = ...;   // an entry found in a folder
//   // The folder that the first `common` components of the current folder's
//   // DOS path lead to (the root when 0); itself: the name ends there. False
//   // when it cannot be reached.
//   bool start(size_t common, bool itself, Folder& folder);
//   // The entry a DOS component names in a folder.
//   FolderLookup find(Folder& folder, const std::string& component, bool isLast, Entry& entry);
//   // Moves to the folder an entry found on the way stands for; false when it
//   // is none.
//   bool enter(Folder& folder, const Entry& entry);
//   // For the current folder's path: the DOS name that finds the folder of
//   // that host name (the backend may set it to the entry's own spelling)
//   // from its parent; false when none does. Then moves there.
//   bool nameOnTheWay(Folder& folder, Part& part, std::string& form);
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Unknown: the folder could not be read, so the name may stand for an entry
// of another spelling there; it is neither found nor missing.
enum class FolderLookup { Found, Missing, Unknown };

// Itself: the name is the root, the current folder or one above it.
enum class NameWalkEnd { Found, Missing, ParentMissing, Unknown, Itself };

// Stands for a folder of the current folder's path that no DOS name finds. It
// holds characters no typed name may hold, so only the current folder itself
// can produce it, and it is never looked up by name.
inline constexpr char NoDosNameComponent[] = "<>";

// The last step of a walk, in the folder that holds the name's last component.
template <class Seam>
NameWalkEnd findLastComponent(Seam& seam, typename Seam::Folder& folder, const std::string& component, bool lookUpLast,
                              typename Seam::Entry& entry) {
  if (!lookUpLast) return NameWalkEnd::Missing;
  switch (seam.find(folder, component, true, entry)) {
    case FolderLookup::Found: return NameWalkEnd::Found;
    case FolderLookup::Missing: return NameWalkEnd::Missing;
    case FolderLookup::Unknown: break;
  }
  return NameWalkEnd::Unknown;
}

// Walks a name's components (without drive) from the start that the current
// folder's DOS path gives. Ends in the folder that holds the last component,
// with that component's entry when Found; lookUpLast false leaves the last
// component unlooked-for, Missing.
template <class Seam>
NameWalkEnd walkDosName(Seam& seam, const std::vector<std::string>& currentDos, const std::vector<std::string>& parts,
                        bool lookUpLast, typename Seam::Folder& folder, typename Seam::Entry& entry) {
  size_t common = 0;
  while (common < parts.size() && common < currentDos.size() && parts[common] == currentDos[common]) ++common;
  bool itself = common == parts.size();
  if (!seam.start(common, itself, folder)) return NameWalkEnd::ParentMissing;
  if (itself) return NameWalkEnd::Itself;
  for (size_t i = common; i + 1 < parts.size(); ++i) {
    typename Seam::Entry step{};
    if (seam.find(folder, parts[i], false, step) != FolderLookup::Found || !seam.enter(folder, step)) {
      return NameWalkEnd::ParentMissing;
    }
  }
  return findLastComponent(seam, folder, parts.back(), lookUpLast, entry);
}

// The DOS name of each folder of the current folder's path, from the root:
// the one that finds it from its parent, else the stand-in.
template <class Seam, class Part>
std::vector<std::string> dosNamesOnTheWay(Seam& seam, typename Seam::Folder folder, std::vector<Part>& parts) {
  std::vector<std::string> names;
  names.reserve(parts.size());
  for (Part& part : parts) {
    std::string form;
    names.push_back(seam.nameOnTheWay(folder, part, form) ? form : std::string(NoDosNameComponent));
  }
  return names;
}

// The DOS path of the current folder, without drive and outer "\".
inline std::string joinDosNames(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) {
    if (!path.empty()) path += '\\';
    path += name;
  }
  return path;
}

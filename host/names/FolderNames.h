// Resolved DOS names of drive C walked to the entries of a host whose folders
// are named by paths from one root, through the name index of each folder on
// the way. The few calls the walk needs come through Folders, so that the
// rules run on any folders: the in-memory host's.
//
// The current folder and the folders above it are reached by their real
// paths, whatever their names; one that no DOS name finds from its parent gets
// a stand-in that no typed name can hold.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/names/NameIndex.h"

// One entry of a folder as the host reports it.
struct FolderItem {
  std::string name;  // UTF-8
  bool isFolder = false;
};

// The calls the walk needs. A folder's path is its host names from the root
// joined by "/", "" for the root.
class Folders {
 public:
  virtual ~Folders() = default;
  // A folder's entries in the host's order; false when there is no such folder.
  virtual bool list(const std::string& folder, std::vector<FolderItem>& items) = 0;
  // The current folder's path.
  virtual std::string currentPath() = 0;
};

std::string joinFolderPath(const std::string& folder, const std::string& name);

// One folder's entries as the run knows them: listed once, then kept in step
// with the run's own creations and deletions.
struct FolderListing {
  NameIndex index;
  std::vector<bool> isFolder;  // by the index's places
};

struct FolderNames {
  bool currentRead = false;
  std::vector<std::string> current;     // the current folder's host names from the root
  std::vector<std::string> currentDos;  // and the DOS name of each
  std::map<std::string, FolderListing> listings;
};

enum class FolderMapping { Found, Missing, ParentMissing, NoSuchDrive };

// A resolved DOS name mapped onto the folders: the folder that holds its last
// component and that component's entry (isFolderItself when the name is the
// root, the current folder or one above it).
struct MappedFolderName {
  std::string folder;
  bool isFolderItself = false;
  std::string entry;  // when Found; when Missing, the name it would be created under
  bool entryIsFolder = false;
  std::string path() const { return isFolderItself ? folder : joinFolderPath(folder, entry); }
};

// The current folder in DOS form, without drive and outer "\".
std::string currentFolderDos(FolderNames& names, Folders& folders);
FolderMapping mapFolderName(FolderNames& names, Folders& folders, const std::string& name, MappedFolderName& mapped);
// The listing of a folder, read on first use; null when there is no such folder.
FolderListing* folderListing(FolderNames& names, Folders& folders, const std::string& folder);
void noteFolderCreated(FolderNames& names, const std::string& folder, const FolderItem& item);
void noteFolderDeleted(FolderNames& names, const std::string& folder, const std::string& name);

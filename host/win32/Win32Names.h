// How resolved DOS names find Windows entries. Plain logic on names and
// listings; the few Windows calls it needs come through WindowsFolders, so
// that it builds and is tested on any system.
//
// Names find entries by the rules of NameIndex; Windows' short names count as
// DOS forms of folders on the way, never as names of a last component. The
// current directory and the folders above it are reached by their real paths,
// whatever their names; one that no DOS name finds gets a stand-in that no
// typed name can hold.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/Host.h"
#include "host/names/NameIndex.h"

// The Windows file attributes that matter here.
constexpr uint32_t WindowsReadOnly = 0x1;
constexpr uint32_t WindowsHidden = 0x2;
constexpr uint32_t WindowsSystem = 0x4;
constexpr uint32_t WindowsDirectory = 0x10;
constexpr uint32_t WindowsReparsePoint = 0x400;

// One entry of a Windows directory, as directory search reports it.
struct WindowsEntry {
  std::u16string name;       // the long name
  std::u16string shortName;  // the 8.3 alias; empty when it has none
  uint32_t attributes = 0;
  uint32_t reparseTag = 0;  // meaningful with WindowsReparsePoint
};

// A symbolic link, a junction or another name for an entry elsewhere (the
// tag's name-surrogate bit). Other reparse points, such as the placeholders
// of cloud-synced folders, are ordinary files.
bool isLinkTag(uint32_t reparseTag);
bool isLink(const WindowsEntry& entry);

// The Windows calls the name rules need. Paths are absolute, "\\?\" paths
// built from real names.
class WindowsFolders {
 public:
  virtual ~WindowsFolders() = default;
  // The entries of a directory, "." and ".." left out; false when it cannot
  // be read.
  virtual bool list(const std::u16string& directory, std::vector<WindowsEntry>& entries) = 0;
  // The entry of exactly that long name, for a directory that cannot be listed.
  virtual bool lookUp(const std::u16string& directory, const std::u16string& name, WindowsEntry& entry) = 0;
  // The process's current directory as Windows reports it; false when it cannot.
  virtual bool processDirectory(std::u16string& path) = 0;
  // The current directory that Windows keeps for a drive ("D:" made full).
  virtual bool driveDirectory(uint8_t drive, std::u16string& path) = 0;
  // The drive letters in use, bit 0 for A.
  virtual uint32_t drivesInUse() = 0;
};

// An absolute Windows path cut into its root and components. The root is
// "\\?\" followed by "C:" or by "UNC\server\share", or by another volume's
// name; it never ends in "\".
struct WindowsPath {
  std::u16string root;
  std::vector<std::u16string> components;
};

// False when the path is not absolute (or names no share).
bool splitWindowsPath(const std::u16string& path, WindowsPath& split);
std::u16string joinWindowsPath(const std::u16string& directory, const std::u16string& name);

// Windows takes a name for one of its devices by the rule of
// isWindowsDeviceName, typed or stored alike; device is then the device's own
// path ("\\.\NUL" for "nul .x").
bool windowsDeviceOfName(const std::string& component, std::u16string& device);

// The name in code page 437 bytes; false when it holds a character that code
// page 437 lacks.
bool cp437OfName(const std::u16string& name, std::string& bytes);
std::u16string nameOfCp437(const std::string& bytes);

// The DOS name that a typed name resolves to and that finds the entry of that
// name as a folder on the way: its DOS form without the blanks that padding
// would drop. False when it has none.
bool typedFormOfName(const std::u16string& name, std::string& form);

// One directory's entries as the run knows them: read once, then kept in step
// with the run's own creations and deletions. The index holds the UTF-8 forms
// of the long names.
struct WindowsListing {
  NameIndex index;
  std::vector<WindowsEntry> entries;  // by the index's places; a deleted one has an empty name
};

void addListingEntry(WindowsListing& listing, const WindowsEntry& entry);
void removeListingEntry(WindowsListing& listing, size_t index);
// The entry that a DOS component names; false when none.
bool findListingEntry(const WindowsListing& listing, const std::string& component, bool isLast, size_t& index);
// Whether an entry of another name answers to that name too, as a twin of
// another case of a to z does.
bool hasTwinOfCase(const WindowsListing& listing, const std::u16string& name);

// A drive as the run sees it.
struct WindowsDrive {
  bool read = false;
  bool exists = false;
  std::u16string root;
  std::vector<std::u16string> current;     // the current directory's real components
  std::vector<std::string> currentDos;     // and the DOS name of each
};

struct WindowsNames {
  bool processDirectoryRead = false;
  bool processDirectoryUnknown = false;  // Windows gave no current directory to resolve against
  uint8_t currentDrive = 'C';
  std::map<uint8_t, WindowsDrive> drives;
  std::unordered_map<std::u16string, WindowsListing> listings;
};

enum class WindowsMapping { Found, Missing, ParentMissing, NoSuchDrive };

// A resolved DOS name mapped onto Windows: the directory that holds its last
// component and that component's entry (isDirectoryItself when the name is a
// drive's root, current directory or one above it).
struct MappedWindowsName {
  std::u16string directory;
  bool isDirectoryItself = false;
  size_t index = 0;          // in the directory's listing, when Found and listed
  WindowsEntry entry;        // when Found; when Missing, the name it would be created under
  std::u16string path() const;
};

// The run's current drive; the first call reads the process's current
// directory. A directory without a drive letter (a network share) gets the
// first letter from C that no drive uses, for this run only.
uint8_t currentWindowsDrive(WindowsNames& names, WindowsFolders& folders);
// The drive's current directory in DOS form, without drive and outer "\";
// NoSuchDrive when the drive does not exist or has no directory to report.
HostAnswer currentWindowsDirectory(WindowsNames& names, WindowsFolders& folders, uint8_t drive, std::string& directory);

WindowsMapping mapWindowsName(WindowsNames& names, WindowsFolders& folders, const DosName& name,
                              MappedWindowsName& mapped);
// The listing of a directory, read on first use; null when it cannot be read.
WindowsListing* windowsListing(WindowsNames& names, WindowsFolders& folders, const std::u16string& directory);
void noteWindowsCreated(WindowsNames& names, const std::u16string& directory, const WindowsEntry& entry);
void noteWindowsDeleted(WindowsNames& names, const MappedWindowsName& mapped);

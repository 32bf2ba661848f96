#include "host/win32/Win32Names.h"

#include "format/Cp437.h"
#include "format/DosNames.h"
#include "host/names/NameWalk.h"

namespace {

constexpr uint32_t NameSurrogateBit = 0x20000000;

const std::u16string LongPathPrefix = u"\\\\?\\";

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool isDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

uint8_t upperLetter(char16_t c) { return static_cast<uint8_t>(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c); }

// The UTF-8 form of a name, by which the index holds it; a lone surrogate
// half is encoded as a character of its own, so that every name has one.
std::string utf8OfName(const std::u16string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF;
    if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    appendUtf8(out, c);
  }
  return out;
}

// The keys under which an entry is found as a folder on the way.
std::vector<std::string> formsOf(const WindowsEntry& entry) {
  std::vector<std::string> forms;
  std::string form;
  if (typedFormOfName(entry.name, form)) forms.push_back(form);
  std::string alias;
  if (!entry.shortName.empty() && typedFormOfName(entry.shortName, alias) && alias != form) forms.push_back(alias);
  return forms;
}

// The entry of a folder of the current directory's path: the one of exactly
// that name, else the only one of that name in another case of a to z (the
// path as Windows reports it keeps the case it was typed in).
bool findCurrentFolder(const WindowsListing& listing, const std::u16string& part, size_t& index) {
  std::string bytes;
  std::string name = utf8OfName(part);
  index = cp437OfName(part, bytes) ? listing.index.findOwnName(name) : listing.index.placeOf(name);
  return index != NameIndex::NoPlace;
}

bool isDirectoryEntry(const WindowsEntry& entry) { return entry.attributes & WindowsDirectory; }

// The walk's view of a drive's folders: a folder by its path, an entry as
// directory search reports it.
struct DriveSeam {
  using Folder = std::u16string;
  using Entry = MappedWindowsName;

  WindowsNames& names;
  WindowsFolders& folders;
  const WindowsDrive& drive;

  bool start(size_t common, bool, Folder& folder) {
    folder = drive.root;
    for (size_t i = 0; i < common; ++i) folder = joinWindowsPath(folder, drive.current[i]);
    return true;
  }
  FolderLookup find(Folder& folder, const std::string& component, bool isLast, Entry& found);
  bool enter(Folder& folder, const Entry& found) {
    if (!isDirectoryEntry(found.entry)) return false;
    folder = joinWindowsPath(folder, found.entry.name);
    return true;
  }
  // The path as Windows reports it keeps the case it was typed in: the part
  // becomes the entry's own name.
  bool nameOnTheWay(Folder& folder, std::u16string& part, std::string& form) {
    WindowsListing* listing = windowsListing(names, folders, folder);
    size_t index = 0;
    bool reached = false;
    if (listing && findCurrentFolder(*listing, part, index)) {
      part = listing->entries[index].name;
      reached = listing->index.formThatFinds(index, formsOf(listing->entries[index]), form);
    }
    folder = joinWindowsPath(folder, part);
    return reached;
  }
};

// Reads the drive's root and current directory, and gives each folder of the
// current directory the DOS name that finds it from its parent.
void readDrive(WindowsNames& names, WindowsFolders& folders, uint8_t letter, const WindowsPath& current) {
  WindowsDrive& drive = names.drives[letter];
  drive.read = true;
  drive.exists = true;
  drive.root = current.root;
  drive.current = current.components;
  DriveSeam seam{names, folders, drive};
  drive.currentDos = dosNamesOnTheWay(seam, drive.root, drive.current);
}

WindowsDrive& driveOf(WindowsNames& names, WindowsFolders& folders, uint8_t letter) {
  currentWindowsDrive(names, folders);
  WindowsDrive& drive = names.drives[letter];
  if (drive.read) return drive;
  drive.read = true;
  bool inUse = letter >= 'A' && letter <= 'Z' && (folders.drivesInUse() >> (letter - 'A') & 1);
  if (!inUse) return drive;
  std::u16string path;
  WindowsPath split;
  std::u16string root = LongPathPrefix + static_cast<char16_t>(letter) + u':';
  if (!folders.driveDirectory(letter, path) || !splitWindowsPath(path, split) || split.root != root) {
    split = WindowsPath{root, {}};
  }
  readDrive(names, folders, letter, split);
  return names.drives[letter];
}

}  // namespace

bool isLinkTag(uint32_t reparseTag) { return reparseTag & NameSurrogateBit; }

bool isLink(const WindowsEntry& entry) { return (entry.attributes & WindowsReparsePoint) && isLinkTag(entry.reparseTag); }

bool splitWindowsPath(const std::u16string& path, WindowsPath& split) {
  split = WindowsPath{};
  std::u16string rest = path;
  bool longForm = rest.size() >= 4 && isSeparator(rest[0]) && isSeparator(rest[1]) && (rest[2] == u'?' || rest[2] == u'.') &&
                  isSeparator(rest[3]);
  if (longForm) rest = rest.substr(4);
  if (rest.size() >= 2 && isDriveLetter(rest[0]) && rest[1] == u':' && (rest.size() == 2 || isSeparator(rest[2]))) {
    split.root = LongPathPrefix + static_cast<char16_t>(upperLetter(rest[0])) + u':';
    split.components = nameComponents(rest.substr(2));
    return true;
  }
  std::vector<std::u16string> parts;
  if (longForm) {
    parts = nameComponents(rest);
    bool unc = !parts.empty() && parts[0].size() == 3 && upperLetter(parts[0][0]) == 'U' &&
               upperLetter(parts[0][1]) == 'N' && upperLetter(parts[0][2]) == 'C';
    if (unc) {
      parts.erase(parts.begin());
    } else {
      // Another volume's name, such as Volume{...}: the root is that name.
      if (parts.empty()) return false;
      split.root = LongPathPrefix + parts[0];
      split.components.assign(parts.begin() + 1, parts.end());
      return true;
    }
  } else {
    if (rest.size() < 2 || !isSeparator(rest[0]) || !isSeparator(rest[1])) return false;
    parts = nameComponents(rest);
  }
  if (parts.size() < 2) return false;  // a share needs a server and a share name
  split.root = LongPathPrefix + u"UNC\\" + parts[0] + u"\\" + parts[1];
  split.components.assign(parts.begin() + 2, parts.end());
  return true;
}

std::u16string joinWindowsPath(const std::u16string& directory, const std::u16string& name) {
  return directory + u"\\" + name;
}

bool windowsDeviceOfName(const std::string& component, std::u16string& device) {
  if (!isWindowsDeviceName(component)) return false;
  std::string base = upperCaseLetters(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  // The console's names are opened bare, as CreateFile takes them.
  bool console = base == "CON" || base == "CONIN$" || base == "CONOUT$";
  device = (console ? u"" : u"\\\\.\\") + nameOfCp437(base);
  return true;
}

bool cp437OfName(const std::u16string& name, std::string& bytes) {
  bytes.clear();
  for (char16_t c : name) {
    uint8_t byte = 0;
    // A surrogate half is no character of code page 437.
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (!cp437FromUnicode(static_cast<char32_t>(c), byte)) return false;
    bytes.push_back(static_cast<char>(byte));
  }
  return true;
}

std::u16string nameOfCp437(const std::string& bytes) {
  std::u16string name;
  for (char c : bytes) {
    uint8_t byte = static_cast<uint8_t>(c);
    name.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : static_cast<char16_t>(cp437Glyph(byte)));
  }
  return name;
}

bool typedFormOfName(const std::u16string& name, std::string& form) {
  std::string bytes;
  std::string shaped;
  if (!cp437OfName(name, bytes) || !dosFormOfEntry(bytes, shaped)) return false;
  size_t dot = shaped.find('.');
  std::string base = shaped.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : shaped.substr(dot + 1);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!extension.empty() && extension.back() == ' ') extension.pop_back();
  if (base.empty()) return false;
  form = extension.empty() ? base : base + "." + extension;
  return true;
}

void addListingEntry(WindowsListing& listing, const WindowsEntry& entry) {
  if (entry.name.empty()) return;
  if (listing.index.add(utf8OfName(entry.name), formsOf(entry)) != NameIndex::NoPlace) listing.entries.push_back(entry);
}

void removeListingEntry(WindowsListing& listing, size_t index) {
  WindowsEntry& entry = listing.entries[index];
  if (entry.name.empty()) return;
  listing.index.remove(utf8OfName(entry.name));
  entry = WindowsEntry{};
}

bool findListingEntry(const WindowsListing& listing, const std::string& component, bool isLast, size_t& index) {
  index = listing.index.find(component, isLast);
  return index != NameIndex::NoPlace;
}

bool hasTwinOfCase(const WindowsListing& listing, const std::u16string& name) {
  std::string bytes;
  return cp437OfName(name, bytes) && listing.index.hasTwinOfCase(utf8OfName(name));
}

std::u16string MappedWindowsName::path() const {
  return isDirectoryItself ? directory : joinWindowsPath(directory, entry.name);
}

uint8_t currentWindowsDrive(WindowsNames& names, WindowsFolders& folders) {
  if (names.processDirectoryRead) return names.currentDrive;
  names.processDirectoryRead = true;
  std::u16string path;
  WindowsPath split;
  if (!folders.processDirectory(path) || !splitWindowsPath(path, split)) {
    names.processDirectoryUnknown = true;
    return names.currentDrive;
  }
  if (split.root.size() == LongPathPrefix.size() + 2 && split.root.back() == u':') {
    names.currentDrive = static_cast<uint8_t>(split.root[LongPathPrefix.size()]);
  } else {
    uint32_t inUse = folders.drivesInUse();
    uint8_t letter = 'C';
    while (letter <= 'Z' && (inUse >> (letter - 'A') & 1)) ++letter;
    if (letter > 'Z') {
      names.processDirectoryUnknown = true;  // no letter left to give it
      return names.currentDrive;
    }
    names.currentDrive = letter;
  }
  readDrive(names, folders, names.currentDrive, split);
  return names.currentDrive;
}

HostAnswer currentWindowsDirectory(WindowsNames& names, WindowsFolders& folders, uint8_t drive, std::string& directory) {
  WindowsDrive& state = driveOf(names, folders, drive);
  // Without a current directory of its own, the current drive has none to
  // report: names are never resolved against another folder.
  if (!state.exists || (drive == names.currentDrive && names.processDirectoryUnknown)) return HostAnswer::NoSuchDrive;
  directory = joinDosNames(state.currentDos);
  return HostAnswer::Done;
}

WindowsListing* windowsListing(WindowsNames& names, WindowsFolders& folders, const std::u16string& directory) {
  auto found = names.listings.find(directory);
  if (found != names.listings.end()) return &found->second;
  std::vector<WindowsEntry> entries;
  if (!folders.list(directory, entries)) return nullptr;
  WindowsListing listing;
  for (const WindowsEntry& entry : entries) addListingEntry(listing, entry);
  return &names.listings.emplace(directory, std::move(listing)).first->second;
}

// A directory that cannot be listed can still be searched: only the exact name is found.
FolderLookup DriveSeam::find(Folder& folder, const std::string& component, bool isLast, Entry& found) {
  WindowsListing* listing = windowsListing(names, folders, folder);
  if (!listing) {
    if (!folders.lookUp(folder, nameOfCp437(component), found.entry)) return FolderLookup::Missing;
    found.index = SIZE_MAX;
    return FolderLookup::Found;
  }
  size_t index = 0;
  if (!findListingEntry(*listing, component, isLast, index)) return FolderLookup::Missing;
  found.index = index;
  found.entry = listing->entries[index];
  return FolderLookup::Found;
}

WindowsMapping mapWindowsName(WindowsNames& names, WindowsFolders& folders, const DosName& name,
                              MappedWindowsName& mapped) {
  mapped = MappedWindowsName{};
  if (name.size() < 2 || name[1] != ':') return WindowsMapping::ParentMissing;
  WindowsDrive& drive = driveOf(names, folders, static_cast<uint8_t>(name[0]));
  if (!drive.exists) return WindowsMapping::NoSuchDrive;
  std::vector<std::string> parts = nameComponents(name.substr(2));
  DriveSeam seam{names, folders, drive};
  std::u16string directory;
  NameWalkEnd end = walkDosName(seam, drive.currentDos, parts, true, directory, mapped);
  if (end == NameWalkEnd::ParentMissing) return WindowsMapping::ParentMissing;
  mapped.directory = std::move(directory);
  if (end == NameWalkEnd::Itself) {
    mapped.isDirectoryItself = true;
    mapped.entry.attributes = WindowsDirectory;
    return WindowsMapping::Found;
  }
  if (end == NameWalkEnd::Found) return WindowsMapping::Found;
  mapped.entry = WindowsEntry{};
  mapped.entry.name = nameOfCp437(parts.back());
  return WindowsMapping::Missing;
}

void noteWindowsCreated(WindowsNames& names, const std::u16string& directory, const WindowsEntry& entry) {
  auto found = names.listings.find(directory);
  if (found != names.listings.end()) addListingEntry(found->second, entry);
}

void noteWindowsDeleted(WindowsNames& names, const MappedWindowsName& mapped) {
  auto found = names.listings.find(mapped.directory);
  if (found == names.listings.end() || mapped.index >= found->second.entries.size()) return;
  removeListingEntry(found->second, mapped.index);
}

// The rules by which the Windows backend finds entries for DOS names, run on
// a directory tree held in memory.
#include <gtest/gtest.h>

#include <map>

#include "host/win32/Win32Names.h"

namespace {

constexpr uint32_t File = 0x20;
constexpr uint32_t Folder = WindowsDirectory;

WindowsEntry entry(std::u16string name, uint32_t attributes = File, std::u16string shortName = u"") {
  WindowsEntry e;
  e.name = std::move(name);
  e.shortName = std::move(shortName);
  e.attributes = attributes;
  return e;
}

class FakeFolders final : public WindowsFolders {
 public:
  bool list(const std::u16string& directory, std::vector<WindowsEntry>& entries) override {
    ++listings[directory];
    auto found = tree.find(directory);
    if (found == tree.end()) return false;
    entries = found->second;
    return true;
  }
  bool lookUp(const std::u16string&, const std::u16string&, WindowsEntry&) override { return false; }
  bool processDirectory(std::u16string& path) override {
    path = current;
    return !current.empty();
  }
  bool driveDirectory(uint8_t drive, std::u16string& path) override {
    path = std::u16string(1, drive) + u":\\";
    return true;
  }
  uint32_t drivesInUse() override { return drives; }

  std::map<std::u16string, std::vector<WindowsEntry>> tree;
  std::map<std::u16string, int> listings;
  std::u16string current;
  uint32_t drives = 1u << ('C' - 'A');
};

std::string text(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '#');
  return out;
}

TEST(Win32NamesTest, AComponentFindsOnlyTheEntryItNames) {
  WindowsListing listing;
  for (const WindowsEntry& e : {entry(u"SETUP.CFG"), entry(u"SETUP.CFG~", File, u"SETUP~1.CFG"),
                                entry(u"readme.txt"), entry(u"One.dat"), entry(u"ONE.DAT"), entry(u"one.DAT"),
                                entry(u"setup.cfgold", File, u"SETUP~2.CFG"), entry(u"setup.cfgnew", File, u"SETUP~3.CFG"),
                                entry(u"Program Files", Folder, u"PROGRA~1"), entry(u"Documents", Folder),
                                entry(u"DOCUMENT.S"), entry(u"\u0418\u0432\u0430\u043D", Folder, u"____~J3S"),
                                entry(u"caf\u00E9.-0")}) {
    addListingEntry(listing, e);
  }
  struct Case {
    const char* component;
    bool isLast;
    const char16_t* found;  // null: nothing
  };
  const Case cases[] = {
      {"SETUP.CFG", true, u"SETUP.CFG"},
      {"SETUP~1.CFG", true, nullptr},  // a short name never names the last component
      {"SETUP~1.CFG", false, u"SETUP.CFG~"},
      {"README.TXT", true, u"readme.txt"},
      {"ONE.DAT", true, u"ONE.DAT"},  // the exact name among its case twins
      {"LONGNAME.TXT", true, nullptr},
      {"PROGRAM.FIL", true, nullptr},  // a long name is never taken for the last component
      {"PROGRAM.FIL", false, u"Program Files"},
      {"PROGRA~1", false, u"Program Files"},
      {"DOCUMENT.S", false, u"DOCUMENT.S"},  // an entry's own name wins over another's DOS form
      {"____~J3S", false, u"\u0418\u0432\u0430\u043D"},
      {"CAF\x82.-0", true, u"caf\u00E9.-0"},
  };
  for (const Case& c : cases) {
    size_t index = 0;
    bool found = findListingEntry(listing, c.component, c.isLast, index);
    ASSERT_EQ(found, c.found != nullptr) << c.component << (c.isLast ? " last" : " on the way");
    if (found) {
      EXPECT_EQ(text(listing.entries[index].name), text(c.found)) << c.component;
    }
  }

  // Two long names with one DOS form: neither is found through it.
  size_t index = 0;
  WindowsListing twins;
  addListingEntry(twins, entry(u"zarvo-backup1", Folder));
  addListingEntry(twins, entry(u"zarvo-backup2", Folder));
  EXPECT_FALSE(findListingEntry(twins, "ZARVO-BA.CKU", false, index));

  // Deleting one of two case twins leaves the other to be found.
  WindowsListing cased;
  addListingEntry(cased, entry(u"setup.cfg"));
  addListingEntry(cased, entry(u"Setup.cfg"));
  EXPECT_FALSE(findListingEntry(cased, "SETUP.CFG", true, index));
  removeListingEntry(cased, 0);
  ASSERT_TRUE(findListingEntry(cased, "SETUP.CFG", true, index));
  EXPECT_EQ(text(cased.entries[index].name), "Setup.cfg");
}

TEST(Win32NamesTest, ACurrentDirectoryBeyondCodePage437IsReachedThroughAStandIn) {
  FakeFolders folders;
  const std::u16string ivan = u"\u0418\u0432\u0430\u043D";
  folders.current = u"C:\\Users\\" + ivan + u"\\Games";
  folders.tree[u"\\\\?\\C:"] = {entry(u"Users", Folder)};
  folders.tree[u"\\\\?\\C:\\Users"] = {entry(ivan, Folder), entry(u"Public", Folder)};  // no short names
  folders.tree[u"\\\\?\\C:\\Users\\" + ivan] = {entry(u"Games", Folder), entry(u"a.txt")};
  folders.tree[u"\\\\?\\C:\\Users\\" + ivan + u"\\Games"] = {entry(u"ZARVO.-0")};
  WindowsNames names;
  EXPECT_EQ(currentWindowsDrive(names, folders), 'C');
  std::string directory;
  ASSERT_EQ(currentWindowsDirectory(names, folders, 'C', directory), HostAnswer::Done);
  EXPECT_EQ(directory, "USERS\\<>\\GAMES");

  const std::u16string games = u"\\\\?\\C:\\Users\\" + ivan + u"\\Games";
  MappedWindowsName mapped;
  ASSERT_EQ(mapWindowsName(names, folders, "C:\\USERS\\<>\\GAMES\\ZARVO.-0", mapped), WindowsMapping::Found);
  EXPECT_TRUE(mapped.path() == games + u"\\ZARVO.-0");
  // ".." from the current directory climbs into the folder without a DOS name.
  ASSERT_EQ(mapWindowsName(names, folders, "C:\\USERS\\<>\\A.TXT", mapped), WindowsMapping::Found);
  EXPECT_TRUE(mapped.path() == u"\\\\?\\C:\\Users\\" + ivan + u"\\a.txt");
  ASSERT_EQ(mapWindowsName(names, folders, "C:\\USERS\\<>\\GAMES\\NEW.TXT", mapped), WindowsMapping::Missing);
  EXPECT_TRUE(mapped.directory == games);
  // Typed from the root, the folder has no DOS name and is not reached.
  EXPECT_EQ(mapWindowsName(names, folders, "C:\\USERS\\PUBLIC\\X", mapped), WindowsMapping::Missing);
  EXPECT_EQ(mapWindowsName(names, folders, "C:\\USERS\\IVAN\\X", mapped), WindowsMapping::ParentMissing);
}

TEST(Win32NamesTest, TheCurrentDirectoryIsTheFolderItNamesWhateverItsRoot) {
  struct Case {
    const char* what;
    std::u16string current;
    std::u16string directory;  // the real path of the current directory
  };
  const std::u16string deep(300, u'd');
  const Case cases[] = {
      {"a network share", u"\\\\server\\share\\games\\zarvo", u"\\\\?\\UNC\\server\\share\\games\\zarvo"},
      {"WSL's share", u"\\\\wsl.localhost\\Debian\\home\\me", u"\\\\?\\UNC\\wsl.localhost\\Debian\\home\\me"},
      {"a long UNC path", u"\\\\?\\UNC\\server\\share\\zarvo", u"\\\\?\\UNC\\server\\share\\zarvo"},
      {"a volume without a letter", u"\\\\?\\Volume{1234}\\zarvo", u"\\\\?\\Volume{1234}\\zarvo"},
      {"a long drive path", u"\\\\?\\c:\\" + deep + u"\\" + deep, u"\\\\?\\C:\\" + deep + u"\\" + deep},
  };
  for (const Case& c : cases) {
    FakeFolders folders;
    folders.current = c.current;
    folders.drives = (1u << ('C' - 'A')) | (1u << ('D' - 'A'));
    WindowsNames names;
    uint8_t drive = currentWindowsDrive(names, folders);
    bool lettered = c.directory.compare(0, 6, u"\\\\?\\C:") == 0;
    EXPECT_EQ(drive, lettered ? 'C' : 'E') << c.what;  // the first letter no drive uses
    std::string dos;
    ASSERT_EQ(currentWindowsDirectory(names, folders, drive, dos), HostAnswer::Done) << c.what;
    std::string name = std::string(1, static_cast<char>(drive)) + ":\\" + (dos.empty() ? "" : dos + "\\") + "ZARVO.-0";
    MappedWindowsName mapped;
    EXPECT_EQ(mapWindowsName(names, folders, name, mapped), WindowsMapping::Missing) << c.what;
    EXPECT_TRUE(mapped.directory == c.directory) << c.what << ": " << text(mapped.directory);
    // Other drives keep their own roots; a drive that does not exist is no folder.
    EXPECT_EQ(mapWindowsName(names, folders, "D:\\X.-0", mapped), WindowsMapping::Missing) << c.what;
    EXPECT_TRUE(mapped.directory == u"\\\\?\\D:") << c.what;
    EXPECT_EQ(mapWindowsName(names, folders, "Q:\\X.-0", mapped), WindowsMapping::NoSuchDrive) << c.what;
    EXPECT_EQ(currentWindowsDirectory(names, folders, 'Q', dos), HostAnswer::NoSuchDrive) << c.what;
  }

  // Without a current directory, names that need one have none to resolve against.
  FakeFolders folders;
  WindowsNames names;
  std::string dos;
  EXPECT_EQ(currentWindowsDirectory(names, folders, currentWindowsDrive(names, folders), dos), HostAnswer::NoSuchDrive);
}

TEST(Win32NamesTest, TheCurrentDirectoryTakesItsFoldersRealNames) {
  FakeFolders folders;
  folders.current = u"c:\\games\\zarvo";  // as typed to cd
  folders.tree[u"\\\\?\\C:"] = {entry(u"Games", Folder)};
  folders.tree[u"\\\\?\\C:\\Games"] = {entry(u"ZARVO", Folder)};
  folders.tree[u"\\\\?\\C:\\Games\\ZARVO"] = {entry(u"ZARVO.-0")};
  WindowsNames names;
  std::string dos;
  ASSERT_EQ(currentWindowsDirectory(names, folders, currentWindowsDrive(names, folders), dos), HostAnswer::Done);
  EXPECT_EQ(dos, "GAMES\\ZARVO");
  MappedWindowsName mapped;
  ASSERT_EQ(mapWindowsName(names, folders, "C:\\GAMES\\ZARVO\\ZARVO.-0", mapped), WindowsMapping::Found);
  EXPECT_TRUE(mapped.path() == u"\\\\?\\C:\\Games\\ZARVO\\ZARVO.-0");
}

TEST(Win32NamesTest, ADirectoryIsListedOnceAndKeptInStep) {
  FakeFolders folders;
  folders.current = u"C:\\GAMES";
  folders.tree[u"\\\\?\\C:"] = {entry(u"GAMES", Folder)};
  std::vector<WindowsEntry> many;
  for (int i = 0; i < 1000; ++i) many.push_back(entry(u"F" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                                      std::u16string(1, static_cast<char16_t>(u'A' + i / 26))));
  many.push_back(entry(u"SETUP.CFG"));
  many.push_back(entry(u"SETUP.CFG~", File, u"SETUP~1.CFG"));
  folders.tree[u"\\\\?\\C:\\GAMES"] = many;
  WindowsNames names;
  MappedWindowsName mapped;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(mapWindowsName(names, folders, "C:\\GAMES\\NEW" + std::to_string(i), mapped), WindowsMapping::Missing);
  }
  EXPECT_EQ(folders.listings[u"\\\\?\\C:\\GAMES"], 1);

  ASSERT_EQ(mapWindowsName(names, folders, "C:\\GAMES\\SETUP.CFG", mapped), WindowsMapping::Found);
  noteWindowsDeleted(names, mapped);
  EXPECT_EQ(mapWindowsName(names, folders, "C:\\GAMES\\SETUP.CFG", mapped), WindowsMapping::Missing);
  EXPECT_EQ(mapWindowsName(names, folders, "C:\\GAMES\\SETUP~1.CFG", mapped), WindowsMapping::Missing);
  noteWindowsCreated(names, mapped.directory, entry(u"SETUP.CFG"));
  ASSERT_EQ(mapWindowsName(names, folders, "C:\\GAMES\\SETUP.CFG", mapped), WindowsMapping::Found);
  EXPECT_TRUE(mapped.entry.name == u"SETUP.CFG");
  EXPECT_EQ(folders.listings[u"\\\\?\\C:\\GAMES"], 1);
}

TEST(Win32NamesTest, LinksAreTheEntriesThatNameOthers) {
  struct Case {
    const char* what;
    uint32_t attributes;
    uint32_t tag;
    bool link;
  };
  const Case cases[] = {
      {"symbolic link", WindowsReparsePoint, 0xA000000C, true},
      {"junction", WindowsReparsePoint | Folder, 0xA0000003, true},
      {"WSL symbolic link", WindowsReparsePoint, 0xA000001D, true},
      {"cloud placeholder", WindowsReparsePoint, 0x9000001A, false},
      {"cloud placeholder of another kind", WindowsReparsePoint, 0x9000601A, false},
      {"deduplicated file", WindowsReparsePoint, 0x80000013, false},
      {"a tag without the reparse attribute", File, 0xA000000C, false},
  };
  for (const Case& c : cases) {
    WindowsEntry e = entry(u"X", c.attributes);
    e.reparseTag = c.tag;
    EXPECT_EQ(isLink(e), c.link) << c.what;
  }
}

TEST(Win32NamesTest, PathsAndDeviceNames) {
  WindowsPath split;
  ASSERT_TRUE(splitWindowsPath(u"c:\\", split));
  EXPECT_TRUE(split.root == u"\\\\?\\C:" && split.components.empty());
  ASSERT_TRUE(splitWindowsPath(u"C:\\a\\\\b\\", split));
  EXPECT_EQ(split.components.size(), 2u);
  EXPECT_FALSE(splitWindowsPath(u"\\\\server", split));
  EXPECT_FALSE(splitWindowsPath(u"games\\zarvo", split));
  EXPECT_FALSE(splitWindowsPath(u"", split));

  // A typed name is a device by the same rule as a stored one, and opens the
  // device of its base name; the console's by their bare names.
  const struct {
    const char* name;
    std::u16string device;  // empty: not a device
  } cases[] = {
      {"NUL.X", u"\\\\.\\NUL"},      {"aux.txt", u"\\\\.\\AUX"},   {"LPT9.DAT", u"\\\\.\\LPT9"},
      {"COM1 .X", u"\\\\.\\COM1"},   {"CON.", u"CON"},      {"conout$", u"CONOUT$"},
      {"CONIN$", u"CONIN$"},  {"LPT\xFD", u"\\\\.\\LPT\u00B2"},
      {"NULL", u""},                {"COM0", u""},               {"LPT0.TXT", u""},
      {"COM10", u""},               {"CONFIG.SYS", u""},         {"ANUL", u""},
  };
  for (const auto& c : cases) {
    std::u16string device;
    EXPECT_EQ(windowsDeviceOfName(c.name, device), !c.device.empty()) << c.name;
    EXPECT_TRUE(device == c.device) << c.name;
  }
}

}  // namespace

// How the web page's run finds the entries of its folder by DOS names.
#include "host/web/WebFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FindCase {
  const char* what;
  std::vector<std::string> entries;  // file names in the folder, UTF-8
  std::string dosName;
  FolderLookup::Kind kind;
  std::string found;  // the entry found, by its own name
};

TEST(WebFolderTest, ADosNameFindsOnlyAnEntryOfItsOwnNameInTheFolder) {
  const std::vector<FindCase> cases = {
      {"exact", {"a.txt", "A.TXT"}, "C:\\A.TXT", FolderLookup::Found, "A.TXT"},
      {"the one entry of another case", {"b.txt", "a.Txt"}, "C:\\A.TXT", FolderLookup::Found, "a.Txt"},
      {"case twins and none exact", {"a.txt", "A.txt"}, "C:\\A.TXT", FolderLookup::Missing, ""},
      {"a long name is no short one", {"longfilename1"}, "C:\\LONGFILE.NAM", FolderLookup::Missing, ""},
      {"code page 437 stands as UTF-8", {"caf\xc3\xa9.txt"}, "C:\\CAF\x82.TXT", FolderLookup::Found, "caf\xc3\xa9.txt"},
      {"a name outside code page 437 is invisible", {"\xe6\x97\xa5.txt"}, "C:\\?.TXT", FolderLookup::Missing, ""},
      {"a folder below", {"SUB"}, "C:\\SUB\\A.TXT", FolderLookup::Outside, ""},
      {"another drive", {"A.TXT"}, "D:\\A.TXT", FolderLookup::Outside, ""},
      {"the folder itself", {"A.TXT"}, "C:\\", FolderLookup::Outside, ""},
  };
  for (const FindCase& c : cases) {
    WebFolder folder;
    for (const std::string& name : c.entries) folder.addEntry(name, true);
    FolderLookup found = folder.find(c.dosName);
    EXPECT_EQ(found.kind, c.kind) << c.what;
    if (c.kind == FolderLookup::Found && found.kind == FolderLookup::Found) {
      EXPECT_EQ(folder[found.index].hostName, c.found) << c.what;
    }
  }
}

TEST(WebFolderTest, TheArchiveHidesAFileOfItsNameAndLeavesOnlyTheRunsView) {
  WebFolder folder;
  folder.addEntry("ZARVO.-0", true);
  size_t archive = folder.addArchive("zarvo.-0");
  FolderLookup found = folder.find("C:\\ZARVO.-0");
  ASSERT_EQ(found.kind, FolderLookup::Found);
  EXPECT_EQ(found.index, archive);
  folder.remove(archive);
  // Gone from the run's view, the folder's own file is found again.
  found = folder.find("C:\\ZARVO.-0");
  ASSERT_EQ(found.kind, FolderLookup::Found);
  EXPECT_FALSE(folder[found.index].isArchive);
}

TEST(WebFolderTest, ANewFileIsMadeOnlyWhereTheRunSeesNoEntryOfItsName) {
  WebFolder folder;
  folder.addEntry("A.TXT", true);
  folder.addEntry("b.txt", true);
  EXPECT_TRUE(folder.nameTaken("A.TXT"));
  EXPECT_FALSE(folder.nameTaken("B.TXT"));
  FolderLookup found = folder.find("C:\\A.TXT");
  folder.remove(found.index);
  EXPECT_FALSE(folder.nameTaken("A.TXT"));
  size_t created = folder.addCreated("CAF\x82.TXT");
  EXPECT_EQ(folder[created].hostName, "CAF\xc3\xa9.TXT");
  EXPECT_TRUE(folder.nameTaken("CAF\x82.TXT"));
  EXPECT_EQ(folder.find("C:\\CAF\x82.TXT").index, created);
}

TEST(WebFolderTest, AFileTakenFromTheRunsViewComesBackOnlyWhileItsNameIsFree) {
  WebFolder folder;
  folder.addEntry("A.TXT", true);
  size_t old = folder.find("C:\\A.TXT").index;
  folder.remove(old);
  EXPECT_EQ(folder.find("C:\\A.TXT").kind, FolderLookup::Missing);
  EXPECT_TRUE(folder.place(old));
  EXPECT_EQ(folder.find("C:\\A.TXT").index, old);
  folder.remove(old);
  size_t created = folder.addCreated("A.TXT");
  EXPECT_FALSE(folder.place(old));
  EXPECT_EQ(folder.find("C:\\A.TXT").index, created);
}

TEST(WebFolderTest, APatternMatchesTheOrdinaryFilesNamedAsDosNames) {
  WebFolder folder;
  folder.addEntry("a.txt", true);
  folder.addEntry("B.TXT", true);
  folder.addEntry("C.TXT", false);
  folder.addEntry("longfilename.txt", true);
  EXPECT_EQ(folder.matching("*.TXT"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

}  // namespace

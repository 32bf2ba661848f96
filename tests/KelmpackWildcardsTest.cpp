// The wildcards kelmpack.exe expands in FILE arguments, on real directories.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "kelmpack/Wildcards.h"
#include "support/ScratchFiles.h"

namespace fs = std::filesystem;

namespace {

TEST(KelmpackWildcardsTest, Matching) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } Cases[] = {
      {"*.DAT", "A.DAT", true},        {"*.dat", "a.Dat", true},         {"*.DAT", "A.DATA", false},
      {"*.DAT", "A.DAT.BAK", false},   {"?.DAT", "AB.DAT", false},       {"?.DAT", "\xC3\xA9.DAT", true},
      {"A*B*C", "AxxBxxBxC", true},    {"A*B*C", "AxxBxxC.X", false},    {"*", "README", true},
      {"*.*", "README", true},         {"*.*", "A.B", true},             {"README.*", "README", true},
      {"README.*", "READMEX", false},  {"\xC3\xA9*", "\xC3\x89T\xC3\x89", false},  // only a to z fold
      {"***A", "A", true},             {"??", "A", false},
  };
  for (const auto& c : Cases) {
    EXPECT_EQ(wildcardMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(KelmpackWildcardsTest, ExpandsPatternsInSortedOrderAndTakesTypedNames) {
  ScratchDirectory scratch("kelmpack-wildcards-");
  const fs::path& root = scratch.path();
  fs::create_directories(root / "mod" / "SUB.DAT");
  for (const char* name : {"b.dat", "A.DAT", "C.DAT", "README", "A*.DAT"}) writeFile(root / "mod" / name, name);
  std::string mod = (root / "mod").string() + "/";
  std::vector<std::string> files;
  std::string unmatched;
  ASSERT_TRUE(expandWildcards({mod + "*.DAT", mod + "README", mod + "A*.DAT", mod + "R?ADME", "NEW.TXT"}, files,
                              unmatched));
  // A folder is no match; "A*.DAT" exists as typed.
  EXPECT_EQ(files, (std::vector<std::string>{mod + "A*.DAT", mod + "A.DAT", mod + "b.dat", mod + "C.DAT", mod + "README",
                                             mod + "A*.DAT", mod + "README", "NEW.TXT"}));
  EXPECT_FALSE(expandWildcards({mod + "*.DAT", mod + "*.ZZZ", mod + "X?"}, files, unmatched));
  EXPECT_EQ(unmatched, mod + "*.ZZZ: no file matches");
  // A folder that cannot be read names the reason, not a lack of matches.
  std::string missing = (root / "missing").string() + "/*.DAT";
  EXPECT_FALSE(expandWildcards({missing}, files, unmatched));
  EXPECT_EQ(unmatched.rfind(missing + ": ", 0), 0u) << unmatched;
  EXPECT_EQ(unmatched.find("no file matches"), std::string::npos) << unmatched;
}

}  // namespace

// The rule by which a DOS component finds one entry of a folder, on an index
// filled as a backend fills it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/Cp437.h"
#include "host/names/NameIndex.h"

namespace {

struct Entry {
  std::string name;
  std::vector<std::string> forms;
};

NameIndex indexOf(const std::vector<Entry>& entries) {
  NameIndex index;
  for (const Entry& e : entries) EXPECT_NE(index.add(e.name, e.forms), NameIndex::NoPlace) << e.name;
  return index;
}

std::string found(const NameIndex& index, const std::string& component, bool isLast) {
  size_t place = index.find(component, isLast);
  return place == NameIndex::NoPlace ? "(none)" : index.names()[place];
}

// The entry that a choice over every entry, offered in the given order, makes.
std::string chosenFrom(const std::vector<Entry>& entries, const std::vector<size_t>& order, const std::string& component,
                       const std::string& spelled, bool isLast) {
  EntryChoice choice(component, spelled, isLast);
  for (size_t place : order) {
    choice.offerName(place, entries[place].name);
    for (const std::string& form : entries[place].forms) {
      if (choice.wantsForms()) choice.offerForm(place, entries[place].name, form);
    }
  }
  size_t place = choice.chosen();
  return place == EntryChoice::NoPlace ? "(none)" : entries[place].name;
}

TEST(NameIndexTest, AHostNameHasTheDosFormThatShapingItGives) {
  struct Case {
    const char* hostName;
    const char* form;  // null: none
  };
  const Case cases[] = {
      {"GAME.DAT", "GAME.DAT"},          {"ABCDEFGH.TXT", "ABCDEFGH.TXT"}, {"ABCDEFGH", "ABCDEFGH"},
      {"A", "A"},                        {"Game.dat", "GAME.DAT"},         {"ABCDEFGHI", "ABCDEFGH.I"},
      {"ABCDEFGHIJ.TXT", nullptr}, {"A.TEXT", "A.TEX"},              {"A B.TXT", "A B.TXT"},
      {"A.", "A."},                      {".PROFILE", nullptr},            {"A.B.C", nullptr},
      {"A*B", nullptr},                  {"\xc3\x84RGER.TXT", "\x8eRGER.TXT"}, {"\xe2\x82\xac.TXT", nullptr},
  };
  for (const Case& c : cases) {
    std::string form;
    bool has = dosFormOfHostName(c.hostName, form);
    EXPECT_EQ(has, c.form != nullptr) << c.hostName;
    if (has && c.form) EXPECT_EQ(form, c.form) << c.hostName;
  }
}

TEST(NameIndexTest, AComponentFindsOnlyTheEntryItNames) {
  const std::vector<Entry> entries = {
      {"SETUP.CFG", {"SETUP.CFG"}},
      {"readme.txt", {"README.TXT"}},
      {"One.dat", {"ONE.DAT"}},
      {"one.DAT", {"ONE.DAT"}},
      {"Documents", {"DOCUMENT.S"}},
      {"DOCUMENT.S", {"DOCUMENT.S"}},
      {"Program Files", {"PROGRAM.FIL", "PROGRA~1"}},
      {"zarvo-backup1", {"ZARVO-BA.CKU"}},
      {"zarvo-backup2", {"ZARVO-BA.CKU"}},
      {"Saves", {}},
      {"saves", {}},
      {"Saves-old", {"SAVES"}},  // the only entry of that form, which others bear as their name in another case
      {"caf\xC3\xA9.-0", {"CAF\x82.-0"}},
  };
  NameIndex index = indexOf(entries);
  struct Case {
    const char* component;
    bool isLast;
    const char* entry;
  };
  const Case cases[] = {
      {"SETUP.CFG", true, "SETUP.CFG"},
      {"README.TXT", true, "readme.txt"},
      {"ONE.DAT", true, "(none)"},  // two that differ from it in case alone
      {"ONE.DAT", false, "(none)"},
      {"DOCUMENT.S", false, "DOCUMENT.S"},  // an own name wins over another's form
      {"PROGRAM.FIL", true, "(none)"},      // a form never finds the last component
      {"PROGRAM.FIL", false, "Program Files"},
      {"PROGRA~1", false, "Program Files"},
      {"ZARVO-BA.CKU", false, "(none)"},  // a form two entries share
      {"SAVES", false, "(none)"},         // case twins hide the form of a third
      {"CAF\x82.-0", true, "caf\xC3\xA9.-0"},
      {"LONGNAME.TXT", false, "(none)"},
  };
  // A reading of the folder that keeps nothing offers every entry, in the
  // folder's order or any other, and chooses the same.
  std::vector<size_t> forward(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) forward[i] = i;
  std::vector<size_t> backward(forward.rbegin(), forward.rend());
  for (const Case& c : cases) {
    std::string where = std::string(c.component) + (c.isLast ? " last" : " on the way");
    EXPECT_EQ(found(index, c.component, c.isLast), c.entry) << where;
    std::string spelled = cp437ToUtf8(c.component);
    EXPECT_EQ(chosenFrom(entries, forward, c.component, spelled, c.isLast), c.entry) << where;
    EXPECT_EQ(chosenFrom(entries, backward, c.component, spelled, c.isLast), c.entry) << where << ", backward";
  }
}

// Removals and additions change what a name finds, as the folder itself would.
TEST(NameIndexTest, KeptInStepWithCreationsAndDeletions) {
  NameIndex index = indexOf({{"setup.cfg", {"SETUP.CFG"}}, {"Setup.cfg", {"SETUP.CFG"}}, {"Old Saves", {"OLDSAVES"}}});
  EXPECT_EQ(found(index, "SETUP.CFG", true), "(none)");
  EXPECT_EQ(index.remove("setup.cfg"), 0u);
  EXPECT_EQ(index.remove("setup.cfg"), NameIndex::NoPlace);
  EXPECT_EQ(found(index, "SETUP.CFG", true), "Setup.cfg");
  // A created entry bearing the component itself is found by its own name.
  EXPECT_NE(index.add("SETUP.CFG"), NameIndex::NoPlace);
  EXPECT_EQ(index.add("SETUP.CFG"), NameIndex::NoPlace);
  EXPECT_EQ(found(index, "SETUP.CFG", true), "SETUP.CFG");
  EXPECT_TRUE(index.hasTwinOfCase("SETUP.CFG"));
  EXPECT_TRUE(index.hasTwinOfCase("Setup.cfg"));
  index.remove("Setup.cfg");
  EXPECT_FALSE(index.hasTwinOfCase("SETUP.CFG"));
  // A deleted folder's form finds nothing; one added again finds it again.
  index.remove("Old Saves");
  EXPECT_EQ(found(index, "OLDSAVES", false), "(none)");
  const std::string form = "OLDSAVES";
  index.add("Old Saves", {&form, 1});
  EXPECT_EQ(found(index, "OLDSAVES", false), "Old Saves");
}

// A name as a host reports it, in any case, to the entry that bears it.
TEST(NameIndexTest, AnOwnNameFindsItsEntryInAnyCaseWhenOnlyOneBearsIt) {
  NameIndex index = indexOf({{"GAMES", {}}, {"Saves", {}}, {"saves", {}}, {"Docs", {}}});
  const std::pair<const char*, const char*> cases[] = {
      {"games", "GAMES"}, {"Games", "GAMES"}, {"Saves", "Saves"}, {"SAVES", "(none)"}, {"docs", "Docs"}, {"doc", "(none)"}};
  for (const auto& [name, entry] : cases) {
    size_t place = index.findOwnName(name);
    EXPECT_EQ(place == NameIndex::NoPlace ? "(none)" : index.names()[place], entry) << name;
  }
}

}  // namespace

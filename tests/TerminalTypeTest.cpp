#include "host/posix/TerminalType.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ScratchFiles.h"

namespace fs = std::filesystem;

namespace {

// A terminfo database of the test's own, compiled by tic, with one type that
// can place the cursor and one that cannot.
TEST(TerminalTypeTest, CursorAddressingFromTheTerminfoEntry) {
  ScratchDirectory scratch("kelmbrix-terminfo-");
  const fs::path& database = scratch.path();
  std::ofstream(database / "types.src") << "kbx-glass|a terminal that prints lines only,\n\tam, cols#80, bel=^G, cr=\\r, cud1=\\n, ind=\\n,\n"
                                           "kbx-ansi|a terminal that places its cursor,\n\tcols#80, cup=\\E[%i%p1%d;%p2%dH, cr=\\r,\n";
  std::string compile = "tic -x -o '" + database.string() + "' '" + (database / "types.src").string() + "'";
  ASSERT_EQ(std::system(compile.c_str()), 0) << "tic (Debian package ncurses-bin) is needed";

  const char* before = std::getenv("TERMINFO");
  std::string saved = before == nullptr ? "" : before;
  setenv("TERMINFO", database.c_str(), 1);
  struct Case {
    const char* type;
    bool addressesCursor;
  };
  const Case cases[] = {
      {"kbx-glass", false}, {"kbx-ansi", true}, {"dumb", false},
      // From the system's database, which the own one comes before.
      {"xterm", true},
      // Unknown or unset: the sequences that nearly every terminal takes.
      {"kbx-no-such-type", true}, {"", true}, {nullptr, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminalTypeAddressesCursor(c.type), c.addressesCursor) << (c.type == nullptr ? "unset" : c.type);
  }
  if (before == nullptr) {
    unsetenv("TERMINFO");
  } else {
    setenv("TERMINFO", saved.c_str(), 1);
  }
}

}  // namespace

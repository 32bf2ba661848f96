// kelmbrix.exe under wine, in the situations of a Windows user that wine can
// show: short names, case twins and links beside an output file, another
// program holding a file open, missing drives, device names, read-only files,
// missing standard handles, the console's modes and keys, and kelmpack.exe on
// the console. KELMBRIX_COMMAND names kelmbrix.exe under wine ("wine
// .../kelmbrix.exe"); the Windows helper program is built beside the tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "support/ArchiveWriter.h"
#include "support/ProgramUnderTest.h"
#include "support/ScratchFiles.h"

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class WineHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = programCommand(KELMBRIX_BINARY);
    if (program_.size() < 2 || program_.back().size() < 4 ||
        program_.back().compare(program_.back().size() - 4, 4, ".exe") != 0) {
      GTEST_FAIL() << "KELMBRIX_COMMAND must run kelmbrix.exe under wine";
    }
    if (!fs::exists(WINE_HELPER)) GTEST_FAIL() << "the Windows helper " << WINE_HELPER << " was not built";
    launcher_.assign(program_.begin(), program_.end() - 1);
    // Wine's own messages would mix with the programs' output.
    setenv("WINEDEBUG", "-all", 0);
    work_ = root_ / "game";
    fs::create_directory(work_);
  }

  // Runs words with standard input from a file of input and standard output
  // to a file, in the game directory; the exit status, or -1.
  int runIn(const fs::path& directory, std::vector<std::string> words, const std::string& input,
            const fs::path& output) {
    writeFile(root_ / "stdin", input);
    return runChild(words, {.directory = directory, .input = root_ / "stdin", .output = output});
  }

  // What kelmbrix.exe printed after the banner.
  std::string run(const std::vector<std::string>& arguments, const std::string& input = "",
                  const fs::path& directory = {}) {
    std::vector<std::string> words = program_;
    words.insert(words.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(runIn(directory.empty() ? work_ : directory, words, input, root_ / "stdout"), 0);
    return afterBanner(readFile(root_ / "stdout"));
  }

  std::vector<std::string> helper(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = launcher_;
    words.push_back(WINE_HELPER);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
  }

  // Plays steps against kelmbrix.exe run in a console of its own (wine's
  // console on a pseudo-terminal); the helper's lines.
  std::string runInConsole(const std::vector<std::string>& arguments, const std::vector<std::string>& steps,
                           const std::string& program = {}) {
    std::vector<std::string> words = helper({"console", program.empty() ? program_.back() : program});
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.push_back("--");
    words.insert(words.end(), steps.begin(), steps.end());
    std::string command = "stty rows 25 cols 80; exec";
    for (const std::string& word : words) command += " " + quoted(word);
    command += " > " + quoted((root_ / "console").string()) + " 2>&1";
    int keep[2];
    if (pipe(keep) != 0) return "";
    // The terminal's input stays open and silent: its end would type a key.
    auto silentInput = [&] {
      if (dup2(keep[0], 0) < 0) _exit(127);
      close(keep[1]);
    };
    pid_t child = startChild({"script", "-qec", command, "/dev/null"},
                             {.directory = work_, .output = "/dev/null", .prepare = silentInput});
    close(keep[0]);
    exitStatusWithin(child, 60);
    close(keep[1]);
    return readFile(root_ / "console");
  }

  // kelmpack.exe as the Windows build leaves it beside kelmbrix.exe.
  std::string kelmpackProgram() {
    fs::path built = fs::path(program_.back()).parent_path();
    fs::path kelmpack = fs::exists(built / "kelmpack" / "kelmpack.exe") ? built / "kelmpack" / "kelmpack.exe"
                                                                        : built / "kelmpack.exe";
    EXPECT_TRUE(fs::exists(kelmpack)) << kelmpack;
    return kelmpack.string();
  }

  // Another program that holds the file open, sharing what sharing names
  // (see the helper's "hold"), until it is released.
  struct Holder {
    pid_t process = -1;
    int release = -1;
  };
  Holder hold(const fs::path& file, const std::string& sharing) {
    fs::remove(root_ / "held");
    int release[2];
    if (pipe(release) != 0) return {};
    auto releasedThroughThePipe = [&] {
      if (dup2(release[0], 0) < 0) _exit(127);
      close(release[1]);
    };
    pid_t holder = startChild(helper({"hold", file.string(), sharing}),
                              {.output = root_ / "held", .prepare = releasedThroughThePipe});
    close(release[0]);
    for (int i = 0; i < 500 && readFile(root_ / "held").find("held") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(readFile(root_ / "held"), "held\n") << sharing;
    return {holder, release[1]};
  }
  static void release(const Holder& holder) {
    close(holder.release);
    waitpid(holder.process, nullptr, 0);
  }

  static std::string afterBanner(const std::string& output) {
    const std::string bannerEnd = "Site: http://www.zarvo.example/\r\n\r\n";
    size_t at = output.find(bannerEnd);
    return at == std::string::npos ? "<no banner> " + output : output.substr(at + bannerEnd.size());
  }

  std::string game(const std::string& name) {
    fs::path path = work_ / name;
    return fs::exists(fs::symlink_status(path)) ? readFile(path) : "<missing>";
  }

  std::vector<std::string> program_;
  std::vector<std::string> launcher_;
  ScratchDirectory scratch_{"kelmbrix-wine-"};
  fs::path root_ = scratch_.path();
  fs::path work_;
};

// Whatever stands beside an output file, the answer reaches only the entry
// the question names. Wine resolves names without regard to case and finds
// its own short names, so a new file whose name another entry answers to
// cannot be made: the run then ends with "Path/File access error", before
// the file asked about is deleted when a twin of another case stands beside it.
TEST_F(WineHostTest, AReplyReachesOnlyTheEntryItNames) {
  const std::string asked = "SETUP.CFG already exists. Overwrite file (Y/N)? y\r\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path& game, const fs::path& outside)> setup;
    std::string dialogue;  // what follows the banner, up to the error's address
    std::vector<std::pair<std::string, std::string>> after;
  };
  const Case cases[] = {
      {"a case twin beside it, which would keep the name taken: neither goes",
       [](const fs::path& g, const fs::path&) { writeFile(g / "SETUP.CFG", "old"), writeFile(g / "setup.cfg", "twin"); },
       asked + reportStart("Path/File access error"), {{"SETUP.CFG", "old"}, {"setup.cfg", "twin"}}},
      {"the only one of that name in another case",
       [](const fs::path& g, const fs::path&) { writeFile(g / "setup.cfg", "old"); },
       asked + "SETUP.CFG written.\r\n", {{"SETUP.CFG", "new"}, {"setup.cfg", "<missing>"}}},
      {"two of that name in other cases: neither is taken",
       [](const fs::path& g, const fs::path&) { writeFile(g / "setup.cfg", "one"), writeFile(g / "Setup.cfg", "two"); },
       reportStart("Path/File access error"), {{"setup.cfg", "one"}, {"Setup.cfg", "two"}}},
      {"a case twin that is a hard link to the archive",
       [](const fs::path& g, const fs::path&) { writeFile(g / "SETUP.CFG", "old"), fs::create_hard_link(g / "ZARVO.-0", g / "setup.cfg"); },
       asked + reportStart("Path/File access error"), {{"SETUP.CFG", "old"}}},
      {"a hard link to a file outside: replacing it leaves the other name as it was",
       [](const fs::path& g, const fs::path& o) { writeFile(o / "outside", "outside"), fs::create_hard_link(o / "outside", g / "SETUP.CFG"); },
       asked + "SETUP.CFG written.\r\n", {{"SETUP.CFG", "new"}, {"../outside", "outside"}}},
      {"an empty file with a hard link outside is not written in place",
       [](const fs::path& g, const fs::path& o) { writeFile(o / "outside", ""), fs::create_hard_link(o / "outside", g / "SETUP.CFG"); },
       reportStart("Path/File access error"), {{"../outside", ""}}},
      {"a symbolic link at the name is read-only",
       [](const fs::path& g, const fs::path& o) { writeFile(o / "outside", "outside"), fs::create_symlink(o / "outside", g / "SETUP.CFG"); },
       asked + reportStart("Path/File access error"), {{"../outside", "outside"}}},
      {"a dangling symbolic link at the name creates nothing",
       [](const fs::path& g, const fs::path& o) { fs::create_symlink(o / "made", g / "SETUP.CFG"); },
       reportStart("Path/File access error"), {{"../made", "<missing>"}}},
  };
  const std::string archive = text(entry("SETUP.CFG", bytesOf("new")));
  for (const Case& c : cases) {
    fs::remove_all(work_);
    fs::create_directory(work_);
    for (const char* name : {"outside", "made"}) fs::remove(root_ / name);
    writeFile(work_ / "ZARVO.-0", archive);
    c.setup(work_, root_);
    std::string output = run({"zarvo.-0"}, "y");
    EXPECT_EQ(output.substr(0, c.dialogue.size()), c.dialogue) << c.what << ": " << output;
    for (const auto& [name, content] : c.after) {
      fs::path path = name.rfind("../", 0) == 0 ? root_ / name.substr(3) : work_ / name;
      EXPECT_EQ(fs::exists(fs::symlink_status(path)) ? readFile(path) : "<missing>", content) << c.what << ": " << name;
    }
    EXPECT_EQ(game("ZARVO.-0"), archive) << c.what;
  }
  // Twins whose case differs in a letter beyond a to z answer alike as well.
  fs::remove_all(work_);
  fs::create_directory(work_);
  writeFile(work_ / "ZARVO.-0", text(entry("\x82T\x82.CFG", bytesOf("new"))));  // éTé.CFG
  writeFile(work_ / "\xC3\xA9T\xC3\xA9.CFG", "old");
  writeFile(work_ / "\xC3\x89T\xC3\xA9.CFG", "twin");
  std::string expected = "\x82T\x82.CFG already exists. Overwrite file (Y/N)? y\r\n" + reportStart("Path/File access error");
  std::string output = run({"zarvo.-0"}, "y");
  EXPECT_EQ(output.substr(0, expected.size()), expected) << output;
  EXPECT_EQ(game("\xC3\xA9T\xC3\xA9.CFG"), "old");
  EXPECT_EQ(game("\xC3\x89T\xC3\xA9.CFG"), "twin");
  EXPECT_EQ(namesIn(work_).size(), 3u);
}

TEST_F(WineHostTest, AShortNameNeverReachesTheEntryItShortens) {
  writeFile(work_ / "SETUP.CFG~", "backup");
  std::string shortName = runIn(work_, helper({"short", (work_ / "SETUP.CFG~").string()}), "", root_ / "short") == 0
                              ? readFile(root_ / "short")
                              : "";
  while (!shortName.empty() && (shortName.back() == '\n' || shortName.back() == '\r')) shortName.pop_back();
  ASSERT_FALSE(shortName.empty());
  ASSERT_NE(shortName, "SETUP.CFG~");
  writeFile(work_ / "ZARVO.-0", text(entry(shortName, bytesOf("new"))));
  std::string output = run({"zarvo.-0"}, "y");
  EXPECT_EQ(output.substr(0, reportStart("Path/File access error").size()), reportStart("Path/File access error")) << output;
  EXPECT_EQ(game("SETUP.CFG~"), "backup");
}

// Another program holds the file to be replaced, with each sharing mode.
// Whatever it shares, neither kelmbrix.exe nor kelmpack.exe extract
// --overwrite loses both files: once the other program has closed it, the new
// file is there when the run said it was written, else the old one. Shared
// deletion frees the name at once, so that the new file is written; without
// it kelmbrix stops with "Permission denied", the old file kept.
TEST_F(WineHostTest, ReplacingAFileAnotherProgramHoldsNeverLosesBoth) {
  const std::string asked = "SETUP.CFG already exists. Overwrite file (Y/N)? y\r\n";
  std::vector<std::string> extract = launcher_;
  extract.insert(extract.end(), {kelmpackProgram(), "extract", "--overwrite", "zarvo.-0"});
  for (bool byKelmpack : {false, true}) {
    for (const char* sharing : {"-", "r", "w", "d", "rw", "rd", "wd", "rwd"}) {
      SCOPED_TRACE(std::string(byKelmpack ? "kelmpack extract --overwrite, " : "kelmbrix, ") + "sharing " + sharing);
      fs::remove_all(work_);
      fs::create_directory(work_);
      writeFile(work_ / "SETUP.CFG", "old");
      writeFile(work_ / "ZARVO.-0", text(entry("SETUP.CFG", bytesOf("new"))));
      Holder holder = hold(work_ / "SETUP.CFG", sharing);
      std::string output;
      bool written = false;
      if (byKelmpack) {
        writeFile(root_ / "stdin", "");
        written = runChild(extract, {.directory = work_, .input = root_ / "stdin", .output = root_ / "stdout",
                                     .errorsToOutput = true}) == 0;
        output = readFile(root_ / "stdout");
      } else {
        output = run({"zarvo.-0"}, "y");
        written = output.find("SETUP.CFG written.") != std::string::npos;
      }
      release(holder);
      EXPECT_EQ(game("SETUP.CFG"), written ? "new" : "old") << output;
      EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"SETUP.CFG", "ZARVO.-0"}));
      if (std::string(sharing) == "rwd") {
        EXPECT_TRUE(written);
      }
      if (std::string(sharing) == "rwd" && !byKelmpack) {
        EXPECT_EQ(output, asked + "SETUP.CFG written.\r\n");
      }
      if (std::string(sharing) == "rw" && !byKelmpack) {
        EXPECT_EQ(output.substr(0, (asked + reportStart("Permission denied")).size()), asked + reportStart("Permission denied"));
      }
      // The file is in use, which kelmpack says as it says it for an opening.
      if (std::string(sharing) == "rw" && byKelmpack) {
        EXPECT_EQ(output, "kelmpack: SETUP.CFG: cannot be written: in use\r\n");
      }
    }
  }
}

// The Windows host sets a file aside for its replacement by moving it to a
// name of its own: the name is free at once, also while another program
// holds the file with shared deletion, and the file is deleted only once the
// replacement is made, else put back. Played by a probe on the host itself,
// since kelmbrix.exe meets no refused creation that wine can bring about.
TEST_F(WineHostTest, AFileSetAsideIsDeletedOrPutBackWhole) {
  ASSERT_TRUE(fs::exists(WINE_SET_ASIDE_PROBE)) << "the probe " << WINE_SET_ASIDE_PROBE << " was not built";
  const struct {
    const char* what;
    const char* sharing;  // another program's, or "" for none
    std::vector<std::string> steps;
    std::string lines;
    std::map<std::string, std::string> after;  // ".kelmbrix-" for the run's own name
  } cases[] = {
      {"the run ends before the new file is made", "", {"aside", "restore"}, "aside done\nrestored\n",
       {{"A.TXT", "old"}}},
      {"the same, held by another program", "rwd", {"aside", "restore"}, "aside done\nrestored\n",
       {{"A.TXT", "old"}}},
      {"the new file made", "", {"aside", "create", "discard"}, "aside done\ncreate done\ndiscard done\n",
       {{"A.TXT", "new"}}},
      {"the new file made while another program holds the old one", "rwd", {"aside", "create", "discard"},
       "aside done\ncreate done\ndiscard done\n", {{"A.TXT", "new"}}},
      {"the name taken meanwhile: the old file stays aside", "", {"aside", "take", "restore"},
       "aside done\ntaken\nrestored\n", {{"A.TXT", "taker"}, {".kelmbrix-", "old"}}},
      {"the old file cannot be deleted once the new one is made: the new one goes", "",
       {"aside", "create", "lock", "discard", "drop", "restore"},
       "aside done\ncreate done\nlocked\ndiscard access denied\ndrop done\nrestored\n", {{"A.TXT", "old"}}},
      {"the console window closes while it is aside", "", {"aside", "close"}, "aside done\n", {{"A.TXT", "old"}}},
      {"the console window closes once the new file is made: the new one goes", "", {"aside", "create", "close"},
       "aside done\ncreate done\n", {{"A.TXT", "old"}}},
      {"held without shared deletion: nothing moves", "rw", {"aside", "restore"},
       "aside sharing violation\nrestored\n", {{"A.TXT", "old"}}},
      {"the names that the process id and a count give taken in advance", "", {"squat", "aside", "create", "discard"},
       "squatted\naside done\ncreate done\ndiscard done\n", {{"A.TXT", "new"}, {".kelmbrix-", "taken"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work_);
    fs::create_directory(work_);
    writeFile(work_ / "A.TXT", "old");
    Holder holder;
    if (*c.sharing) holder = hold(work_ / "A.TXT", c.sharing);
    std::vector<std::string> words = launcher_;
    words.insert(words.end(), {WINE_SET_ASIDE_PROBE, "A.TXT"});
    words.insert(words.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(runIn(work_, words, "", root_ / "stdout"), 0);
    if (*c.sharing) release(holder);
    EXPECT_EQ(readFile(root_ / "stdout"), c.lines);
    std::map<std::string, std::string> after;
    for (const auto& item : fs::directory_iterator(work_)) {
      std::string name = item.path().filename().string();
      after[name.rfind(".kelmbrix-", 0) == 0 ? ".kelmbrix-" : name] = readFile(item.path());
      fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    EXPECT_EQ(after, c.after);
  }
}

// A stored name that Windows would route to a device ends the run before
// anything is opened; the archive's name is the user's, and may be a device.
TEST_F(WineHostTest, DrivesAndDeviceNames) {
  for (const char* device : {"NUL.X", "con .txt", "CONOUT$", "LPT\xFD.DAT"}) {
    writeFile(work_ / "ZARVO.-0", text(concat({entry("A.TXT", bytesOf("a")), entry(device, bytesOf("device")),
                                               entry("B.TXT", bytesOf("b"))})));
    std::string expected = "A.TXT written.\r\n" + reportStart("Bad file name");
    std::string output = run({"zarvo.-0"});
    EXPECT_EQ(output.substr(0, expected.size()), expected) << device << ": " << output;
    EXPECT_EQ(game("B.TXT"), "<missing>") << device;
    fs::remove(work_ / "A.TXT");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 1) << "only the archive is left";
  // COM0 and LPT0 are ordinary names on Windows.
  writeFile(work_ / "ZARVO.-0", text(concat({entry("COM0", bytesOf("0")), entry("lpt0.txt", bytesOf("0"))})));
  EXPECT_EQ(run({"zarvo.-0"}), "COM0 written.\r\nlpt0.txt written.\r\n");
  // A typed name is a device by the same rule, whatever file of that name
  // stands there (one that only a Linux program could make): the console
  // output cannot be opened without a console, and the null device is empty.
  const std::string archive = text(entry("A.TXT", bytesOf("a")));
  for (const char* device : {"CONOUT$", "NUL"}) writeFile(work_ / device, archive);
  EXPECT_EQ(run({"conout$"}).substr(0, reportStart("Path/File access error").size()), reportStart("Path/File access error"));
  EXPECT_EQ(run({"nul"}).rfind("Can't find NUL. ", 0), 0u);
  EXPECT_EQ(game("CONOUT$"), archive);
  EXPECT_EQ(game("NUL"), archive) << "the null device's deletion never reaches a file";
  EXPECT_EQ(game("A.TXT"), "<missing>");
  for (const char* missingDrive : {"Q:\\ZARVO.-0", "q:zarvo.-0"}) {
    std::string output = run({missingDrive});
    EXPECT_EQ(output.substr(0, reportStart("Device unavailable").size()), reportStart("Device unavailable")) << missingDrive;
  }
}

TEST_F(WineHostTest, FoldersBeyondCodePage437) {
  // A folder whose name code page 437 lacks, and the game in a folder below it.
  fs::path ivan = root_ / "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";
  fs::create_directories(ivan / "zarvo");
  writeFile(ivan / "ZARVO.-0", text(entry("A.TXT", bytesOf("a"))));
  EXPECT_EQ(run({"..\\zarvo.-0"}, "", ivan / "zarvo"), "A.TXT written.\r\n");
  EXPECT_EQ(readFile(ivan / "zarvo" / "A.TXT"), "a");
  EXPECT_EQ(run({"zarvo.-0"}, "", ivan), "A.TXT written.\r\n");
}

// Run as a user whose rights wine does not override as well as as root: a
// read-only file is never written, also when it is empty and no question comes.
TEST_F(WineHostTest, ReadOnlyFilesAreKept) {
  writeFile(work_ / "EMPTY.CFG", "");
  writeFile(work_ / "FULL.CFG", "old");
  for (const char* name : {"EMPTY.CFG", "FULL.CFG"}) {
    fs::permissions(work_ / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  writeFile(work_ / "ZARVO.-0", text(entry("EMPTY.CFG", bytesOf("new"))));
  EXPECT_EQ(run({"zarvo.-0"}).substr(0, reportStart("Path/File access error").size()), reportStart("Path/File access error"));
  writeFile(work_ / "ZARVO.-0", text(entry("FULL.CFG", bytesOf("new"))));
  std::string expected = "FULL.CFG already exists. Overwrite file (Y/N)? y\r\n" + reportStart("Path/File access error");
  EXPECT_EQ(run({"zarvo.-0"}, "y").substr(0, expected.size()), expected);
  EXPECT_EQ(game("EMPTY.CFG"), "");
  EXPECT_EQ(game("FULL.CFG"), "old");
}

// A folder whose entries the user may not change, for a user whose rights
// wine does not override: the old file cannot leave its name, which is the
// folder's refusal ("Path/File access error", as on Linux), not another
// program's ("Permission denied"), and it stays as it was. Root's rights
// override the folder's, so that the file is replaced.
TEST_F(WineHostTest, AFolderThatMayNotChangeKeepsTheFileAskedAbout) {
  bool overridden = geteuid() == 0;
  std::vector<std::string> extract = launcher_;
  extract.insert(extract.end(), {kelmpackProgram(), "extract", "--overwrite", "zarvo.-0"});
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  for (bool byKelmpack : {false, true}) {
    SCOPED_TRACE(byKelmpack ? "kelmpack extract --overwrite" : "kelmbrix");
    writeFile(work_ / "SETUP.CFG", "old");
    writeFile(work_ / "ZARVO.-0", text(entry("SETUP.CFG", bytesOf("new"))));
    fs::permissions(work_, fs::perms::owner_read | fs::perms::owner_exec);
    std::string output;
    if (byKelmpack) {
      writeFile(root_ / "stdin", "");
      runChild(extract, {.directory = work_, .input = root_ / "stdin", .output = root_ / "stdout", .errorsToOutput = true});
      output = readFile(root_ / "stdout");
    } else {
      output = run({"zarvo.-0"}, "y");
    }
    fs::permissions(work_, open);
    EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"SETUP.CFG", "ZARVO.-0"}));
    EXPECT_EQ(game("SETUP.CFG"), overridden ? "new" : "old") << output;
    if (overridden) continue;
    std::string expected =
        byKelmpack ? "kelmpack: zarvo.-0: the entry at 0 (\"SETUP.CFG\"): kelmbrix stops with run-time error 75 "
                     "(Path/File access error)\r\n"
                   : "SETUP.CFG already exists. Overwrite file (Y/N)? y\r\n" + reportStart("Path/File access error");
    EXPECT_EQ(output.substr(0, expected.size()), expected);
  }
}

TEST_F(WineHostTest, AMissingStandardHandleIsTheNullDevice) {
  writeFile(work_ / "A.TXT", "old");
  writeFile(work_ / "ZARVO.-0", text(concat({entry("A.TXT", bytesOf("new")), entry("B.TXT", bytesOf("b"))})));
  // Without standard input, the question finds the input at its end.
  EXPECT_EQ(runIn(work_, helper({"without", "in", program_.back(), "zarvo.-0"}), "y", root_ / "stdout"), 0);
  EXPECT_EQ(afterBanner(readFile(root_ / "stdout")), "A.TXT already exists. Overwrite file (Y/N)? ");
  EXPECT_EQ(game("A.TXT"), "old");
  EXPECT_EQ(game("B.TXT"), "<missing>");
  // Without standard output, the messages go nowhere and the run goes on.
  EXPECT_EQ(runIn(work_, helper({"without", "out", program_.back(), "zarvo.-0"}), "y", root_ / "stdout"), 0);
  EXPECT_EQ(game("A.TXT"), "new");
  EXPECT_EQ(game("B.TXT"), "b");
  EXPECT_EQ(game("ZARVO.-0"), text(concat({entry("A.TXT", bytesOf("new")), entry("B.TXT", bytesOf("b"))})));
}

// The console as Windows starts it, with processed, line and echo input: the
// run takes the input mode over, so that Ctrl-C arrives as the key 3 and
// answers the question, and gives the mode back at its end. (Wine's console
// turns a typed Ctrl-C into a break while processed input is on.)
TEST_F(WineHostTest, TheRunTakesTheConsoleInputModeOverAndGivesItBack) {
  writeFile(work_ / "A.TXT", "old");
  writeFile(work_ / "ZARVO.-0", text(entry("A.TXT", bytesOf("new"))));
  std::string lines = runInConsole({"zarvo.-0"}, {"mode", "wait", "Overwrite", "mode", "key", "43", "2e", "3", "8",
                                                   "wait", "written.", "end", "mode"});
  EXPECT_EQ(lines, "mode 1f7\nseen Overwrite\nmode 1f0\ntyped\nseen written.\nended\nmode 1f7\n");
  EXPECT_EQ(game("A.TXT"), "new");
}

// The console given back at the run's end turns a typed Ctrl-C into a break
// again; one in the moment before the process ends must not end it instead.
TEST_F(WineHostTest, ACtrlCAfterTheConsoleIsGivenBackDoesNotEndTheRun) {
  ASSERT_TRUE(fs::exists(WINE_HOST_PROBE)) << "the Windows host probe " << WINE_HOST_PROBE << " was not built";
  std::string lines = runInConsole({}, {"end", "screen"}, WINE_HOST_PROBE);
  EXPECT_NE(lines.find("given back\nsurvived\n"), std::string::npos) << lines;
}

// kelmpack.exe's new archive, while it is written, is a temporary file open
// beside the old one; a Ctrl-C or closing the console window then removes it
// and leaves the old archive. (The probes close the console as Windows does,
// by a thread at the system's control routine: wine's console on a terminal
// sends no such event when the terminal goes.)
// The outcome is decided by the rename: one that comes after it, or while it
// runs, finds the new archive in place and leaves the run its own status.
TEST_F(WineHostTest, ACtrlCDuringKelmpacksReplacementRemovesTheTemporaryFile) {
  ASSERT_TRUE(fs::exists(WINE_REPLACEMENT_PROBE)) << "the probe " << WINE_REPLACEMENT_PROBE << " was not built";
  writeFile(work_ / "ZARVO.-0", "old");
  std::vector<std::string> words = launcher_;
  words.insert(words.end(), {WINE_REPLACEMENT_PROBE, "ZARVO.-0"});
  EXPECT_EQ(runIn(work_, words, "", root_ / "stdout"), 3);  // the exit status of an ending SIGINT
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0"}));
  EXPECT_EQ(game("ZARVO.-0"), "old");
  // Closing the console window removes it as well.
  words.push_back("close");
  runIn(work_, words, "", root_ / "stdout");
  EXPECT_EQ(readFile(root_ / "stdout"), "") << "the closed console did not end it";
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0"}));
  EXPECT_EQ(game("ZARVO.-0"), "old");
  // Once the new archive is in place, a Ctrl-C no longer reports an interruption.
  words.back() = "committed";
  EXPECT_EQ(runIn(work_, words, "", root_ / "stdout"), 0);
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0"}));
  EXPECT_EQ(game("ZARVO.-0"), "new");
}

// Alt pressed and let go, as Alt-Tab away from the window leaves it.
const std::vector<std::string> AltAlone = {"key", "12", "38", "0", "2"};

// In a console, CON is the console, as CONIN$ and CONOUT$ are: it opens
// for writing, which reads as an empty file (and its deletion then finds no
// file, an error that ends the run with the closing prompt).
TEST_F(WineHostTest, TheConsoleTypedAsTheArchiveIsTheConsole) {
  writeFile(work_ / "CON", text(entry("A.TXT", bytesOf("a"))));
  for (const auto& [typed, shown] : {std::pair{"con", "CON"}, std::pair{"conin$", "CONIN$"}}) {
    std::string lines = runInConsole({typed}, {"wait", "Hit any key", "screen", "key", "20", "39", "20", "0", "end"});
    EXPECT_NE(lines.find(std::string("Can't find ") + shown + ". Make sure"), std::string::npos) << lines;
  }
  EXPECT_EQ(game("A.TXT"), "<missing>");
}

TEST_F(WineHostTest, Ctrl2IsAKey) {
  writeFile(work_ / "A.TXT", "old");
  writeFile(work_ / "ZARVO.-0", text(entry("A.TXT", bytesOf("new"))));
  std::vector<std::string> steps = {"wait", "Overwrite", "key", "32", "3", "0", "8", "wait", "written.", "screen"};
  std::string lines = runInConsole({"zarvo.-0"}, steps);
  // Its answer is echoed as the zero byte's blank and the glyph of 3.
  EXPECT_NE(lines.find("A.TXT already exists. Overwrite file (Y/N)?  \xE2\x99\xA5\nA.TXT written."), std::string::npos)
      << lines;
  EXPECT_EQ(game("A.TXT"), "new");
}

// kelmpack.exe, built beside kelmbrix.exe, writes a console characters, not
// the bytes of their UTF-8 in the console's code page.
TEST_F(WineHostTest, KelmpackWritesCharactersToTheConsole) {
  writeFile(work_ / "ZARVO.-0", text(entry("\xE1" "ETA\xB0.TXT", bytesOf("b"))));
  std::string lines = runInConsole({"list", "zarvo.-0"}, {"end", "screen"}, kelmpackProgram());
  EXPECT_NE(lines.find("\xC3\x9F" "ETA\xE2\x96\x91.TXT"), std::string::npos) << lines;  // ßETA░.TXT
}

TEST_F(WineHostTest, AModifierAloneNeverEndsTheClosingPrompt) {
  // An entry without a name ends the run with an error, and so with the closing prompt.
  writeFile(work_ / "ZARVO.-0", text(entryHeader(HeaderFields{"", 0, 0})));
  std::vector<std::string> steps = {"wait", "Hit any key", "pause", "300"};
  steps.insert(steps.end(), AltAlone.begin(), AltAlone.end());
  for (const char* step : {"pause", "300", "alive", "key", "58", "2d", "78", "0", "end"}) steps.push_back(step);
  EXPECT_EQ(runInConsole({"zarvo.-0"}, steps), "seen Hit any key\npaused\ntyped\npaused\nrunning\ntyped\nended\n");
}

}  // namespace

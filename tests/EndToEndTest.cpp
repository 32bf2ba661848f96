// Runs the built program in scratch directories, with standard input and
// output redirected to files, and compares what it wrote byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "support/ArchiveWriter.h"
#include "support/ScratchFiles.h"
#include "support/ProgramUnderTest.h"
#include "support/WriteWatch.h"

namespace fs = std::filesystem;

namespace {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string output;
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = root_ / "game";
    fs::create_directory(work_);
  }

  // Runs the program in the game directory with the given arguments and input.
  ProcessResult run(const std::vector<std::string>& arguments, const std::string& input = "") {
    writeFile(root_ / "stdin", input);
    std::vector<std::string> command = programCommand(KELMBRIX_BINARY);
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessResult result;
    result.status = runChild(command, {.directory = work_, .input = root_ / "stdin", .output = root_ / "stdout"});
    result.output = readFile(root_ / "stdout");
    return result;
  }

  // Runs the program with its keys through a pipe: once its output reads
  // `question`, change runs (another program at work while the question
  // waits), then the keys are typed and the input ends.
  ProcessResult runChangingAtQuestion(const std::string& question, const std::function<void()>& change,
                                      const std::string& keys) {
    int input[2];
    if (pipe(input) != 0) return ProcessResult{};
    std::vector<std::string> command = programCommand(KELMBRIX_BINARY);
    command.push_back("zarvo.-0");
    auto keysFromThePipe = [&] {
      if (dup2(input[0], 0) < 0) _exit(127);
      close(input[1]);
    };
    pid_t child = startChild(command, {.directory = work_, .output = root_ / "stdout", .prepare = keysFromThePipe});
    close(input[0]);
    for (int wait = 0; wait < 3000 && readFile(root_ / "stdout") != question; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (readFile(root_ / "stdout") == question) change();
    bool typed = write(input[1], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    close(input[1]);
    int status = exitStatusOf(child);
    ProcessResult result;
    result.status = typed ? status : -1;
    result.output = readFile(root_ / "stdout");
    return result;
  }

  std::string game(const std::string& name) { return readFile(work_ / name); }
  bool exists(const std::string& name) { return fs::exists(fs::symlink_status(work_ / name)); }
  void put(const std::string& name, const std::string& bytes) { writeFile(work_ / name, bytes); }

  ScratchDirectory scratch_{"kelmbrix-e2e-"};
  fs::path root_ = scratch_.path();
  fs::path work_;
};

TEST_F(EndToEndTest, WorkedExampleByteForByte) {
  Bytes data = patternData(300, 7);
  HeaderFields fields{"A.TXT", -1, 300};
  fields.filler = 0x5A;
  put("ZARVO.-0", text(concat({entryHeader(fields), data, entry("B.BIN", patternData(20001, 8))})));
  ProcessResult result = run({"zarvo.-0"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, RedirectedBanner + "A.TXT written.\r\nB.BIN written.\r\n");
  EXPECT_EQ(game("A.TXT"), text(data));
  EXPECT_EQ(game("B.BIN"), text(patternData(20001, 8)));
}

TEST_F(EndToEndTest, CopyStepSizes) {
  const size_t sizes[] = {0, 1, 9999, 10000, 10001, 19999, 20000, 20001, 123457};
  std::vector<Bytes> parts;
  for (size_t i = 0; i < std::size(sizes); ++i) parts.push_back(entry("F" + std::to_string(i), patternData(sizes[i], static_cast<uint8_t>(i))));
  Bytes archive;
  for (const Bytes& part : parts) archive.insert(archive.end(), part.begin(), part.end());
  put("ZARVO.-0", text(archive));
  ProcessResult result = run({"ZARVO.-0"});
  EXPECT_EQ(result.status, 0);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_EQ(game("F" + std::to_string(i)), text(patternData(sizes[i], static_cast<uint8_t>(i)))) << sizes[i];
  }
}

TEST_F(EndToEndTest, UsageAndMissingArchive) {
  ProcessResult usage = run({});
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.output, RedirectedBanner + "Usage: kelmbrix [file to extract]\r\nExample: kelmbrix zarvo.-0\r\n");

  // Arguments are joined by blanks here; on Windows the raw command line,
  // quotes and all, is the tail.
  if (programCommand(KELMBRIX_BINARY).size() == 1) {
    ProcessResult blanks = run({"", " "});
    EXPECT_EQ(blanks.output, usage.output);
  }

  ProcessResult missing = run({"zarvo.-0"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.output, RedirectedBanner + "Can't find ZARVO.-0. Make sure you've put this\r\n"
                                     "program in your Tarnwick Zarvo directory.\r\n");
  EXPECT_TRUE(namesIn(work_).empty());

  put("ZARVO.-0", "");
  EXPECT_EQ(run({"zarvo.-0"}).output, missing.output);
  EXPECT_TRUE(namesIn(work_).empty());
}

TEST_F(EndToEndTest, ArchiveFoundWhateverItsCase) {
  for (const char* onDisk : {"zarvo.-0", "Zarvo.-0"}) {
    put(onDisk, text(entry("A.TXT", bytesOf("a"))));
    ProcessResult result = run({"ZARVO.-0"});
    EXPECT_EQ(result.output, RedirectedBanner + "A.TXT written.\r\n") << onDisk;
    fs::remove(work_ / onDisk);
    fs::remove(work_ / "A.TXT");
  }
}

TEST_F(EndToEndTest, TruncatedHeaderAndData) {
  Bytes good = entry("GOOD.TXT", bytesOf("good"));
  Bytes cutData = concat({entryHeader(HeaderFields{"CUT.BIN", -1, 30000}), patternData(12000, 3)});
  put("ZARVO.-0", text(concat({good, cutData})));
  ProcessResult result = run({"zarvo.-0"});
  EXPECT_EQ(result.output, RedirectedBanner + "GOOD.TXT written.\r\nCUT.BIN written.\r\n");
  Bytes expected = patternData(12000, 3);
  expected.resize(30000, 0);
  EXPECT_EQ(game("CUT.BIN"), text(expected));

  Bytes header = entryHeader(HeaderFields{"LATE.TXT", -1, 0});
  put("ZARVO.-0", text(concat({good, Bytes(header.begin(), header.begin() + 3)})));
  fs::remove(work_ / "GOOD.TXT");
  result = run({"zarvo.-0"});
  EXPECT_EQ(result.output, RedirectedBanner + "GOOD.TXT written.\r\nZARVO.-0 has the wrong file format.\r\n");
}

TEST_F(EndToEndTest, ZerosPastTheArchivesEndAreAHole) {
  // 22 bytes that claim the largest size an entry can have.
  put("ZARVO.-0", text(entryHeader(HeaderFields{"HUGE.BIN", -1, 2147483647})));
  ProcessResult result = run({"zarvo.-0"});
  EXPECT_EQ(result.output, RedirectedBanner + "HUGE.BIN written.\r\n");
  EXPECT_EQ(fs::file_size(work_ / "HUGE.BIN"), 2147483647u);
  struct stat info {};
  ASSERT_EQ(stat((work_ / "HUGE.BIN").c_str(), &info), 0);
  EXPECT_LT(info.st_blocks * 512, 1 << 20) << "the zeros take room on the disk";
}

TEST_F(EndToEndTest, ACurrentDirectoryBeyondThePathLimitIsABadFileName) {
  // Deeper than PATH_MAX, so it is made and entered one step at a time.
  const std::string step(200, 'd');
  std::vector<std::string> command = programCommand(KELMBRIX_BINARY);
  command.push_back("zarvo.-0");
  auto goDeep = [&] {
    for (int i = 0; i < 25; ++i) {
      if (mkdir(step.c_str(), 0755) != 0 || chdir(step.c_str()) != 0) _exit(126);
    }
  };
  int exitStatus = runChild(command, {.directory = work_, .output = root_ / "stdout", .prepare = goDeep});
  ASSERT_NE(exitStatus, -1);
  EXPECT_EQ(exitStatus, 0);
  std::string expected = RedirectedBanner + reportStart("Bad file name");
  EXPECT_EQ(readFile(root_ / "stdout").substr(0, expected.size()), expected);
  // Removed one step at a time as well: nothing was created on the way.
  int status = 0;
  pid_t child = fork();
  if (child == 0) {
    if (chdir(work_.c_str()) != 0) _exit(1);
    for (int i = 0; i < 25; ++i) {
      if (chdir(step.c_str()) != 0) _exit(1);
    }
    for (int i = 0; i < 25; ++i) {
      if (chdir("..") != 0 || rmdir(step.c_str()) != 0) _exit(1);
    }
    _exit(0);
  }
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(EndToEndTest, PaddingAndSeparatorsAtTheEndOfNames) {
  // Stored names padded with blanks, or ending in a dot, name the file without them.
  HeaderFields padded{"ABC         ", 12, 1};
  HeaderFields dotted{"README.", -1, 1};
  HeaderFields spaced{"A   .B  ", 8, 1};
  put("ZARVO.-0", text(concat({entryHeader(padded), bytesOf("1"), entryHeader(dotted), bytesOf("2"),
                               entryHeader(spaced), bytesOf("3")})));
  ProcessResult result = run({"zarvo.-0"});
  EXPECT_EQ(result.output, RedirectedBanner + "ABC          written.\r\nREADME. written.\r\nA   .B   written.\r\n");
  fs::remove(work_ / "ZARVO.-0");
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"A.B", "ABC", "README"}));

  // A name that ends in a separator names no file: nothing is opened or left behind.
  for (const char* argument : {"new/", "zarvo.-0/", "zarvo.-0\\"}) {
    put("ZARVO.-0", text(entry("X.TXT", bytesOf("x"))));
    result = run({argument});
    EXPECT_EQ(result.output.substr(0, RedirectedBanner.size() + 15), RedirectedBanner + reportStart("Bad file name").substr(0, 15))
        << argument;
    EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"A.B", "ABC", "README", "ZARVO.-0"})) << argument;
  }
}

TEST_F(EndToEndTest, NamesWithDriveOrDirectoryLandInTheCurrentDirectory) {
  put("ZARVO.-0", text(concat({entry("C:\\AUTOEXEC", bytesOf("1")), entry("..\\..\\UP.TXT", bytesOf("2")),
                               entry("/ETC/X.CFG", bytesOf("3")), entry("D:SUB/Y.DAT", bytesOf("4"))})));
  ProcessResult result = run({"zarvo.-0"});
  EXPECT_EQ(result.output, RedirectedBanner + "AUTOEXEC written.\r\nUP.TXT written.\r\nX.CFG written.\r\nY.DAT written.\r\n");
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"AUTOEXEC", "UP.TXT", "X.CFG", "Y.DAT", "ZARVO.-0"}));
  EXPECT_EQ(namesIn(root_), (std::vector<std::string>{"game", "stdin", "stdout"}));
}

TEST_F(EndToEndTest, OverwriteAnswers) {
  struct Case {
    const char* what;
    std::string key;
    std::string echo;
    bool replaced;
  };
  const Case cases[] = {
      {"n", "n", "n", false}, {"N", "N", "N", false},        {"y", "y", "y", true},
      {"Enter", "\r", "\r\n", true}, {"Escape", "\x1b", "\x1b", true}, {"line feed", "\n", "\r\n", true},
  };
  for (const Case& c : cases) {
    put("A.TXT", "old content");
    put("ZARVO.-0", text(concat({entry("A.TXT", bytesOf("new")), entry("B.TXT", bytesOf("b"))})));
    ProcessResult result = run({"zarvo.-0"}, c.key);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? " + c.echo + "\r\n" +
                                 (c.replaced ? "A.TXT written.\r\n" : "") + "B.TXT written.\r\n")
        << c.what;
    EXPECT_EQ(game("A.TXT"), c.replaced ? "new" : "old content") << c.what;
    fs::remove(work_ / "B.TXT");
  }
}

// Whatever stands beside an output file, the question's answer reaches only
// the file the question names, and a new file is created under the stored name.
TEST_F(EndToEndTest, AReplyReachesOnlyTheFileItNames) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& game, const fs::path& outside)> setup;
    std::string answers;
    std::string dialogue;  // what follows the banner
    std::vector<std::pair<std::string, std::string>> after;  // name (in game, or ../ for outside) and content
    bool posixOnly;  // case twins, links and FIFOs that another build's host cannot show
  };
  const std::string asked = "SETUP.CFG already exists. Overwrite file (Y/N)? y\r\n";
  const Case cases[] = {
      {"an editor's backup beside it",
       [](const fs::path& g, const fs::path&) { writeFile(g / "SETUP.CFG", "old"), writeFile(g / "SETUP.CFG~", "backup"); },
       "y", asked + "SETUP.CFG written.\r\n", {{"SETUP.CFG", "new"}, {"SETUP.CFG~", "backup"}}, false},
      {"long names whose DOS form is the stored name",
       [](const fs::path& g, const fs::path&) { writeFile(g / "setup.cfgold", "one"), writeFile(g / "setup.cfgnew", "two"); },
       "", "SETUP.CFG written.\r\n", {{"SETUP.CFG", "new"}, {"setup.cfgold", "one"}, {"setup.cfgnew", "two"}}, false},
      {"a case twin beside it",
       [](const fs::path& g, const fs::path&) { writeFile(g / "SETUP.CFG", "old"), writeFile(g / "setup.cfg", "twin"); },
       "y", asked + "SETUP.CFG written.\r\n", {{"SETUP.CFG", "new"}, {"setup.cfg", "twin"}}, true},
      {"the only file of that name in another case",
       [](const fs::path& g, const fs::path&) { writeFile(g / "setup.cfg", "old"); },
       "y", asked + "SETUP.CFG written.\r\n", {{"SETUP.CFG", "new"}, {"setup.cfg", "<missing>"}}, true},
      {"two files of that name in other cases: neither is taken",
       [](const fs::path& g, const fs::path&) { writeFile(g / "setup.cfg", "one"), writeFile(g / "Setup.cfg", "two"); },
       "", "SETUP.CFG written.\r\n", {{"SETUP.CFG", "new"}, {"setup.cfg", "one"}, {"Setup.cfg", "two"}}, true},
      {"a twin that is a hard link to the archive",
       [](const fs::path& g, const fs::path&) { writeFile(g / "SETUP.CFG", "old"), fs::create_hard_link(g / "ZARVO.-0", g / "setup.cfg"); },
       "y", asked + "SETUP.CFG written.\r\n", {{"SETUP.CFG", "new"}}, true},
      {"a twin that is a FIFO",
       [](const fs::path& g, const fs::path&) { writeFile(g / "SETUP.CFG", "old"), mkfifo((g / "setup.cfg").c_str(), 0666); },
       "y", asked + "SETUP.CFG written.\r\n", {{"SETUP.CFG", "new"}}, true},
      {"a hard link to a file outside: replacing it leaves the other name as it was",
       [](const fs::path& g, const fs::path& o) { writeFile(o / "outside", "outside"), fs::create_hard_link(o / "outside", g / "SETUP.CFG"); },
       "y", asked + "SETUP.CFG written.\r\n", {{"SETUP.CFG", "new"}, {"../outside", "outside"}}, true},
      {"an empty file with a hard link outside is not written in place",
       [](const fs::path& g, const fs::path& o) { writeFile(o / "outside", ""), fs::create_hard_link(o / "outside", g / "SETUP.CFG"); },
       "", "\r\nPath/File access error", {{"../outside", ""}}, true},
      {"a symbolic link at the name is never written through",
       [](const fs::path& g, const fs::path& o) { writeFile(o / "outside", "outside"), fs::create_symlink(o / "outside", g / "SETUP.CFG"); },
       "y", asked + "\r\nPath/File access error", {{"../outside", "outside"}}, true},
      {"a dangling symbolic link at the name creates nothing",
       [](const fs::path& g, const fs::path& o) { fs::create_symlink(o / "made", g / "SETUP.CFG"); },
       "", "\r\nPath/File access error", {{"../made", "<missing>"}}, true},
  };
  bool otherBuild = programCommand(KELMBRIX_BINARY).size() > 1;
  for (const Case& c : cases) {
    if (c.posixOnly && otherBuild) continue;
    fs::remove_all(work_);
    fs::create_directory(work_);
    for (const char* name : {"outside", "made"}) fs::remove(root_ / name);
    std::string archive = text(entry("SETUP.CFG", bytesOf("new")));
    put("ZARVO.-0", archive);
    c.setup(work_, root_);
    ProcessResult result = run({"zarvo.-0"}, c.answers);
    EXPECT_EQ(result.status, 0) << c.what;
    std::string expected = RedirectedBanner + c.dialogue;
    EXPECT_EQ(result.output.substr(0, expected.size()), expected) << c.what << ": " << result.output;
    for (const auto& [name, content] : c.after) {
      fs::path path = name.rfind("../", 0) == 0 ? root_ / name.substr(3) : work_ / name;
      EXPECT_EQ(fs::exists(fs::symlink_status(path)) ? readFile(path) : "<missing>", content) << c.what << ": " << name;
    }
    EXPECT_EQ(game("ZARVO.-0"), archive) << c.what;
  }
}

// Watched from outside, only the files written are ever closed after writing:
// never the archive, a declined file, an existing empty file that gets no
// bytes, or an empty file with another hard link, refused at its first write.
TEST_F(EndToEndTest, NothingTheRunDoesNotWriteIsOpenedForWriting) {
  put("A.TXT", "old");
  put("B.TXT", "");
  put("D.TXT", "");
  put("E.TXT", "");
  fs::create_hard_link(work_ / "E.TXT", root_ / "E.LINK");
  put("KEEP.ME", "kept");
  put("ZARVO.-0", text(concat({entry("A.TXT", bytesOf("new")), entry("B.TXT", bytesOf("b")), entry("C.TXT", bytesOf("c")),
                               entry("D.TXT", {}), entry("E.TXT", bytesOf("e"))})));
  WriteWatch watch({work_});
  ASSERT_TRUE(watch.ok());
  ProcessResult result = run({"zarvo.-0"}, "n");
  std::string expected = RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? n\r\nB.TXT written.\r\nC.TXT written.\r\n" +
                         "D.TXT written.\r\n" + reportStart("Path/File access error");
  EXPECT_EQ(result.output.substr(0, expected.size()), expected);
  EXPECT_EQ(watch.writtenNames(), (std::set<std::string>{"B.TXT", "C.TXT"}));
}

// Another program changes the directory while the question waits. When it
// puts another entry in place of the file asked about, the answer deletes
// nothing and ends the run as when the file is gone, also where the file
// asked about could not have been deleted. When it removes the file, the next
// entry of that name finds the case twin that is left, as a new run would,
// instead of being written beside it.
TEST_F(EndToEndTest, AChangeWhileTheQuestionWaitsIsSeen) {
  struct Case {
    std::string what;
    std::function<void()> setUp;
    std::function<void()> change;
    std::string keys;
    std::string after;  // what follows the first question
    std::map<std::string, std::string> files;
  };
  const std::string notFound = "y\r\n" + reportStart("File not found");
  const std::vector<Case> cases = {
      {"a newer file renamed over it", [&] { put("NEWER", "newer"); },
       [&] { fs::rename(work_ / "NEWER", work_ / "A.TXT"); }, "y", notFound, {{"A.TXT", "newer"}}},
      {"a newer file renamed over a read-only one",
       [&] {
         put("NEWER", "newer");
         fs::permissions(work_ / "A.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       [&] { fs::rename(work_ / "NEWER", work_ / "A.TXT"); }, "y", notFound, {{"A.TXT", "newer"}}},
      {"a symbolic link to another file renamed over it", [&] { put("OTHER", "other"); },
       [&] {
         fs::create_symlink("OTHER", work_ / "LINK");
         fs::rename(work_ / "LINK", work_ / "A.TXT");
       },
       "y", notFound, {{"A.TXT", "other"}, {"OTHER", "other"}}},
      {"removed, beside a case twin", [&] { put("a.txt", "twin"); }, [&] { fs::remove(work_ / "A.TXT"); }, "nn",
       "n\r\nA.TXT already exists. Overwrite file (Y/N)? n\r\n", {{"a.txt", "twin"}, {"A.TXT", "<missing>"}}},
  };
  const std::string question = RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? ";
  for (const Case& c : cases) {
    fs::remove_all(work_);
    fs::create_directory(work_);
    put("A.TXT", "asked about");
    put("ZARVO.-0", text(concat({entry("A.TXT", bytesOf("new")), entry("A.TXT", bytesOf("again"))})));
    c.setUp();
    ProcessResult result = runChangingAtQuestion(question, c.change, c.keys);
    EXPECT_EQ(result.status, 0) << c.what;
    std::string expected = question + c.after;
    EXPECT_EQ(result.output.substr(0, expected.size()), expected) << c.what;
    for (const auto& [name, content] : c.files) EXPECT_EQ(exists(name) ? game(name) : "<missing>", content) << c.what;
  }
}

TEST_F(EndToEndTest, InputRunningOutAtTheQuestion) {
  put("A.TXT", "old");
  put("ZARVO.-0", text(concat({entry("A.TXT", bytesOf("new")), entry("B.TXT", bytesOf("b"))})));
  ProcessResult result = run({"zarvo.-0"}, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? ");
  EXPECT_EQ(game("A.TXT"), "old");
  EXPECT_FALSE(exists("B.TXT"));
}

TEST_F(EndToEndTest, TheArchiveNeverReplacesItself) {
  std::string archive = text(concat({entry("ZARVO.-0", bytesOf("evil")), entry("B.TXT", bytesOf("b"))}));
  put("zarvo.-0", archive);
  ProcessResult declined = run({"zarvo.-0"}, "n");
  EXPECT_EQ(declined.output, RedirectedBanner + "ZARVO.-0 already exists. Overwrite file (Y/N)? n\r\nB.TXT written.\r\n");

  ProcessResult accepted = run({"zarvo.-0"}, "y");
  EXPECT_EQ(accepted.status, 0);
  std::string asked = RedirectedBanner + "ZARVO.-0 already exists. Overwrite file (Y/N)? y\r\n";
  EXPECT_EQ(accepted.output.substr(0, asked.size()), asked);
  EXPECT_EQ(accepted.output.substr(asked.size()).rfind(reportStart("File already open"), 0), 0u) << accepted.output;
  EXPECT_EQ(game("zarvo.-0"), archive);
}

TEST_F(EndToEndTest, TheArchiveNamedThroughALinkIsNotReplacedEither) {
  std::string archive = text(concat({entry("ZARVO.-0", bytesOf("evil"))}));
  put("ZARVO.-0", archive);
  fs::create_symlink("ZARVO.-0", work_ / "LINK.-0");
  ProcessResult result = run({"link.-0"}, "y");
  EXPECT_NE(result.output.find(reportStart("File already open")), std::string::npos) << result.output;
  EXPECT_EQ(game("ZARVO.-0"), archive);
  EXPECT_TRUE(fs::is_symlink(work_ / "LINK.-0"));
}

TEST_F(EndToEndTest, ErrorReportEndsTheRunWithStatusZero) {
  put("ZARVO.-0", text(concat({entry("A.TXT", bytesOf("a")), entryHeader(HeaderFields{"", 0, 0})})));
  ProcessResult result = run({"zarvo.-0"});
  EXPECT_EQ(result.status, 0);
  std::string expected = RedirectedBanner + "A.TXT written.\r\n" + reportStart("Bad file name or number");
  ASSERT_EQ(result.output.substr(0, expected.size()), expected);
  std::string address = result.output.substr(expected.size());
  ASSERT_EQ(address.size(), 11u);
  EXPECT_EQ(address[4], ':');
  EXPECT_EQ(address.substr(9), "\r\n");
  EXPECT_EQ(run({"zarvo.-0"}, "y").output, result.output.substr(0, RedirectedBanner.size()) +
                                              "A.TXT already exists. Overwrite file (Y/N)? y\r\n" +
                                              result.output.substr(RedirectedBanner.size()));
}

}  // namespace

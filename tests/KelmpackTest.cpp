// Runs the built kelmpack, and kelmbrix beside it, in scratch directories:
// what list and check predict is what kelmbrix does; what create and replace
// write is what kelmbrix gives back; extract writes what kelmbrix would, and
// nothing else. KELMPACK_COMMAND runs another build of kelmpack instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <fstream>
#include <functional>

#include "format/EntryFormat.h"
#include "format/Cp437.h"
#include "runtime/Run.h"
#include "support/ArchiveWriter.h"
#include "support/DamagedArchives.h"
#include "support/ProgramUnderTest.h"
#include "support/ScratchFiles.h"
#include "support/Sanitizer.h"
#include "support/Signals.h"
#include "support/WriteWatch.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct ProcessRun {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Another build's line ends, such as a Windows build's, read as "\n".
std::string lines(std::string output) {
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
  return output;
}

bool otherBuild() { return programCommand(KELMPACK_BINARY, "KELMPACK_COMMAND").size() > 1; }

// Whether the kelmpack under test is kelmpack.exe (under wine).
bool isWindowsBuild() {
  std::string program = programCommand(KELMPACK_BINARY, "KELMPACK_COMMAND").back();
  return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

// A folder as kelmpack names it: kelmpack.exe under wine sees the root of
// the Unix tree as drive Z.
std::string folderAsReported(const fs::path& folder) {
  std::string path = fs::canonical(folder).string();
  if (!isWindowsBuild()) return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// The files of a directory by name, with their contents.
std::map<std::string, std::string> filesIn(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(directory)) files[item.path().filename().string()] = readFile(item.path());
  return files;
}

class KelmpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = root_ / "scratch";
    work_ = root_ / "work";
    fs::create_directories(scratch_);
    fs::create_directories(work_);
  }

  // Runs a command in directory with input on standard input; a file size
  // limit in bytes when fileSizeLimit is not 0.
  ProcessRun run(std::vector<std::string> command, const fs::path& directory, const std::string& input = "",
          rlim_t fileSizeLimit = 0) {
    writeFile(scratch_ / "stdin", input);
    auto userAndLimits = [&] {
      if (asNobody_ && !becomeNobody()) _exit(127);
      if (fileSizeLimit != 0) {
        rlimit limit{fileSizeLimit, fileSizeLimit};
        signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      }
      if (memoryLimit_ != 0) {
        rlimit limit{memoryLimit_, memoryLimit_};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
      }
    };
    int status = runChild(command, {directory, scratch_ / "stdin", scratch_ / "stdout", scratch_ / "stderr", false,
                                    userAndLimits});
    return ProcessRun{status, readFile(scratch_ / "stdout"), readFile(scratch_ / "stderr")};
  }

  ProcessRun kelmpack(const std::vector<std::string>& arguments, const fs::path& directory, const std::string& input = "",
               rlim_t fileSizeLimit = 0) {
    std::vector<std::string> command = programCommand(KELMPACK_BINARY, "KELMPACK_COMMAND");
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command, directory, input, fileSizeLimit);
  }

  ProcessRun kelmpack(const std::vector<std::string>& arguments) { return kelmpack(arguments, work_); }

  ProcessRun kelmbrix(const std::vector<std::string>& arguments, const fs::path& directory, const std::string& input) {
    std::vector<std::string> command = programCommand(KELMBRIX_BINARY);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command, directory, input);
  }

  // kelmbrix's output after its banner, run in a new empty directory below the
  // work directory on the archive there, every question answered "y".
  std::string extractWithKelmbrix(const fs::path& directory, const std::string& archive = "ZARVO.-0") {
    fs::remove_all(directory);
    fs::create_directory(directory);
    std::string output = kelmbrix({"../" + archive}, directory, std::string(100, 'y')).out;
    size_t banner = output.find("\r\n\r\n");
    return banner == std::string::npos ? output : output.substr(banner + 4);
  }

  void put(const std::string& name, const std::string& bytes) { writeFile(work_ / name, bytes); }

  static constexpr int64_t BigSize = 64 << 20;

  // Runs kelmpack (standard error to errPath) on big.bin, a new sparse file
  // of BigSize bytes, stops it in the middle of the copy, has change act on
  // where the run has got to in big.bin, and continues it; status is its wait
  // status. False when the run had got past the copy, or change declined: the
  // caller tries again.
  // How often a run is tried until it is caught in the middle of its copy: a
  // busy machine may let the whole copy pass before the stop reaches it.
  static constexpr int Attempts = 60;

  bool changeInTheMiddleOfTheCopy(const std::vector<std::string>& arguments, const fs::path& errPath, int& status,
                                  const std::function<bool(int64_t position)>& change) {
    fs::remove(work_ / "big.bin");
    { std::ofstream(work_ / "big.bin"); }
    fs::resize_file(work_ / "big.bin", BigSize);  // sparse: read fast, no room on the disk
    size_t before = namesIn(work_).size();
    // kelmpack.exe runs in the process that wine starts as.
    std::vector<std::string> command = programCommand(KELMPACK_BINARY, "KELMPACK_COMMAND");
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_t child = startChild(command, {.directory = work_, .output = "/dev/null", .errors = errPath});
    auto temporaryExists = [&] { return namesIn(work_).size() > before; };
    for (int wait = 0; wait < 10000 && !temporaryExists(); ++wait) usleep(200);
    // Stopped where big.bin is open, which may be a moment after the temporary
    // file is made (under wine, many moments).
    int64_t position = -1;
    std::string process = "/proc/" + std::to_string(child);
    for (int tries = 0; tries < 100 && position < 0; ++tries) {
      if (tries > 0) {
        kill(child, SIGCONT);
        usleep(200);
      }
      kill(child, SIGSTOP);
      std::error_code gone;
      for (const auto& item : fs::directory_iterator(process + "/fd", gone)) {
        std::error_code error;
        if (fs::read_symlink(item.path(), error) != work_ / "big.bin") continue;
        std::ifstream info(process + "/fdinfo/" + item.path().filename().string());
        std::string field;
        info >> field >> position;
      }
      if (gone) break;
    }
    bool changed = position >= 0 && position < BigSize && change(position);
    kill(child, SIGCONT);
    // A run that hangs is killed, and its status shows it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) kill(child, SIGKILL);
      usleep(5000);
    }
    return changed;
  }

  // As root, makes the work directory and what it holds the user nobody's, and
  // runs the commands as nobody from then on; as anyone else, as themselves.
  void workAsAnUnprivilegedUser() {
    if (geteuid() != 0) return;
    fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    for (const auto& item : fs::recursive_directory_iterator(work_)) lchown(item.path().c_str(), Nobody, Nobody);
    ASSERT_EQ(chown(work_.c_str(), Nobody, Nobody), 0);
    asNobody_ = true;
  }

  bool asNobody_ = false;
  rlim_t memoryLimit_ = 0;  // of each run's address space in bytes, when not 0
  ScratchDirectory scratchDirectory_{"kelmpack-"};
  fs::path root_ = scratchDirectory_.path();
  fs::path scratch_;  // the runs' standard streams
  fs::path work_;     // where kelmpack runs and the archives lie
};

// What kelmbrix prints and leaves in the archive's folder, according to a
// prediction of list --json.
struct PredictedRun {
  std::string output;  // after the banner; up to the address when a report ends it
  std::map<std::string, std::string> files;  // besides the archive
};

PredictedRun predictedRun(const Json& listing, const std::string& archive) {
  PredictedRun predicted;
  std::map<int64_t, size_t> available;
  for (const Json& entry : listing["entries"]) {
    std::string stored;
    EXPECT_TRUE(utf8ToCp437(entry["stored_name"].get<std::string>(), stored));
    std::string shown = withoutDirectoryPart(stored);
    if (entry["asked"] == true) predicted.output += shown + " already exists. Overwrite file (Y/N)? y\r\n";
    if (!entry["output_name"].is_null()) predicted.output += shown + " written.\r\n";
    available[entry["offset"]] = entry["available"];
  }
  for (const Json& file : listing["files"]) {
    std::string content;
    if (file["file"] == "written") {
      size_t data = std::min(file["entry"].get<size_t>() + EntryHeaderSize, archive.size());
      content = archive.substr(data, available[file["entry"]]);
      content.resize(file["size"].get<size_t>(), '\0');
    }
    predicted.files[file["name"]] = content;
  }
  const Json& stop = listing["stop"];
  if (stop["reason"] == "wrong format") predicted.output += "ZARVO.-0 has the wrong file format.\r\n";
  if (stop["reason"] == "error") {
    predicted.output += "\r\n" + std::string(errorMessage(stop["error"].get<RunTimeError>())) +
                        " in module KELMBRIX at address ";
  }
  return predicted;
}

// The offsets at which check must report a problem, according to the same prediction.
std::set<int64_t> problemOffsets(const Json& listing, size_t length) {
  std::set<int64_t> offsets;
  std::set<std::string> seen;
  for (const Json& entry : listing["entries"]) {
    int64_t offset = entry["offset"];
    if (entry["output_name"].is_null() || offset + EntryHeaderSize > static_cast<int64_t>(length)) {
      offsets.insert(offset);
      continue;
    }
    std::string name = entry["output_name"];
    if (name != entry["stored_name"] || seen.count(name) || entry["available"] < entry["size"]) offsets.insert(offset);
    seen.insert(name);
  }
  if (listing["stop"]["reason"] == "wrong format") offsets.insert(listing["stop"]["offset"].get<int64_t>());
  return offsets;
}

TEST_F(KelmpackTest, ListAndCheckPredictWhatKelmbrixDoes) {
  for (const DamagedArchive& damaged : damagedArchives()) {
    SCOPED_TRACE(damaged.what);
    std::string archive = text(damaged.bytes);
    put("ZARVO.-0", archive);
    ProcessRun listed = kelmpack({"list", "--json", "ZARVO.-0"});
    Json listing = Json::parse(listed.out);
    EXPECT_EQ(listed.status, listing["stop"]["reason"] == "end" ? 0 : 1);
    EXPECT_EQ(listing["folder"], folderAsReported(work_));
    PredictedRun predicted = predictedRun(listing, archive);

    // kelmbrix run where the archive lies.
    fs::path game = work_ / "game";
    fs::remove_all(game);
    fs::create_directory(game);
    writeFile(game / "ZARVO.-0", archive);
    std::string output = kelmbrix({"ZARVO.-0"}, game, std::string(100, 'y')).out;
    output = output.substr(std::min(output.size(), output.find("\r\n\r\n") + 4));
    if (listing["stop"]["reason"] == "error") {
      EXPECT_EQ(output.substr(0, predicted.output.size()), predicted.output);
    } else {
      EXPECT_EQ(output, predicted.output);
    }
    EXPECT_EQ(readFile(game / "ZARVO.-0"), archive);
    fs::remove(game / "ZARVO.-0");
    EXPECT_EQ(filesIn(game), predicted.files);

    // extract, where the archive lies, leaves the same files.
    writeFile(game / "ZARVO.-0", archive);
    ProcessRun extracted = kelmpack({"extract", "--overwrite", "ZARVO.-0"}, game);
    EXPECT_EQ(extracted.status, listing["stop"]["reason"] == "end" ? 0 : 1) << extracted.err;
    EXPECT_EQ(readFile(game / "ZARVO.-0"), archive);
    fs::remove(game / "ZARVO.-0");
    EXPECT_EQ(filesIn(game), predicted.files);

    ProcessRun checked = kelmpack({"check", "ZARVO.-0"});
    std::set<int64_t> offsets;
    std::string stopLines;
    std::istringstream report(lines(checked.out));
    for (std::string line; std::getline(report, line);) {
      ASSERT_EQ(line.rfind("offset ", 0), 0u) << line;
      offsets.insert(std::stoll(line.substr(7)));
      if (listing["stop"]["reason"] == "error" && std::stoll(line.substr(7)) == listing["stop"]["offset"]) {
        stopLines += line + "\n";
      }
    }
    if (listing["stop"]["reason"] == "error") {
      EXPECT_NE(stopLines.find(errorMessage(listing["stop"]["error"].get<RunTimeError>())), std::string::npos)
          << stopLines;
    }
    EXPECT_EQ(offsets, problemOffsets(listing, archive.size()));
    EXPECT_EQ(checked.status, offsets.empty() ? 0 : 1);
  }
}

TEST_F(KelmpackTest, ListAndCheckAssumeTheArchivesOwnFolder) {
  if (otherBuild()) GTEST_SKIP() << "links as POSIX makes them";
  put("ZARVO.-0", text(concat({entry("A.TXT", bytesOf("a")), entry("zarvo.-0", bytesOf("z"))})));
  fs::create_symlink("ZARVO.-0", work_ / "LINK.-0");
  // Through a link as the archive, and from another directory.
  for (const std::string& archive : {std::string("LINK.-0"), (work_ / "ZARVO.-0").string()}) {
    ProcessRun listed = kelmpack({"list", "--json", archive}, archive == "LINK.-0" ? work_ : scratch_);
    EXPECT_EQ(listed.status, 1) << archive;
    Json listing = Json::parse(listed.out);
    EXPECT_EQ(listing["folder"], fs::canonical(work_).string()) << archive;
    EXPECT_EQ(listing["stop"], Json::parse(R"({"offset": 23, "reason": "error", "error": 55})")) << archive;
    EXPECT_EQ(listing["entries"][1]["asked"], true) << archive;
    EXPECT_EQ(listing["entries"][1]["file"], "kept") << archive;
    ProcessRun checked = kelmpack({"check", archive}, archive == "LINK.-0" ? work_ : scratch_);
    EXPECT_EQ(checked.status, 1) << archive;
    EXPECT_NE(checked.out.find("offset 23: \"zarvo.-0\" names the archive itself"), std::string::npos) << checked.out;
  }
  std::string output = kelmbrix({"LINK.-0"}, work_, "y").out;
  EXPECT_NE(output.find("File already open"), std::string::npos) << output;
}

TEST_F(KelmpackTest, MemoryGrowsWithTheDistinctNamesAlone) {
  if (otherBuild()) GTEST_SKIP() << "a limit of the address space as POSIX sets it";
  if (AddressSanitizerBuild) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
  // Many empty entries: of one name, then each of its own.
  constexpr size_t Entries = 300000;
  std::string repeated;
  std::string distinct;
  for (size_t i = 0; i < Entries; ++i) {
    repeated += text(entry("SAME.BIN", {}));
    char name[16];
    std::snprintf(name, sizeof name, "%08zu.BIN", i);
    distinct += text(entry(name, {}));
  }
  put("SAME.-0", repeated);
  put("MANY.-0", distinct);
  memoryLimit_ = 16u << 20;
  for (const char* command : {"list", "check"}) {
    ProcessRun listed = kelmpack({command, "SAME.-0"});
    EXPECT_EQ(listed.status, std::string(command) == "list" ? 0 : 1) << command << ": " << listed.err;
    size_t lines = std::count(listed.out.begin(), listed.out.end(), '\n');
    EXPECT_EQ(lines, std::string(command) == "list" ? Entries + 2 : Entries - 1) << command;
  }
  ProcessRun json = kelmpack({"list", "--json", "SAME.-0"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(Json::parse(json.out)["files"].size(), 1u);
  // Running out of memory is an error, not an abort.
  ProcessRun outOfMemory = kelmpack({"list", "--json", "MANY.-0"});
  EXPECT_EQ(outOfMemory.status, 1);
  EXPECT_EQ(outOfMemory.err, "kelmpack: out of memory\n");
}

TEST_F(KelmpackTest, ListInTextNotesWhatDiffers) {
  put("ZARVO.-0", text(concat({entry("a.txt", bytesOf("one")), entry("A.TXT", bytesOf("two")),
                               entryHeader(HeaderFields{"C:\\CUT.BIN", -1, 100}), bytesOf("12345")})));
  ProcessRun listed = kelmpack({"list", "ZARVO.-0"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(lines(listed.out),
            "    offset        size  name\n"
            "         0           3  A.TXT  [stored as \"a.txt\"]\n"
            "        25           3  A.TXT  [replaces the file of the entry at 0]\n"
            "        50         100  CUT.BIN  [stored as \"C:\\CUT.BIN\"]  [cut short: 5 bytes in the archive, zeros after them]\n"
            "end at 77\n");

  put("BAD.-0", text(concat({entry("A.TXT", bytesOf("one")), entry("*.TXT", bytesOf("two"))})));
  listed = kelmpack({"list", "BAD.-0"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(lines(listed.out),
            "    offset        size  name\n"
            "         0           3  A.TXT\n"
            "        25           3  \"*.TXT\"  [not written: run-time error 64, Bad file name]\n"
            "run-time error 64 (Bad file name) at 25: kelmbrix stops\n");

  // A DEL byte, which DOS accepts in a name, reaches no terminal raw.
  put("DEL.-0", text(concat({entry("A\x7f.TXT", bytesOf("one")), entry("A\x7f.TXT", bytesOf("two"))})));
  listed = kelmpack({"list", "DEL.-0"});
  EXPECT_EQ(lines(listed.out),
            "    offset        size  name\n"
            "         0           3  A\\x7F.TXT\n"
            "        25           3  A\\x7F.TXT  [replaces the file of the entry at 0]\n"
            "end at 50\n");
  EXPECT_EQ(lines(kelmpack({"check", "DEL.-0"}).out),
            "offset 25: A\\x7F.TXT repeats the name of the entry at 0: kelmbrix asks before it replaces that file\n");
}

// Elsewhere kelmbrix writes them as files, so that check names each; on
// Windows kelmbrix.exe stops at the first.
TEST_F(KelmpackTest, CheckReportsTheNamesOfWindowsDevices) {
  // Offsets 0, 23, 46, 69, 92, 115.
  put("ZARVO.-0", text(concat({entry("A.TXT", bytesOf("a")), entry("NUL", bytesOf("b")), entry("CONFIG.SYS", bytesOf("c")),
                               entry("LPT1.TXT", bytesOf("d")), entry("COM10", bytesOf("e")), entry("X\\AUX.", bytesOf("f"))})));
  ProcessRun checked = kelmpack({"check", "ZARVO.-0"});
  EXPECT_EQ(checked.status, 1);
  if (isWindowsBuild()) {
    EXPECT_EQ(lines(checked.out), "offset 23: \"NUL\" is refused: kelmbrix stops with run-time error 64 (Bad file name)\n");
    return;
  }
  std::set<std::string> devices;
  std::istringstream report(lines(checked.out));
  for (std::string line; std::getline(report, line);) {
    if (line.find("device") != std::string::npos) devices.insert(line.substr(0, line.find(':')));
  }
  EXPECT_EQ(devices, (std::set<std::string>{"offset 23", "offset 69", "offset 115"})) << checked.out;
}

TEST_F(KelmpackTest, CreatedArchivesComeBackByteForByte) {
  fs::create_directories(work_ / "in" / "sub");
  const std::pair<std::string, Bytes> files[] = {{"in/a.txt", patternData(300, 1)},
                                                 {"in/sub/Data.Bin", patternData(25000, 2)},
                                                 {"in/EMPTY", {}},
                                                 {"in/x.y", bytesOf("x")}};
  std::vector<std::string> arguments = {"create", "NEW.-0"};
  for (const auto& [path, data] : files) {
    writeFile(work_ / path, data);
    arguments.push_back(path);
  }
  ProcessRun created = kelmpack(arguments);
  ASSERT_EQ(created.status, 0) << created.err;
  std::string archive = readFile(work_ / "NEW.-0");
  EXPECT_EQ(archive.substr(0, 22), std::string("\x04-ID-\x05" "A.TXT       \x2c\x01\x00\x00", 22));
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"NEW.-0", "in"}));

  extractWithKelmbrix(work_ / "game", "NEW.-0");
  std::map<std::string, std::string> expected = {{"A.TXT", text(files[0].second)},
                                                 {"DATA.BIN", text(files[1].second)},
                                                 {"EMPTY", ""},
                                                 {"X.Y", "x"}};
  EXPECT_EQ(filesIn(work_ / "game"), expected);

  Json listing = Json::parse(kelmpack({"list", "--json", "NEW.-0"}).out);
  ASSERT_EQ(listing["entries"].size(), 4u);
  const char* names[] = {"A.TXT", "DATA.BIN", "EMPTY", "X.Y"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(listing["entries"][i]["output_name"], names[i]);
    EXPECT_EQ(listing["entries"][i]["size"], files[i].second.size());
  }
  ProcessRun checked = kelmpack({"check", "NEW.-0"});
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out, "");
}

// Names beyond the ANSI code page in every kind of argument: kelmpack.exe
// takes each as typed, never a look-alike ("a.TXT" for "α.TXT"), and every
// name kelmbrix writes comes back through create.
TEST_F(KelmpackTest, ArgumentsAndPathsBeyondTheAnsiCodePage) {
  const std::string cafe = "CAF\xC3\xA9.TXT";  // é and α are in code page 437, Иг and Ди are not
  const std::string alpha = "\xCE\xB1.TXT";
  const std::string games = "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B";
  const std::string folder = "\xD0\x94\xD0\xB8\xD1\x80";
  put(cafe, "cafe");
  put(alpha, "alpha");
  put("a.TXT", "latin");
  put("CAFE.TXT", "plain");
  ProcessRun created = kelmpack({"create", "NEW.-0", cafe, alpha});
  ASSERT_EQ(created.status, 0) << created.err;
  extractWithKelmbrix(work_ / "game", "NEW.-0");
  EXPECT_EQ(filesIn(work_ / "game"), (std::map<std::string, std::string>{{cafe, "cafe"}, {alpha, "alpha"}}));

  fs::create_directory(work_ / games);
  fs::copy_file(work_ / "NEW.-0", work_ / games / "Z.-0");
  ProcessRun listed = kelmpack({"list", games + "/Z.-0"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(cafe), std::string::npos) << listed.out;
  ProcessRun replaced = kelmpack({"replace", games + "/Z.-0", "caf\xC3\xA9.txt", alpha});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  fs::create_directory(work_ / folder);
  ProcessRun extracted = kelmpack({"extract", "-C", folder, games + "/Z.-0", "caf\xC3\xA9.txt"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(filesIn(work_ / folder), (std::map<std::string, std::string>{{cafe, "alpha"}}));
  ProcessRun missing = kelmpack({"check", games + "/NONE.-0"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(lines(missing.err).rfind("kelmpack: " + games + "/NONE.-0: ", 0), 0u) << missing.err;
}

// Windows shells leave "*" and "?" to the program, so kelmpack.exe expands
// them in FILE arguments, in sorted order; elsewhere the shell has, and a name
// is taken as it is.
TEST_F(KelmpackTest, CreateExpandsWildcardsOnlyOnWindows) {
  fs::create_directories(work_ / "mod" / "SUB.DAT");
  for (const char* name : {"C.DAT", "A.DAT", "B.DAT", "README"}) put(std::string("mod/") + name, name);
  ProcessRun created = kelmpack({"create", "NEW.-0", "mod/*.DAT"});
  ProcessRun unmatched = kelmpack({"create", "NONE.-0", "mod/A.DAT", "mod/*.ZZZ"});
  EXPECT_EQ(unmatched.status, 2);
  EXPECT_FALSE(fs::exists(work_ / "NONE.-0"));
  if (!isWindowsBuild()) {
    EXPECT_EQ(created.status, 2);
    EXPECT_NE(created.err.find("mod/*.DAT"), std::string::npos) << created.err;
    return;
  }
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(extractWithKelmbrix(work_ / "game", "NEW.-0"), "A.DAT written.\r\nB.DAT written.\r\nC.DAT written.\r\n");
  EXPECT_EQ(lines(unmatched.err), "kelmpack: mod/*.ZZZ: no file matches\n");
}

TEST_F(KelmpackTest, CreateRefusesWithoutWriting) {
  fs::create_directories(work_ / "in" / "other");
  for (const char* name : {"toolongname.txt", "a.b.c", "a+b.txt", "name.text", ".hidden", "trail ", "a.txt", "nul",
                           "Con.txt", "AUX", "prn.x", "com1.dat", "LPT9"}) {
    writeFile(work_ / "in" / name, "data");
  }
  writeFile(work_ / "in" / "\xe6\x97\xa5.txt", "data");  // a character code page 437 lacks
  writeFile(work_ / "in" / "other" / "A.TXT", "data");
  fs::create_directory(work_ / "in" / "dir");
  { std::ofstream(work_ / "in" / "BIG.BIN"); }
  fs::resize_file(work_ / "in" / "BIG.BIN", uint64_t{1} << 31);
  put("OLD.-0", text(entry("A.TXT", bytesOf("old"))));

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"a base name over 8 characters", {"create", "NEW.-0", "in/a.txt", "in/toolongname.txt"}},
      {"a second dot", {"create", "NEW.-0", "in/a.b.c"}},
      {"a character DOS refuses", {"create", "NEW.-0", "in/a+b.txt"}},
      {"an extension over 3 characters", {"create", "NEW.-0", "in/name.text"}},
      {"a leading dot", {"create", "NEW.-0", "in/.hidden"}},
      {"a trailing blank", {"create", "NEW.-0", "in/trail "}},
      {"a character code page 437 lacks", {"create", "NEW.-0", "in/\xe6\x97\xa5.txt"}},
      {"a device: NUL", {"create", "NEW.-0", "in/a.txt", "in/nul"}},
      {"a device: CON with an extension", {"create", "NEW.-0", "in/Con.txt"}},
      {"a device: AUX", {"create", "NEW.-0", "in/AUX"}},
      {"a device: PRN", {"create", "NEW.-0", "in/prn.x"}},
      {"a device: COM1", {"create", "NEW.-0", "in/com1.dat"}},
      {"a device: LPT9", {"create", "NEW.-0", "in/LPT9"}},
      {"the same name twice", {"create", "NEW.-0", "in/a.txt", "in/other/A.TXT"}},
      {"a file of 2 GiB", {"create", "NEW.-0", "in/a.txt", "in/BIG.BIN"}},
      {"a directory", {"create", "NEW.-0", "in/dir"}},
      {"a missing file", {"create", "NEW.-0", "in/missing"}},
      {"the archive itself", {"create", "--force", "OLD.-0", "in/a.txt", "OLD.-0"}},
      {"an existing archive without --force", {"create", "OLD.-0", "in/a.txt"}},
      {"no file", {"create", "NEW.-0"}},
  };
  std::vector<std::string> before = namesIn(work_);
  for (const Case& c : cases) {
    ProcessRun created = kelmpack(c.arguments);
    EXPECT_EQ(created.status, 2) << c.what << ": " << created.err;
    EXPECT_NE(created.err, "") << c.what;
    EXPECT_EQ(namesIn(work_), before) << c.what;
    EXPECT_EQ(readFile(work_ / "OLD.-0"), text(entry("A.TXT", bytesOf("old")))) << c.what;
  }
  ProcessRun forced = kelmpack({"create", "--force", "OLD.-0", "in/a.txt"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  HeaderFields blankFilled{"A.TXT", -1, 4};
  blankFilled.filler = ' ';
  EXPECT_EQ(readFile(work_ / "OLD.-0"), text(concat({entryHeader(blankFilled), bytesOf("data")})));
}

TEST_F(KelmpackTest, CreateTakesFurtherNamesFromAList) {
  fs::create_directories(work_ / "in");
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "toolongname.txt", "nul"}) {
    writeFile(work_ / "in" / name, name);
  }
  // The names given first, then the list's; a line may end in CR LF, empty lines name nothing, and a
  // byte order mark before the first name is no part of it.
  writeFile(work_ / "list", "\xEF\xBB\xBFin/c.txt\r\n\nin/b.txt\nin/d.txt");
  ProcessRun created = kelmpack({"create", "-T", "list", "NEW.-0", "in/a.txt"});
  ASSERT_EQ(created.status, 0) << created.err;
  auto blankFilled = [](const std::string& name, const std::string& data) {
    HeaderFields fields{name, -1, static_cast<int32_t>(data.size())};
    fields.filler = ' ';
    return concat({entryHeader(fields), bytesOf(data)});
  };
  EXPECT_EQ(readFile(work_ / "NEW.-0"), text(concat({blankFilled("A.TXT", "a.txt"), blankFilled("C.TXT", "c.txt"),
                                                     blankFilled("B.TXT", "b.txt"), blankFilled("D.TXT", "d.txt")})));

  ProcessRun fromInput = kelmpack({"create", "--force", "-T", "-", "NEW.-0"}, work_, "\xEF\xBB\xBFin/d.txt\n");
  ASSERT_EQ(fromInput.status, 0) << fromInput.err;
  EXPECT_EQ(readFile(work_ / "NEW.-0"), text(blankFilled("D.TXT", "d.txt")));

  // The same refusals for a listed name; a list that cannot be read is a usage error too.
  for (const char* list : {"in/a.txt\nin/toolongname.txt\n", "in/nul\n", "in/a.txt\nin/missing\n"}) {
    ProcessRun refused = kelmpack({"create", "-T", "-", "OTHER.-0"}, work_, list);
    EXPECT_EQ(refused.status, 2) << list;
    EXPECT_NE(refused.err, "") << list;
  }
  ProcessRun missing = kelmpack({"create", "-T", "nolist", "OTHER.-0"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("nolist"), std::string::npos);
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"NEW.-0", "in", "list"}));
}

TEST_F(KelmpackTest, ManyFilesArePackedInTheirOrderAndTheFirstFaultIsTheOneNamed) {
  if (otherBuild()) GTEST_SKIP() << "permissions as POSIX has them";
  // Enough files, in two folders by turns, to be read many at once and in more than one go.
  constexpr size_t Count = 5000;
  fs::create_directories(work_ / "a");
  fs::create_directories(work_ / "b");
  std::vector<std::string> paths;
  std::string list;
  Bytes expected;
  for (size_t i = 0; i < Count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05zu.BIN", i);
    paths.push_back(std::string(i % 1000 < 500 ? "a/" : "b/") + name);
    Bytes data = patternData(i * 7 % 301, static_cast<uint8_t>(i));
    writeFile(work_ / paths.back(), data);
    list += paths.back() + "\n";
    HeaderFields fields{name, -1, static_cast<int32_t>(data.size())};
    fields.filler = ' ';
    Bytes header = entryHeader(fields);
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), data.begin(), data.end());
  }
  put("list", list);
  ProcessRun created = kelmpack({"create", "-T", "list", "NEW.-0"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(readFile(work_ / "NEW.-0"), text(expected));

  // Of two files that cannot be looked at, or read, the one listed first is named.
  fs::rename(work_ / paths[3300], work_ / "gone3300");
  fs::rename(work_ / paths[1700], work_ / "gone1700");
  ProcessRun missing = kelmpack({"create", "-T", "list", "MISSING.-0"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "kelmpack: " + paths[1700] + ": No such file or directory\n");
  fs::rename(work_ / "gone3300", work_ / paths[3300]);
  fs::rename(work_ / "gone1700", work_ / paths[1700]);
  workAsAnUnprivilegedUser();
  if (geteuid() == 0 && !asNobody_) GTEST_SKIP() << "root may read every file";
  fs::permissions(work_ / paths[3300], fs::perms::none);
  fs::permissions(work_ / paths[1700], fs::perms::none);
  ProcessRun unreadable = kelmpack({"create", "-T", "list", "UNREAD.-0"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "kelmpack: " + paths[1700] + ": Permission denied; no archive is written\n");
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"NEW.-0", "a", "b", "list"}));
}

TEST_F(KelmpackTest, ReplaceChangesOnlyTheNamedEntries) {
  HeaderFields odd{"A.TXT", -1, 3};
  odd.signatureLength = 7;
  odd.filler = 'Z';
  HeaderFields lower{"a.txt", -1, 4};
  Bytes b = entry("B.BIN", patternData(20001, 5));
  put("ZARVO.-0", text(concat({entryHeader(odd), bytesOf("old"), b, entryHeader(lower), bytesOf("old2"), bytesOf("junk")})));
  Bytes replacement = patternData(12345, 6);
  writeFile(work_ / "new.bin", replacement);

  ProcessRun replaced = kelmpack({"replace", "ZARVO.-0", "A.txt", "new.bin"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  odd.dataSize = lower.dataSize = 12345;
  EXPECT_EQ(readFile(work_ / "ZARVO.-0"),
            text(concat({entryHeader(odd), replacement, b, entryHeader(lower), replacement, bytesOf("junk")})));
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0", "new.bin"}));

  extractWithKelmbrix(work_ / "game");
  EXPECT_EQ(readFile(work_ / "game" / "A.TXT"), text(replacement));
  EXPECT_EQ(readFile(work_ / "game" / "B.BIN"), text(patternData(20001, 5)));

  std::string before = readFile(work_ / "ZARVO.-0");
  ProcessRun missing = kelmpack({"replace", "ZARVO.-0", "C.TXT", "new.bin"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err, "");
  EXPECT_EQ(readFile(work_ / "ZARVO.-0"), before);
}

TEST_F(KelmpackTest, FailingWritesLeaveTheOldArchive) {
  if (otherBuild()) GTEST_SKIP() << "a file size limit is a POSIX matter";
  std::string old = text(concat({entry("A.TXT", bytesOf("old")), entry("B.TXT", bytesOf("b"))}));
  put("ZARVO.-0", old);
  writeFile(work_ / "big.bin", patternData(200000, 1));
  const std::vector<std::string> runs[] = {{"create", "--force", "ZARVO.-0", "big.bin"},
                                           {"replace", "ZARVO.-0", "A.TXT", "big.bin"},
                                           {"create", "NEW.-0", "big.bin"}};
  for (const auto& arguments : runs) {
    ProcessRun failed = kelmpack(arguments, work_, "", 65536);
    EXPECT_EQ(failed.status, 1) << arguments[0] << ": " << failed.err;
    EXPECT_NE(failed.err, "") << arguments[0];
    EXPECT_EQ(readFile(work_ / "ZARVO.-0"), old) << arguments[0];
    EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0", "big.bin"})) << arguments[0];
  }
}

TEST_F(KelmpackTest, AReadOnlyArchiveIsNotReplaced) {
  if (otherBuild()) GTEST_SKIP() << "permissions as POSIX has them";
  std::string old = text(entry("A.TXT", bytesOf("old")));
  put("ZARVO.-0", old);
  put("new.bin", "new");
  workAsAnUnprivilegedUser();
  fs::permissions(work_ / "ZARVO.-0", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (geteuid() == 0 && !asNobody_) GTEST_SKIP() << "root may write every file";
  for (const auto& arguments : {std::vector<std::string>{"replace", "ZARVO.-0", "A.TXT", "new.bin"},
                                std::vector<std::string>{"create", "--force", "ZARVO.-0", "new.bin"}}) {
    ProcessRun refused = kelmpack(arguments);
    EXPECT_EQ(refused.status, 1) << arguments[0] << ": " << refused.err;
    EXPECT_NE(refused.err.find("ZARVO.-0: Permission denied"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(work_ / "ZARVO.-0"), old) << arguments[0];
    EXPECT_EQ(fs::status(work_ / "ZARVO.-0").permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0", "new.bin"})) << arguments[0];
  }
}

TEST_F(KelmpackTest, OnlyAFileIsReplacedByANewArchive) {
  if (otherBuild()) GTEST_SKIP() << "pipes as POSIX makes them";
  put("new.bin", "new");
  ASSERT_EQ(mkfifo((work_ / "PIPE.-0").c_str(), 0644), 0);
  fs::create_symlink("PIPE.-0", work_ / "LINK.-0");
  for (const char* archive : {"PIPE.-0", "LINK.-0"}) {
    ProcessRun refused = kelmpack({"create", "--force", archive, "new.bin"});
    EXPECT_EQ(refused.status, 1) << archive << ": " << refused.err;
    EXPECT_NE(refused.err.find(std::string(archive) + ": not a regular file"), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::is_fifo(work_ / "PIPE.-0")) << archive;
    EXPECT_TRUE(fs::is_symlink(work_ / "LINK.-0")) << archive;
    EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"LINK.-0", "PIPE.-0", "new.bin"})) << archive;
  }
}

TEST_F(KelmpackTest, TheNewArchiveKeepsTheOwnerGroupAndModeOfTheOld) {
  if (otherBuild()) GTEST_SKIP() << "owners as POSIX has them";
  put("new.bin", "new");
  struct stat after;
  const std::vector<std::string> runs[] = {{"replace", "ZARVO.-0", "A.TXT", "new.bin"},
                                           {"create", "--force", "ZARVO.-0", "new.bin"}};
  if (geteuid() == 0) {
    // Root keeps another user's archive that user's.
    for (const auto& arguments : runs) {
      put("ZARVO.-0", text(entry("A.TXT", bytesOf("old"))));
      ASSERT_EQ(chown((work_ / "ZARVO.-0").c_str(), Nobody, Nobody), 0);
      ASSERT_EQ(chmod((work_ / "ZARVO.-0").c_str(), 0640), 0);
      ProcessRun changed = kelmpack(arguments);
      EXPECT_EQ(changed.status, 0) << arguments[0] << ": " << changed.err;
      EXPECT_EQ(changed.err, "") << arguments[0];
      ASSERT_EQ(stat((work_ / "ZARVO.-0").c_str(), &after), 0);
      EXPECT_EQ(after.st_uid, Nobody) << arguments[0];
      EXPECT_EQ(after.st_gid, Nobody) << arguments[0];
      EXPECT_EQ(after.st_mode & 07777, 0640u) << arguments[0];
      EXPECT_EQ(readFile(work_ / "new.bin"), "new");
    }
  }
  // Anyone else keeps the mode, and says that a group not the user's is lost.
  workAsAnUnprivilegedUser();
  for (const auto& arguments : runs) {
    put("ZARVO.-0", text(entry("A.TXT", bytesOf("old"))));
    uid_t owner = asNobody_ ? Nobody : geteuid();
    if (geteuid() == 0) {
      ASSERT_EQ(chown((work_ / "ZARVO.-0").c_str(), owner, 0), 0);
    }
    ASSERT_EQ(chmod((work_ / "ZARVO.-0").c_str(), 0604), 0);
    ProcessRun changed = kelmpack(arguments);
    EXPECT_EQ(changed.status, 0) << arguments[0] << ": " << changed.err;
    ASSERT_EQ(stat((work_ / "ZARVO.-0").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0604u) << arguments[0];
    EXPECT_EQ(after.st_uid, owner) << arguments[0];
    if (asNobody_) {
      EXPECT_EQ(after.st_gid, Nobody) << arguments[0];
      EXPECT_NE(changed.err.find("ZARVO.-0: keeps its mode, but now belongs to user 65534, group 65534 instead of user "
                                 "65534, group 0"),
                std::string::npos)
          << changed.err;
    }
  }
}

TEST_F(KelmpackTest, AFileThatGrowsWhileItIsPackedIsAnError) {
  if (otherBuild()) GTEST_SKIP() << "a process stopped and continued as POSIX does it";
  std::string old = text(entry("A.TXT", bytesOf("old")));
  const std::vector<std::string> runs[] = {{"create", "--force", "ZARVO.-0", "big.bin"},
                                           {"replace", "ZARVO.-0", "A.TXT", "big.bin"}};
  for (const auto& arguments : runs) {
    bool grownInTheMiddle = false;
    for (int attempt = 0; attempt < Attempts && !grownInTheMiddle; ++attempt) {
      put("ZARVO.-0", old);
      int status = 0;
      grownInTheMiddle = changeInTheMiddleOfTheCopy(arguments, scratch_ / "stderr", status, [this](int64_t) {
        std::ofstream(work_ / "big.bin", std::ios::app) << "more";
        return true;
      });
      if (!grownInTheMiddle) continue;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << arguments[0] << ": " << status;
      EXPECT_NE(readFile(scratch_ / "stderr").find("big.bin: changed while it was packed"), std::string::npos)
          << readFile(scratch_ / "stderr");
      EXPECT_EQ(readFile(work_ / "ZARVO.-0"), old) << arguments[0];
      EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0", "big.bin"})) << arguments[0];
    }
    EXPECT_TRUE(grownInTheMiddle) << arguments[0] << ": never stopped in the middle of the copy";
  }
}

// A file that another program replaces after create looked at it, while an
// earlier file is copied, is refused: a FIFO would hold the run for ever, and
// another file of the same length would go in under the name of the first.
TEST_F(KelmpackTest, AFileReplacedAfterItWasLookedAtIsAnError) {
  if (otherBuild() && !isWindowsBuild()) GTEST_SKIP() << "a process stopped and continued as POSIX does it";
  struct Case {
    const char* what;
    int64_t size;  // small files are read at once, large ones copied in blocks
    std::function<void(const fs::path&)> replace;
    const char* why;
    bool posixOnly;  // Windows has neither FIFOs nor an open of a folder as a file
  };
  auto fifo = [](const fs::path& file) {
    fs::remove(file);
    mkfifo(file.c_str(), 0644);
  };
  auto directory = [](const fs::path& file) {
    fs::remove(file);
    fs::create_directory(file);
  };
  auto otherFile = [](const fs::path& file) {
    fs::path other = file.string() + ".new";
    { std::ofstream(other) << std::string(static_cast<size_t>(fs::file_size(file)), 'x'); }
    fs::rename(other, file);
  };
  const Case cases[] = {{"small FIFO", 10, fifo, "not a regular file", true},
                        {"large FIFO", 3 << 20, fifo, "not a regular file", true},
                        {"small directory", 10, directory, "not a regular file", true},
                        {"large directory", 3 << 20, directory, "not a regular file", true},
                        {"small renamed over", 10, otherFile, "changed while it was packed", false},
                        {"large renamed over", 3 << 20, otherFile, "changed while it was packed", false}};
  for (const Case& test : cases) {
    if (test.posixOnly && isWindowsBuild()) continue;
    fs::remove_all(work_ / "next.bin");
    { std::ofstream(work_ / "next.bin"); }
    fs::resize_file(work_ / "next.bin", test.size);
    bool replacedInTheMiddle = false;
    int status = 0;
    for (int attempt = 0; attempt < Attempts && !replacedInTheMiddle; ++attempt) {
      fs::remove(work_ / "ZARVO.-0");
      replacedInTheMiddle = changeInTheMiddleOfTheCopy({"create", "ZARVO.-0", "big.bin", "next.bin"},
                                                       scratch_ / "stderr", status, [&](int64_t) {
                                                         test.replace(work_ / "next.bin");
                                                         return true;
                                                       });
    }
    ASSERT_TRUE(replacedInTheMiddle) << test.what << ": never stopped in the middle of the copy";
    std::string err = readFile(scratch_ / "stderr");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << test.what << ": " << status;
    EXPECT_NE(err.find(std::string("next.bin: ") + test.why), std::string::npos) << test.what << ": " << err;
    EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"big.bin", "next.bin"})) << test.what;
  }
}

// replace reads the file once for every entry it replaces: a FIFO put at the
// file's name during the first copy neither holds the run nor goes into the
// second entry; both get the file that was opened.
TEST_F(KelmpackTest, ReplaceStoresTheFileItOpenedInEveryEntry) {
  if (otherBuild()) GTEST_SKIP() << "a process stopped and continued as POSIX does it";
  std::string old = text(entry("A.TXT", bytesOf("old"))) + text(entry("A.TXT", bytesOf("old")));
  bool replacedInTheMiddle = false;
  int status = 0;
  for (int attempt = 0; attempt < Attempts && !replacedInTheMiddle; ++attempt) {
    put("ZARVO.-0", old);
    replacedInTheMiddle = changeInTheMiddleOfTheCopy({"replace", "ZARVO.-0", "A.TXT", "big.bin"}, scratch_ / "stderr",
                                                     status, [this](int64_t) {
                                                       fs::remove(work_ / "big.bin");
                                                       return mkfifo((work_ / "big.bin").c_str(), 0644) == 0;
                                                     });
  }
  ASSERT_TRUE(replacedInTheMiddle) << "never stopped in the middle of the copy";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << readFile(scratch_ / "stderr");
  EXPECT_EQ(fs::file_size(work_ / "ZARVO.-0"), 2 * (EntryHeaderSize + BigSize));
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0", "big.bin"}));
}

// replace stores only the very file it looked at: another file renamed over
// its name before it is opened, of the same length, is refused, and the
// archive stays as it was.
TEST_F(KelmpackTest, ReplaceRefusesAFileRenamedOverTheOneItLookedAt) {
  if (otherBuild()) GTEST_SKIP() << "a process stopped and continued as POSIX does it";
  // Many entries: reading their headers holds the run between its look at
  // the file and its opening, where it is stopped.
  std::string old = text(entry("A.TXT", bytesOf("old")));
  std::string other = text(entry("B.TXT", bytesOf("b")));
  for (int i = 0; i < 200000; ++i) old += other;
  std::vector<std::string> command = programCommand(KELMPACK_BINARY, "KELMPACK_COMMAND");
  command.insert(command.end(), {"replace", "ZARVO.-0", "A.TXT", "new.bin"});
  auto openIn = [](pid_t child, const fs::path& file) {
    std::error_code gone;
    for (const auto& item : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", gone)) {
      std::error_code error;
      if (fs::read_symlink(item.path(), error) == file) return true;
    }
    return false;
  };
  bool renamedBetween = false;
  int status = -1;
  for (int attempt = 0; attempt < Attempts && !renamedBetween; ++attempt) {
    put("ZARVO.-0", old);
    put("new.bin", "mine");
    pid_t child = startChild(command, {.directory = work_, .output = "/dev/null", .errors = scratch_ / "stderr"});
    for (bool running = true; running && !renamedBetween;) {
      kill(child, SIGSTOP);
      int stopped = 0;
      if (waitpid(child, &stopped, WUNTRACED) != child || !WIFSTOPPED(stopped)) {
        status = stopped;
        break;
      }
      running = !openIn(child, work_ / "new.bin");
      if (running && openIn(child, work_ / "ZARVO.-0")) {
        put("new.bin.other", "xxxx");
        fs::rename(work_ / "new.bin.other", work_ / "new.bin");
        renamedBetween = true;
      }
      kill(child, SIGCONT);
      if (!renamedBetween) usleep(200);
    }
    if (status == -1 || renamedBetween) status = exitStatusOf(child);
  }
  ASSERT_TRUE(renamedBetween) << "never stopped between the look at the file and its opening";
  std::string err = readFile(scratch_ / "stderr");
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("new.bin: changed while it was packed: another file"), std::string::npos) << err;
  EXPECT_TRUE(readFile(work_ / "ZARVO.-0") == old) << "the archive changed";
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0", "new.bin"}));
}

TEST_F(KelmpackTest, TheProgressOfAFailingRunStopsWhereTheWorkStopped) {
  if (otherBuild()) GTEST_SKIP() << "a terminal as POSIX has them";
  int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  bool shrunkInTheMiddle = false;
  int status = 0;
  for (int attempt = 0; attempt < Attempts && !shrunkInTheMiddle; ++attempt) {
    fs::remove(work_ / "ZARVO.-0");
    // Shown after a second, a little more of the copy, then the file falls short.
    shrunkInTheMiddle = changeInTheMiddleOfTheCopy({"create", "ZARVO.-0", "big.bin"}, ptsname(terminal), status,
                                                   [this](int64_t position) {
                                                     if (position + (1 << 20) >= BigSize) return false;
                                                     usleep(1100000);
                                                     fs::resize_file(work_ / "big.bin", position + (1 << 20));
                                                     return true;
                                                   });
  }
  ASSERT_TRUE(shrunkInTheMiddle) << "never stopped in the middle of the copy";
  std::string shown;
  char bytes[4096];
  for (ssize_t got; (got = read(terminal, bytes, sizeof bytes)) > 0;) shown.append(bytes, static_cast<size_t>(got));
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(shown.find("kelmpack: writing ZARVO.-0: "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("100%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("big.bin: shorter than it was"), std::string::npos) << shown;
}

TEST_F(KelmpackTest, ALinkAsArchiveIsFollowedOrRefusedByName) {
  if (otherBuild()) GTEST_SKIP() << "links as POSIX makes them";
  put("new.bin", "new");
  fs::create_symlink("missing/NEW.-0", work_ / "LINK.-0");
  ProcessRun dangling = kelmpack({"create", "--force", "LINK.-0", "new.bin"});
  EXPECT_EQ(dangling.status, 1);
  EXPECT_NE(dangling.err.find("LINK.-0: a symbolic link to a file that does not exist"), std::string::npos)
      << dangling.err;
  EXPECT_TRUE(fs::is_symlink(work_ / "LINK.-0"));
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"LINK.-0", "new.bin"}));

  fs::create_directory(work_ / "missing");
  put("missing/NEW.-0", text(entry("A.TXT", bytesOf("old"))));
  ProcessRun followed = kelmpack({"replace", "LINK.-0", "A.TXT", "new.bin"});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_TRUE(fs::is_symlink(work_ / "LINK.-0"));
  EXPECT_EQ(readFile(work_ / "missing" / "NEW.-0"), text(entry("A.TXT", bytesOf("new"))));
}

// Whether process ignores signal, as the system has it.
bool signalIgnored(pid_t process, int signal) {
  std::istringstream status(readFile(fs::path("/proc") / std::to_string(process) / "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// Every signal that would end a process, sent while create or replace writes:
// the temporary file goes, the old archive stays, and the run ends by the
// signal; one ignored at start, and the file size limit's, are ignored.
TEST_F(KelmpackTest, AnInterruptedWriteLeavesTheOldArchive) {
  if (otherBuild()) GTEST_SKIP() << "signals as POSIX sends them";
  std::string old = text(entry("A.TXT", bytesOf("old")));
  put("ZARVO.-0", old);
  { std::ofstream(work_ / "big.bin"); }
  fs::resize_file(work_ / "big.bin", 2000000000);  // sparse: seconds of writing, no room on the disk
  const std::vector<std::string> runs[] = {{"create", "--force", "ZARVO.-0", "big.bin"},
                                           {"replace", "ZARVO.-0", "A.TXT", "big.bin"}};
  for (int signal : catchableSignals()) {
    if (defaultActionOf(signal) != DefaultAction::Ends) continue;
    for (bool ignoredAtStart : {false, true}) {
      if (ignoredAtStart && sanitizerTakesAtStart(signal)) continue;
      for (const auto& arguments : runs) {
        SCOPED_TRACE(arguments[0] + ", " + strsignal(signal) + (ignoredAtStart ? ", ignored at start" : ""));
        std::vector<std::string> command = {KELMPACK_BINARY};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto ignoreAtStart = [&] {
          if (ignoredAtStart) ::signal(signal, SIG_IGN);
        };
        pid_t child = startChild(command, {.directory = work_, .prepare = ignoreAtStart});
        // Signalled as soon as its temporary file stands beside the archive.
        auto temporaryExists = [this] { return namesIn(work_).size() > 2; };
        for (int wait = 0; wait < 10000 && !temporaryExists(); ++wait) usleep(1000);
        EXPECT_TRUE(temporaryExists());
        int ending = signal;
        if (ignoredAtStart || signal == SIGXFSZ) {
          // Sent anyway, it is dropped; another signal then ends the run instead.
          EXPECT_TRUE(signalIgnored(child, signal));
          kill(child, signal);
          ending = signal == SIGTERM ? SIGINT : SIGTERM;
        }
        kill(child, ending);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending) << status;
        EXPECT_EQ(readFile(work_ / "ZARVO.-0"), old);
        EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0", "big.bin"}));
        // What a failing case left must not mislead the next.
        for (const std::string& name : namesIn(work_)) {
          if (name != "ZARVO.-0" && name != "big.bin") fs::remove(work_ / name);
        }
        put("ZARVO.-0", old);
      }
    }
  }
}

// LeakSanitizer cannot work under ptrace: a sanitizer build run under strace
// would end with its fatal error instead of the status the test looks at.
void leakCheckOffUnderTrace() {
  const char* options = getenv("ASAN_OPTIONS");
  std::string changed = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
  setenv("ASAN_OPTIONS", (changed + "detect_leaks=0").c_str(), 1);
}

// A signal that comes during the rename that puts the new archive in place is
// held back until the rename is over, and then leaves the run its own exit
// status: the status tells what is on disk. strace sends the signal as the
// rename is made.
TEST_F(KelmpackTest, ASignalDuringTheFinalRenameLeavesTheRunItsStatus) {
  if (otherBuild()) GTEST_SKIP() << "signals as POSIX sends them";
  std::string old = text(entry("A.TXT", bytesOf("old")));
  put("new.txt", "new");
  const std::vector<std::string> runs[] = {{"create", "--force", "ZARVO.-0", "new.txt"},
                                           {"replace", "ZARVO.-0", "A.TXT", "new.txt"}};
  for (const char* signal : {"SIGINT", "SIGTERM", "SIGHUP"}) {
    for (const auto& arguments : runs) {
      SCOPED_TRACE(arguments[0] + ", " + signal);
      put("ZARVO.-0", old);
      std::vector<std::string> command = {KELMPACK_BINARY};
      command.insert(command.end(), arguments.begin(), arguments.end());
      ASSERT_EQ(runChild(command, {.directory = work_}), 0);
      std::string fresh = readFile(work_ / "ZARVO.-0");
      put("ZARVO.-0", old);
      command = {"strace", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                                          "-e", std::string("inject=rename,renameat,renameat2:signal=") + signal,
                                          KELMPACK_BINARY};
      command.insert(command.end(), arguments.begin(), arguments.end());
      EXPECT_EQ(runChild(command, {.directory = work_, .prepare = leakCheckOffUnderTrace}), 0);
      EXPECT_EQ(readFile(work_ / "ZARVO.-0"), fresh);
      EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0", "new.txt"}));
    }
  }
}

TEST_F(KelmpackTest, ExtractWritesOnlyIntoItsDirectory) {
  put("ZARVO.-0", text(concat({entry("..\\..\\UP.TXT", bytesOf("1")), entry("/ETC/X.CFG", bytesOf("2")),
                               entry("C:\\AUTOEXEC", bytesOf("3"))})));
  fs::create_directories(work_ / "deep" / "game");
  ProcessRun extracted = kelmpack({"extract", "-C", "deep/game", "ZARVO.-0"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(filesIn(work_ / "deep" / "game"),
            (std::map<std::string, std::string>{{"AUTOEXEC", "3"}, {"UP.TXT", "1"}, {"X.CFG", "2"}}));
  EXPECT_EQ(namesIn(work_ / "deep"), std::vector<std::string>{"game"});
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"ZARVO.-0", "deep"}));

  // A directory not there yet is made, as unzip -d does; a file in its place is refused.
  fs::remove_all(work_ / "deep");
  extracted = kelmpack({"extract", "-C", "deep/new", "ZARVO.-0"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(namesIn(work_ / "deep" / "new"), (std::vector<std::string>{"AUTOEXEC", "UP.TXT", "X.CFG"}));
  put("file", "");
  extracted = kelmpack({"extract", "-C", "file", "ZARVO.-0"});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.err.rfind("kelmpack: file: ", 0), 0u) << extracted.err;
}

// Only the files extract writes are opened for writing: never the archive, a
// file kept, or an existing empty file whose entry is empty.
TEST_F(KelmpackTest, ExtractOpensForWritingOnlyTheFilesItWrites) {
  put("ZARVO.-0", text(concat({entry("A.TXT", bytesOf("new")), entry("B.TXT", bytesOf("b")), entry("C.TXT", bytesOf("c")),
                               entry("D.TXT", {})})));
  fs::create_directories(work_ / "out");
  put("out/A.TXT", "old");
  put("out/B.TXT", "");
  put("out/D.TXT", "");
  WriteWatch watch({work_, work_ / "out"});
  ASSERT_TRUE(watch.ok());
  ProcessRun extracted = kelmpack({"extract", "--keep", "-C", "out", "ZARVO.-0"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(filesIn(work_ / "out"),
            (std::map<std::string, std::string>{{"A.TXT", "old"}, {"B.TXT", "b"}, {"C.TXT", "c"}, {"D.TXT", ""}}));
  EXPECT_EQ(watch.writtenNames(), (std::set<std::string>{"B.TXT", "C.TXT"}));
}

// Windows routes a name such as "nul.x" to a device: there extract refuses it
// before anything is opened, as kelmbrix.exe does, and list says so; elsewhere
// it is an ordinary file.
TEST_F(KelmpackTest, StoredDeviceNamesAreRefusedWhereWindowsRoutesThem) {
  bool windows = isWindowsBuild();
  put("ZARVO.-0", text(concat({entry("A.TXT", bytesOf("a")), entry("nul.x", bytesOf("device")),
                               entry("B.TXT", bytesOf("b"))})));
  fs::create_directory(work_ / "out");
  ProcessRun extracted = kelmpack({"extract", "-C", "out", "ZARVO.-0"});
  if (!windows) {
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(namesIn(work_ / "out"), (std::vector<std::string>{"A.TXT", "B.TXT", "NUL.X"}));
    return;
  }
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(lines(extracted.err), "kelmpack: ZARVO.-0: the entry at 23 (\"nul.x\"): kelmbrix stops with run-time error "
                                  "64 (Bad file name)\n");
  EXPECT_EQ(namesIn(work_ / "out"), std::vector<std::string>{"A.TXT"});
  ProcessRun listed = kelmpack({"list", "ZARVO.-0"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(lines(listed.err).find("kelmbrix stops with a run-time error at 23"), std::string::npos) << listed.err;
  ProcessRun checked = kelmpack({"check", "ZARVO.-0"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find("64 (Bad file name)"), std::string::npos) << checked.out;
}

TEST_F(KelmpackTest, ExtractReplacesOnlyWhenTold) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int status;
    std::string a;
  };
  const Case cases[] = {
      {"neither option", {}, 1, "old"},
      {"--keep", {"--keep"}, 0, "old"},
      {"--overwrite", {"--overwrite"}, 0, "new"},
  };
  put("ZARVO.-0", text(concat({entry("A.TXT", bytesOf("new")), entry("B.TXT", bytesOf("b")), entry("EMPTY", bytesOf("e"))})));
  for (const Case& c : cases) {
    fs::remove_all(work_ / "game");
    fs::create_directory(work_ / "game");
    writeFile(work_ / "game" / "A.TXT", "old");
    writeFile(work_ / "game" / "EMPTY", "");
    std::vector<std::string> arguments = {"extract", "-C", "game"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("ZARVO.-0");
    ProcessRun extracted = kelmpack(arguments);
    EXPECT_EQ(extracted.status, c.status) << c.what << ": " << extracted.err;
    EXPECT_EQ(filesIn(work_ / "game"),
              (std::map<std::string, std::string>{{"A.TXT", c.a}, {"B.TXT", "b"}, {"EMPTY", "e"}}))
        << c.what;
    EXPECT_EQ(extracted.err.find("A.TXT") != std::string::npos, c.status != 0) << c.what << ": " << extracted.err;
  }

  // Only the named files, in any case; a name no entry writes fails.
  fs::remove_all(work_ / "game");
  fs::create_directory(work_ / "game");
  ProcessRun named = kelmpack({"extract", "-C", "game", "ZARVO.-0", "b.txt"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(namesIn(work_ / "game"), std::vector<std::string>{"B.TXT"});
  ProcessRun unknown = kelmpack({"extract", "-C", "game", "ZARVO.-0", "C.TXT"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("C.TXT"), std::string::npos);
}

// --overwrite sets the old file aside and deletes it only once the new one is
// created: a creation refused puts it back, and a signal meanwhile waits until
// one of the two is in place. strace refuses the creation and sends the
// signal as the old file is set aside.
TEST_F(KelmpackTest, ExtractOverwriteLeavesTheOldFileOrTheNewOne) {
  if (otherBuild()) GTEST_SKIP() << "system calls and signals as POSIX has them";
  const struct {
    const char* what;
    bool createRefused;
    bool signalled;
    const char* content;  // of A.TXT afterwards; nullptr: the new file, written or not
  } cases[] = {
      {"the creation refused", true, false, "old"},
      {"a signal as the old file is set aside", false, true, nullptr},
      {"both", true, true, "old"},
  };
  put("ZARVO.-0", text(entry("A.TXT", bytesOf("new"))));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // What a failing case left must not mislead the next.
    for (const std::string& name : namesIn(work_)) {
      if (name != "ZARVO.-0") fs::remove(work_ / name);
    }
    put("A.TXT", "old");
    std::vector<std::string> command = {"strace", "-o", "/dev/null", "-P", "A.TXT",
                                        "-e", "trace=openat,renameat2"};
    // The name as the run gives it, which strace matches as it is. Its second
    // opening is the new file's creation, after the one that looked at the old file.
    if (c.createRefused) command.insert(command.end(), {"-e", "inject=openat:error=ENOSPC:when=2"});
    if (c.signalled) command.insert(command.end(), {"-e", "inject=renameat2:signal=SIGINT:when=1"});
    command.insert(command.end(), {KELMPACK_BINARY, "extract", "--overwrite", "ZARVO.-0"});
    pid_t child = startChild(command, {.directory = work_,
                                       .output = scratch_ / "stdout",
                                       .errors = scratch_ / "stderr",
                                       .prepare = leakCheckOffUnderTrace});
    int status = 0;
    waitpid(child, &status, 0);
    if (c.signalled) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
    EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"A.TXT", "ZARVO.-0"}));
    if (c.content) {
      EXPECT_EQ(readFile(work_ / "A.TXT"), c.content);
    }
  }
}

TEST_F(KelmpackTest, ExtractNeverWritesThroughALinkNorOverTheArchive) {
  if (otherBuild()) GTEST_SKIP() << "links as POSIX makes them";
  struct Case {
    const char* what;
    void (*setup)(const fs::path& game, const fs::path& outside);
    int status;
    std::map<std::string, std::string> outside;  // what stands outside the directory afterwards
    std::string setup_cfg;                       // SETUP.CFG in the directory, "<link>" for a link
  };
  const Case cases[] = {
      {"a symbolic link to a file with content",
       [](const fs::path& g, const fs::path& o) { writeFile(o / "outside", "outside"), fs::create_symlink(o / "outside", g / "SETUP.CFG"); },
       1, {{"outside", "outside"}}, "<link>"},
      {"a dangling symbolic link",
       [](const fs::path& g, const fs::path& o) { fs::create_symlink(o / "made", g / "SETUP.CFG"); },
       1, {}, "<link>"},
      {"a hard link to a file outside",
       [](const fs::path& g, const fs::path& o) { writeFile(o / "outside", "outside"), fs::create_hard_link(o / "outside", g / "SETUP.CFG"); },
       0, {{"outside", "outside"}}, "new"},
      {"an empty file with a hard link outside",
       [](const fs::path& g, const fs::path& o) { writeFile(o / "outside", ""), fs::create_hard_link(o / "outside", g / "SETUP.CFG"); },
       1, {{"outside", ""}}, ""},
  };
  for (const Case& c : cases) {
    fs::path game = work_ / "game";
    fs::path outside = root_ / "outside";
    fs::remove_all(game);
    fs::remove_all(outside);
    fs::create_directory(game);
    fs::create_directory(outside);
    c.setup(game, outside);
    put("ZARVO.-0", text(entry("SETUP.CFG", bytesOf("new"))));
    ProcessRun extracted = kelmpack({"extract", "--overwrite", "-C", "game", "ZARVO.-0"});
    EXPECT_EQ(extracted.status, c.status) << c.what << ": " << extracted.err;
    EXPECT_EQ(filesIn(outside), c.outside) << c.what;
    fs::path written = game / "SETUP.CFG";
    EXPECT_EQ(fs::is_symlink(written) ? "<link>" : readFile(written), c.setup_cfg) << c.what;
  }

  // A negative size meets the link in kelmbrix's order: the replacement's
  // deletion is refused before the copy fails.
  for (const Case& c : cases) {
    if (c.setup_cfg != "<link>" || c.outside.empty()) continue;
    fs::remove_all(work_ / "game");
    fs::remove_all(root_ / "outside");
    fs::create_directory(work_ / "game");
    fs::create_directory(root_ / "outside");
    c.setup(work_ / "game", root_ / "outside");
    put("ZARVO.-0", text(entryHeader(HeaderFields{"SETUP.CFG", -1, -1})));
    ProcessRun extracted = kelmpack({"extract", "--overwrite", "-C", "game", "ZARVO.-0"});
    EXPECT_EQ(extracted.status, 1) << c.what;
    EXPECT_NE(extracted.err.find("run-time error 75"), std::string::npos) << c.what << ": " << extracted.err;
    EXPECT_EQ(filesIn(root_ / "outside"), c.outside) << c.what;
    EXPECT_TRUE(fs::is_symlink(work_ / "game" / "SETUP.CFG")) << c.what;
  }

  // The archive itself, by its own name or another.
  std::string archive = text(concat({entry("ZARVO.-0", bytesOf("evil")), entry("B.TXT", bytesOf("b"))}));
  for (const char* name : {"zarvo.-0", "OTHER.-0"}) {
    fs::remove_all(work_ / "game");
    fs::create_directory(work_ / "game");
    writeFile(work_ / "game" / name, archive);
    if (std::string(name) == "OTHER.-0") fs::create_hard_link(work_ / "game" / name, work_ / "game" / "ZARVO.-0");
    ProcessRun overwrite = kelmpack({"extract", "--overwrite", name}, work_ / "game");
    EXPECT_EQ(overwrite.status, 1) << name;
    EXPECT_NE(overwrite.err.find("run-time error 55"), std::string::npos) << name << ": " << overwrite.err;
    ProcessRun keep = kelmpack({"extract", "--keep", name}, work_ / "game");
    EXPECT_EQ(keep.status, 0) << name << ": " << keep.err;
    EXPECT_EQ(readFile(work_ / "game" / name), archive) << name;
    EXPECT_EQ(readFile(work_ / "game" / "B.TXT"), "b") << name;
  }
}

TEST_F(KelmpackTest, TheReadmeExamplesWorkInOrder) {
  if (otherBuild()) GTEST_SKIP() << "the examples name the command kelmpack";
  std::string readme = readFile(KELMBRIX_README);
  size_t start = readme.find("```sh\nkelmpack create ");
  ASSERT_NE(start, std::string::npos);
  start += 6;
  std::istringstream examples(readme.substr(start, readme.find("```", start) - start));
  put("readme.txt", "read me");
  put("setup.cfg", "old setup");
  put("my.cfg", "my setup");
  for (std::string line; std::getline(examples, line);) {
    std::string command = line.substr(0, line.find("  #"));
    for (size_t at = 0; (at = command.find("kelmpack ", at)) != std::string::npos; at += std::string(KELMPACK_BINARY).size()) {
      command.replace(at, 8, KELMPACK_BINARY);
    }
    ProcessRun example = run({"sh", "-c", command}, work_);
    EXPECT_EQ(example.status, 0) << line << ": " << example.err;
  }
  EXPECT_EQ(filesIn(work_ / "out"), (std::map<std::string, std::string>{{"README.TXT", "read me"}, {"SETUP.CFG", "my setup"}}));
}

TEST_F(KelmpackTest, CommandLine) {
  put("ZARVO.-0", text(entry("A.TXT", bytesOf("a"))));
  // Each refusal with what it names.
  const std::pair<std::vector<std::string>, std::string> usageErrors[] = {
      {{}, "subcommand"},
      {{"frobnicate"}, "frobnicate"},
      {{"--bogus", "list", "ZARVO.-0"}, "--bogus"},
      {{"list"}, "ARCHIVE"},
      {{"list", ""}, "ARCHIVE"},
      {{"create", "", "ZARVO.-0"}, "ARCHIVE"},
      {{"list", "--yaml", "ZARVO.-0"}, "--yaml"},
      {{"replace", "ZARVO.-0", "A.TXT"}, "FILE"},
      {{"extract", "--keep", "--overwrite", "ZARVO.-0"}, "--keep"}};
  for (const auto& [arguments, named] : usageErrors) {
    ProcessRun refused = kelmpack(arguments);
    EXPECT_EQ(refused.status, 2) << named;
    EXPECT_EQ(refused.err.rfind("kelmpack: ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(named), std::string::npos) << refused.err;
  }
  ProcessRun version = kelmpack({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(lines(version.out), "kelmpack " KELMPACK_VERSION "\n");
  ProcessRun help = kelmpack({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"list", "check", "create", "replace", "extract"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
  ProcessRun missing = kelmpack({"list", "MISSING.-0"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("MISSING.-0"), std::string::npos);
}

TEST_F(KelmpackTest, ALostOutputIsAWriteError) {
  if (otherBuild()) GTEST_SKIP() << "a full device, a closed descriptor and a broken pipe as POSIX has them";
  put("ZARVO.-0", text(concat({entry("A.TXT", bytesOf("a")), entry("a.txt", bytesOf("b"))})));
  enum class Loss { FullDevice, Closed, BrokenPipe };
  const std::pair<Loss, const char*> losses[] = {{Loss::FullDevice, "No space left on device"},
                                                 {Loss::Closed, "Bad file descriptor"},
                                                 {Loss::BrokenPipe, "Broken pipe"}};
  const std::vector<std::string> commands[] = {{"list", "ZARVO.-0"}, {"list", "--json", "ZARVO.-0"},
                                               {"check", "ZARVO.-0"}, {"--help"}, {"--version"}};
  for (const auto& [loss, reason] : losses) {
    for (const auto& arguments : commands) {
      std::string what = arguments[0] + (arguments.size() > 2 ? " " + arguments[1] : "") + ", " + reason;
      auto loseTheOutput = [loss] {
        int out = -1;
        int ends[2];
        switch (loss) {
          case Loss::FullDevice: out = open("/dev/full", O_WRONLY); break;
          case Loss::Closed: close(1); break;
          case Loss::BrokenPipe:
            // Read by nobody, with SIGPIPE ignored: every write fails.
            if (pipe(ends) != 0) _exit(127);
            close(ends[0]);
            out = ends[1];
            signal(SIGPIPE, SIG_IGN);
            break;
        }
        if (loss != Loss::Closed && (out < 0 || dup2(out, 1) < 0)) _exit(127);
      };
      std::vector<std::string> command = programCommand(KELMPACK_BINARY, "KELMPACK_COMMAND");
      command.insert(command.end(), arguments.begin(), arguments.end());
      int status = runChild(command, {.directory = work_, .errors = scratch_ / "stderr", .prepare = loseTheOutput});
      EXPECT_EQ(status, 1) << what;
      EXPECT_EQ(readFile(scratch_ / "stderr"), std::string("kelmpack: write error: ") + reason + "\n") << what;
    }
  }
}

}  // namespace

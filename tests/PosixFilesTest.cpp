// File channels on the POSIX host with real files in scratch directories. Each
// case runs as one program run in a child process, as an unprivileged user
// when the suite runs as root, so that permissions mean what they say.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <set>

#include "host/SetAsideName.h"
#include "host/posix/PosixErrors.h"
#include "host/posix/PosixFiles.h"
#include "host/memory/MemoryHost.h"
#include "host/posix/PosixHost.h"
#include "host/posix/SystemCalls.h"
#include "runtime/Channels.h"
#include "runtime/Console.h"
#include "runtime/Run.h"
#include "support/MemoryRun.h"
#include "support/ProgramUnderTest.h"
#include "support/ScratchFiles.h"
#include "support/WriteWatch.h"

namespace fs = std::filesystem;

// While set, the next allocation that may fail fails, as it does when memory runs out.
bool nextNothrowAllocationFails = false;

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (nextNothrowAllocationFails) {
    nextNothrowAllocationFails = false;
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

constexpr int32_t CopyChunk = 10000;

// Output of the child for the caller to check.
void say(const std::string& text) {
  std::string line = text + "\n";
  if (write(1, line.data(), line.size()) < 0) _exit(97);
}

// The whole content of a channel's file, read from position 0.
std::string channelText(int number) {
  Text text = Text(std::string(static_cast<size_t>(channelLength(number)), ' '));
  seekChannel(number, 0);
  readBlock(number, text);
  return text.bytes();
}

// Enters a user and mount namespace of its own, whose mounts no other process
// sees. Ends the child when the machine refuses: the cases that need it then fail.
void enterOwnMountNamespace() {
  std::string uid = std::to_string(getuid());
  std::string gid = std::to_string(getgid());
  // A process that gave up root is not dumpable, which hides its own /proc files from it.
  if (prctl(PR_SET_DUMPABLE, 1) != 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(80);
  auto put = [](const char* file, const std::string& text) {
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0) _exit(81);
  };
  put("/proc/self/setgroups", "deny");
  put("/proc/self/uid_map", "0 " + uid + " 1");
  put("/proc/self/gid_map", "0 " + gid + " 1");
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(82);
}

// Puts a small tmpfs holding OLD.TXT on the current directory (mount options
// as given), read-only when asked.
void mountSmallDisk(bool readOnly, const char* options) {
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) _exit(80);
  enterOwnMountNamespace();
  if (mount("tmpfs", here, "tmpfs", 0, options) != 0 || chdir(here) != 0) _exit(82);
  int fd = open("OLD.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, "old", 3) != 3 || close(fd) != 0) _exit(81);
  if (readOnly && mount(nullptr, here, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) _exit(83);
}

// A listening Unix socket at the name, left to the child's end.
void bindSocket(const char* name) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, name, sizeof address.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) _exit(84);
}

std::string report(RunTimeError code) { return std::string("\r\n") + errorMessage(code) + " in module KELMBRIX"; }

struct ChildRun {
  int status = -1;  // exit status, -1 when the child did not exit normally
  std::string output;
};

class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() == 0) {
      ASSERT_EQ(chown(root_.c_str(), Nobody, Nobody), 0);
    }
  }

  // Runs setup and body as one program run in `where` (relative to the
  // scratch root, made when missing). Setup runs before the program starts.
  // The run's effective user is nobody; its real user is realUser.
  ChildRun run(const std::string& where, const std::function<void()>& setup, const std::function<void()>& body,
               uid_t realUser = Nobody) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      alarm(30);  // a run that hangs fails instead of stopping the suite
      close(fds[0]);
      int null = open("/dev/null", O_RDONLY);
      if (null < 0 || dup2(null, 0) < 0 || dup2(fds[1], 1) < 0) _exit(90);
      close(null);
      close(fds[1]);
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(Nobody, Nobody, Nobody) != 0 ||
                             setresuid(realUser, Nobody, realUser) != 0)) {
        _exit(91);
      }
      if (geteuid() == 0) _exit(92);
      fs::path directory = where.starts_with("/") ? fs::path(where) : root_ / where;
      std::error_code ignored;
      fs::create_directories(directory, ignored);
      if (chdir(directory.c_str()) != 0) _exit(93);
      setup();
      static char name[] = "kelmbrix";
      char* argv[] = {name, nullptr};
      PosixHost host(1, argv);
      startRun(host.services());
      body();
      endProgram();
    }
    close(fds[1]);
    ChildRun result;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
  }

  ScratchDirectory scratch_{"kb"};
  fs::path root_ = scratch_.path();
};

// A listing's names through many rebuilds of its table and many removals,
// with names added again after their removal.
TEST(EntryOrderTest, KeepsNamesInDirectoryOrderThroughGrowthAndRemovals) {
  EntryOrder order;
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    std::string name = "N" + std::to_string(i);
    ASSERT_TRUE(order.add(name)) << name;
    expected.push_back(name);
  }
  EXPECT_FALSE(order.add("N7"));
  for (int i = 0; i < 1000; i += 3) {
    ASSERT_TRUE(order.remove("N" + std::to_string(i))) << i;
    expected[static_cast<size_t>(i)].clear();
  }
  EXPECT_FALSE(order.remove("N3"));
  EXPECT_FALSE(order.remove("N1000"));
  // Churn that leaves removed slots everywhere: each probe must still end.
  for (int i = 0; i < 5000; ++i) {
    std::string name = "T" + std::to_string(i);
    ASSERT_TRUE(order.add(name));
    ASSERT_TRUE(order.remove(name));
    expected.emplace_back();
  }
  EXPECT_TRUE(order.add("N3"));
  expected.push_back("N3");
  EXPECT_EQ(order.names(), expected);
  for (int i = 0; i < 1000; ++i) {
    std::string name = "N" + std::to_string(i);
    EXPECT_EQ(order.contains(name), i % 3 != 0 || i == 3) << name;
  }
  EXPECT_FALSE(order.contains("T42"));
}

TEST_F(PosixFilesTest, NamesFindTheHostEntriesDosWouldSee) {
  auto setup = [] {
    writeFile("readme.txt", "readme");
    fs::create_directory("Documents");
    writeFile("Documents/inner.txt", "inner");
    writeFile("caf\xc3\xa9.-0", "cafe");
    writeFile("two.txt", "lower");
    writeFile("TWO.TXT", "upper");
    writeFile("longfilename2", "second");
    writeFile("longfilename1", "first");
    writeFile("../top.txt", "top");
  };
  const std::pair<std::string, std::string> cases[] = {
      {"readme.txt", "readme"},
      {"README.TXT", "readme"},
      {"c:readme.txt", "readme"},
      {"DOCUMENT.S\\INNER.TXT", "inner"},
      {"documents/inner.txt", "inner"},
      {"caf\x82.-0", "cafe"},
      {"TWO.TXT", "upper"},
      {"two.txt", "upper"},
      // A long name is never taken for a file's DOS name: a new, empty LONGFILE.NAM.
      {"longfilename", ""},
      {"..\\top.txt", "top"},
      {"../game/readme.txt", "readme"},
      {"DOCUMENT.S\\..\\.\\readme.txt", "readme"},
  };
  ChildRun result = run("game", setup, [&] {
    for (const auto& [name, content] : cases) {
      openChannel(Text(name), 1);
      say(name + "=" + channelText(1));
      closeChannel(1);
    }
  });
  std::string expected;
  for (const auto& [name, content] : cases) expected += name + "=" + content + "\n";
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.status, 0);
}

TEST_F(PosixFilesTest, AbsolutePathsAreWalkedFromTheRoot) {
  writeFile(root_ / "Zarvo.-0", "archive");
  if (geteuid() == 0) {
    ASSERT_EQ(chown((root_ / "Zarvo.-0").c_str(), Nobody, Nobody), 0);
  }
  std::string typed = (root_ / "ZARVO.-0").string();
  for (const char* where : {"/", "game"}) {
    ChildRun result = run(where, [] {}, [&] {
      openChannel(Text(typed), 1);
      say(channelText(1));
    });
    EXPECT_EQ(result.output, "archive\n") << where;
  }
}

TEST_F(PosixFilesTest, FoldersThatShareADosFormAreReachedByNoneOfIt) {
  fs::create_directories(root_ / "zarvo-backup1");
  fs::create_directories(root_ / "zarvo-backup2");
  writeFile(root_ / "zarvo-backup1/ZARVO.-0", "one");
  writeFile(root_ / "zarvo-backup2/ZARVO.-0", "two");
  if (geteuid() == 0) {
    for (const char* name : {"zarvo-backup1", "zarvo-backup2", "zarvo-backup1/ZARVO.-0", "zarvo-backup2/ZARVO.-0"}) {
      ASSERT_EQ(chown((root_ / name).c_str(), Nobody, Nobody), 0);
    }
  }
  const std::pair<std::string, std::string> cases[] = {
      {(root_ / "zarvo-backup1/ZARVO.-0").string(), report(PathNotFound)},
      {(root_ / "zarvo-backup2/ZARVO.-0").string(), report(PathNotFound)},
      {"../zarvo-backup2/zarvo.-0", report(PathNotFound)},
      {"zarvo.-0", "two\n"},
  };
  for (const auto& [typed, expected] : cases) {
    ChildRun result = run("zarvo-backup2", [] {}, [&] {
      openChannel(Text(typed), 1);
      say(channelText(1));
    });
    EXPECT_EQ(result.output.substr(0, expected.size()), expected) << typed;
  }
}

TEST_F(PosixFilesTest, ACurrentDirectoryWithoutADosNameStillWorks) {
  // The game lives where no DOS name can reach it; its files and its parent
  // are reached through the current directory itself.
  ChildRun result = run(".local/share/zarvo game", [] { writeFile("../archive.-0", "up"); }, [&] {
    openChannel(Text("new.txt"), 2);
    writeBlock(2, Text("made"));
    closeChannel(2);
    openChannel(Text("..\\archive.-0"), 1);
    say(channelText(1));
  });
  EXPECT_EQ(result.output, "up\n");
  EXPECT_EQ(readFile(root_ / ".local/share/zarvo game/NEW.TXT"), "made");
}

// Each folder of the current directory's path is named by the DOS form that
// finds it from its parent, and by none when no form does.
TEST_F(PosixFilesTest, TheCurrentDirectoryIsNamedByTheFormsThatFindItsFolders) {
  auto dosPathOf = [&](const std::string& where, const std::function<void()>& setup = [] {}) {
    ChildRun result = run(where, setup, [] {
      std::string directory;
      say(currentRun().host.files.currentDirectory('C', directory).done() ? directory : "not named");
    });
    return result.output;
  };
  std::string above = dosPathOf("");
  ASSERT_FALSE(above.empty());
  above.pop_back();
  const fs::path made[] = {"GAMES/ZARVO", "games2/zarvo", "Sub/in", "sub", "TWIN", "twin",
                           "Documents", "zarvo-backup1/in", "zarvo-backup2", ".hidden/in", "a.b.c",
                           "shut/zarvo", "shut/SAVES", "Alike"};
  for (const fs::path& folder : made) fs::create_directories(root_ / folder);
  writeFile(root_ / "DOCUMENT.S-O", "x");
  fs::create_directory(root_ / "documents-old");
  writeFile(root_ / "alike", "x");
  ASSERT_EQ(chmod((root_ / "shut").c_str(), 0711), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"GAMES/ZARVO", "\\GAMES\\ZARVO"},
      {"games2/zarvo", "\\GAMES2\\ZARVO"},
      {"Sub/in", "\\<>\\IN"},  // "sub" differs from it in case alone
      {"TWIN", "\\TWIN"},      // the entry of exactly the name comes first
      {"twin", "\\<>"},
      {"Documents", "\\DOCUMENT.S"},
      {"documents-old", "\\<>"},  // a file has its form as its name
      {"zarvo-backup1/in", "\\<>\\IN"},  // two folders share the form
      {".hidden/in", "\\<>\\IN"},
      {"a.b.c", "\\<>"},
      {"Alike", "\\<>"},  // another entry differs from it in case alone
      // A folder that may not be read is searched for its exact name alone.
      {"shut/SAVES", "\\SHUT\\SAVES"},
      {"shut/zarvo", "\\SHUT\\<>"},
  };
  for (const auto& [where, expected] : cases) {
    EXPECT_EQ(dosPathOf(where), above + expected + "\n") << where;
  }
  // So is every folder when the reading of directories fails.
  auto failingReads = [] {
    systemCalls.readdir = [](DIR*) -> dirent* {
      errno = EIO;
      return nullptr;
    };
  };
  for (const auto& [where, expected] : {std::pair{"GAMES/ZARVO", "\\GAMES\\ZARVO\n"}, {"games2/zarvo", "\\<>\\<>\n"}}) {
    std::string path = dosPathOf(where, failingReads);
    EXPECT_TRUE(path.ends_with(expected)) << where << ": " << path;
  }
}

TEST_F(PosixFilesTest, NewFilesGetTheirDosNameAsHostName) {
  ChildRun result = run("game", [] {}, [&] {
    for (const char* name : {"abc.txt", "ABCDEFGHIJKLM", "\x82t\xe9.dat", "a b"}) {
      openChannel(Text(name), 2);
      closeChannel(2);
    }
  });
  EXPECT_EQ(result.status, 0);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_ / "game")) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"ABC.TXT", "ABCDEFGH.IJK", "\xc3\xa9T\xce\x98.DAT", "A B"}));
}

TEST_F(PosixFilesTest, FileFailuresGiveTheirErrors) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::function<void()> body;
    RunTimeError error;
  };
  const Case cases[] = {
      {"missing directory", [] {}, [] { openChannel(Text("NODIR\\A.TXT"), 1); }, PathNotFound},
      {"a file used as a directory", [] { writeFile("file.txt", "x"); },
       [] { openChannel(Text("FILE.TXT\\A.TXT"), 1); }, PathNotFound},
      {"a directory given as a file", [] { fs::create_directory("sub"); }, [] { openChannel(Text("SUB"), 1); },
       PathFileAccessError},
      {"the current directory given as a file", [] {}, [] { openChannel(Text("."), 1); }, PathFileAccessError},
      {"unreadable file", [] { writeFile("secret", "x"), chmod("secret", 0); },
       [] { openChannel(Text("SECRET"), 1); }, PathFileAccessError},
      {"creation in a read-only directory", [] { fs::create_directory("ro"), chmod("ro", 0555); },
       [] { openChannel(Text("RO\\NEW.TXT"), 1); }, PathFileAccessError},
      {"too many open files",
       [] {
         rlimit limit{3, 3};
         setrlimit(RLIMIT_NOFILE, &limit);
         writeFile("a.txt", "x");
       },
       [] { openChannel(Text("A.TXT"), 1); }, PathFileAccessError},
      {"a FIFO, which must neither hang the open nor feed the run", [] { mkfifo("fifo", 0666); },
       [] { openChannel(Text("FIFO"), 1); }, PathFileAccessError},
      {"a read-only FIFO", [] { mkfifo("fifo", 0444); }, [] { openChannel(Text("FIFO"), 1); }, PathFileAccessError},
      {"a socket", [] { bindSocket("sock"); }, [] { openChannel(Text("SOCK"), 1); }, PathFileAccessError},
      {"a folder whose DOS form two folders share",
       [] { fs::create_directories("zarvo-backup1"), fs::create_directories("zarvo-backup2"); },
       [] { openChannel(Text("ZARVO-BA.CKU\\A.TXT"), 1); }, PathNotFound},
      {"a folder whose DOS form another entry has as its name",
       [] { fs::create_directories("documents-old"), writeFile("DOCUMENT.S-O", "x"); },
       [] { openChannel(Text("DOCUMENT.S-O\\A.TXT"), 1); }, PathNotFound},
      {"a folder name in two cases, neither exact", [] { fs::create_directories("Sub"), fs::create_directories("sub"); },
       [] { openChannel(Text("SUB\\A.TXT"), 1); }, PathNotFound},
      {"another drive", [] {}, [] { openChannel(Text("D:A.TXT"), 1); }, DeviceUnavailable},
      {"another drive's root", [] {}, [] { openChannel(Text("D:\\A.TXT"), 1); }, DeviceUnavailable},
      {"delete: no match", [] {}, [] { deleteFile(Text("NONE.TXT")); }, FileNotFound},
      {"delete: a directory", [] { fs::create_directory("dir.txt"); }, [] { deleteFile(Text("DIR.TXT")); },
       FileNotFound},
      {"delete: a hidden file", [] { writeFile(".hidden", "x"); }, [] { deleteFile(Text("*")); }, FileNotFound},
      {"delete: open on a channel", [] { writeFile("a.txt", "x"); },
       [] {
         openChannel(Text("a.txt"), 1);
         deleteFile(Text("A.TXT"));
       },
       FileAlreadyOpen},
      {"delete: open under another name", [] { writeFile("a.txt", "x"), symlink("a.txt", "alias.txt"); },
       [] {
         openChannel(Text("alias.txt"), 1);
         deleteFile(Text("A.TXT"));
       },
       FileAlreadyOpen},
      {"delete: a device", [] {}, [] { deleteFile(Text("\\dev\\null")); }, FileNotFound},
  };
  for (const Case& c : cases) {
    ChildRun result = run("game", c.setup, c.body);
    EXPECT_EQ(result.output.substr(0, report(c.error).size()), report(c.error)) << c.what << ": " << result.output;
    EXPECT_EQ(result.status, 0) << c.what;
    std::error_code ignored;
    fs::remove_all(root_ / "game", ignored);
    if (fs::exists(root_ / "game")) {
      fs::permissions(root_ / "game" / "ro", fs::perms::owner_all, ignored);
      fs::remove_all(root_ / "game");
    }
  }
}

// A file's mode bounds its channel: a read-only file opens for reading only,
// and one that may be written but not read is still asked about and written,
// as the write-only open that DOS falls back to gave.
TEST_F(PosixFilesTest, AFilesModeBoundsItsChannel) {
  struct Case {
    const char* what;
    const char* name;
    const char* content;
    mode_t mode;
    std::function<void()> body;
    std::string output;  // before the report
    std::string after;   // the file's bytes after the run
  };
  const Case cases[] = {
      {"a read-only file opens for reading only", "ro.txt", "kept", 0444,
       [] {
         openChannel(Text("RO.TXT"), 1);
         say(channelText(1));
         writeBlock(1, Text("lost"));
       },
       "kept\n", "kept"},
      {"a file that may be written but not read opens and takes writes", "w.txt", "old", 0200,
       [] {
         openChannel(Text("W.TXT"), 2);
         say(std::to_string(channelLength(2)));
         writeBlock(2, Text("new!"));
         Text got("?");
         readBlock(2, got);
       },
       "3\n", "new!"},
  };
  for (const Case& c : cases) {
    ChildRun result = run("game", [&] { writeFile(c.name, c.content), chmod(c.name, c.mode); }, c.body);
    std::string expected = c.output + report(PathFileAccessError);
    EXPECT_EQ(result.output.substr(0, expected.size()), expected) << c.what << ": " << result.output;
    EXPECT_EQ(readFile(root_ / "game" / c.name), c.after) << c.what;
  }

  // Nor is a read-only file deleted.
  ChildRun result = run("game", [] {}, [] { deleteFile(Text("ro.txt")); });
  EXPECT_NE(result.output.find(report(PathFileAccessError)), std::string::npos) << result.output;
  EXPECT_EQ(readFile(root_ / "game/ro.txt"), "kept");
}

TEST_F(PosixFilesTest, LinksAtOutputNamesAreNeverWrittenThrough) {
  auto setup = [] {
    writeFile("target.dat", "keep");
    symlink("target.dat", "link.txt");
    symlink("missing.dat", "DANGLE.TXT");
  };
  ChildRun result = run("game", setup, [] {
    openChannel(Text("LINK.TXT"), 2);
    say(channelText(2));
    writeBlock(2, Text("lost"));
  });
  EXPECT_EQ(result.output.substr(0, 5), "keep\n");
  EXPECT_NE(result.output.find(report(PathFileAccessError)), std::string::npos) << result.output;

  result = run("game", [] {}, [] { deleteFile(Text("LINK.TXT")); });
  EXPECT_NE(result.output.find(report(PathFileAccessError)), std::string::npos) << result.output;
  result = run("game", [] {}, [] { openChannel(Text("DANGLE.TXT"), 2); });
  EXPECT_NE(result.output.find(report(PathFileAccessError)), std::string::npos) << result.output;

  EXPECT_EQ(readFile(root_ / "game/target.dat"), "keep");
  EXPECT_TRUE(fs::is_symlink(root_ / "game/link.txt"));
  EXPECT_TRUE(fs::is_symlink(root_ / "game/DANGLE.TXT"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "game/missing.dat")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "game/MISSING.DAT")));
}

TEST_F(PosixFilesTest, AShortWriteFromTheKernelIsADiskFull) {
  auto setup = [] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  ChildRun result = run("game", setup, [] {
    std::string data(1500, 'd');
    openChannel(Text("OUT.DAT"), 2);
    writeBlock(2, reinterpret_cast<const uint8_t*>(data.data()), 600);
    writeBlock(2, reinterpret_cast<const uint8_t*>(data.data()), 900);
  });
  EXPECT_EQ(result.output.substr(0, report(DiskFull).size()), report(DiskFull)) << result.output;
  EXPECT_EQ(fs::file_size(root_ / "game/OUT.DAT"), 1000u);
}

TEST_F(PosixFilesTest, PositionsStopAtTheLargestSignedCount) {
  ChildRun result = run("game", [] {}, [] {
    openChannel(Text("BIG.DAT"), 1);
    seekChannel(1, 2147483646);
    writeBlock(1, Text("a"));
    say(std::to_string(channelLength(1)));
    writeBlock(1, Text("b"));
  });
  EXPECT_EQ(result.output.substr(0, 11), "2147483647\n");
  EXPECT_NE(result.output.find(report(BadRecordNumber)), std::string::npos) << result.output;
}

TEST_F(PosixFilesTest, TheNullDeviceIsACharacterDeviceChannel) {
  ChildRun result = run("game", [] {}, [] {
    openChannel(Text("/dev/null"), 1);
    writeBlock(1, Text("12345"));
    seekChannel(1, -1);
    Text got("xyz");
    readBlock(1, got);
    say(std::to_string(channelLength(1)) + " " + std::to_string(channelPosition(1)) + " " +
        std::to_string(got.bytes() == std::string(3, '\0')));
  });
  EXPECT_EQ(result.output, "5 5 1\n");
}

// The host answers a new file's length and a regular file's device
// information without asking the kernel, as long as that answer holds: a
// write through any channel, and a handle's number coming back on a device,
// change them.
TEST_F(PosixFilesTest, WhatTheHostKnowsOfItsOwnFilesFollowsTheirChanges) {
  ChildRun result = run("game", [] {}, [] {
    openChannel(Text("NEW.DAT"), 1);
    std::string lengths = std::to_string(channelLength(1));
    openChannel(Text("NEW.DAT"), 2);
    writeBlock(2, Text("abc"));
    lengths += " " + std::to_string(channelLength(1));
    closeChannel(2);
    closeChannel(1);
    openChannel(Text("ANOTHER.DAT"), 1);
    closeChannel(1);
    openChannel(Text("/dev/null"), 1);  // on the number the file's handle had
    writeBlock(1, Text("12345"));
    say(lengths + " " + std::to_string(channelLength(1)));
  });
  EXPECT_EQ(result.output, "0 3 5\n");
}

// The length an open found answers the length asked right after it, but not
// once the file may have changed: after a write through another channel, or
// another program's change during a wait for a key.
TEST_F(PosixFilesTest, TheLengthFoundAtTheOpenIsForgottenWhenTheFileMayHaveChanged) {
  auto setup = [] {
    writeFile("old.dat", "12");
    writeFile("keys", "y");
    int keys = open("keys", O_RDONLY);
    ASSERT_TRUE(keys >= 0 && dup2(keys, STDIN_FILENO) == STDIN_FILENO);
  };
  ChildRun result = run("game", setup, [] {
    openChannel(Text("OLD.DAT"), 1);
    openChannel(Text("OLD.DAT"), 2);
    writeBlock(2, Text("abcdef"));
    std::string lengths = std::to_string(channelLength(1));
    closeChannel(2);
    closeChannel(1);
    openChannel(Text("OLD.DAT"), 1);
    std::ofstream("old.dat", std::ios::app) << "gh";
    pollKey();
    say(lengths + " " + std::to_string(channelLength(1)));
  });
  EXPECT_EQ(result.output, "6 8\n");
}

// A creation takes over what the open just before it found missing, but only
// for that name: every other name is mapped afresh and created as itself.
TEST_F(PosixFilesTest, ACreationIsUnderItsOwnNameWhateverTheOpenBeforeIt) {
  ChildRun result = run("game", [] {}, [] {
    bool isPattern = false;
    std::string a = resolveFileName(Text("A.TXT"), isPattern).bytes();
    std::string b = resolveFileName(Text("B.TXT"), isPattern).bytes();
    HostHandle handle = 0;
    HostFiles& files = currentRun().host.files;
    std::string answers;
    answers += files.openExisting(a, handle).answer == HostAnswer::FileNotFound ? "missing" : "?";
    answers += files.createFile(b, handle).done() && files.closeFile(handle).done() ? " B" : " ?";
    answers += files.createFile(a, handle).done() && files.closeFile(handle).done() ? " A" : " ?";
    answers += files.openExisting(a, handle).done() && files.closeFile(handle).done() ? " A" : " ?";
    answers += files.createFile(a, handle).answer == HostAnswer::AccessDenied ? " exists" : " ?";
    say(answers);
  });
  EXPECT_EQ(result.output, "missing B A A exists\n");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_ / "game")) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"A.TXT", "B.TXT"}));
}

TEST_F(PosixFilesTest, DeletionFollowsTheProgramsOwnChanges) {
  auto setup = [] {
    writeFile("a.txt", "a");
    writeFile("keep.dat", "k");
    writeFile(".hidden.txt", "h");
    fs::create_directory("dir.txt");
  };
  ChildRun result = run("game", setup, [] {
    openChannel(Text("B.TXT"), 2);  // created after the listing was read
    closeChannel(2);
    deleteFile(Text("*.TXT"));
    openChannel(Text("a.txt"), 2);  // gone, so made anew and empty
    say(std::to_string(channelLength(2)));
    closeChannel(2);
    deleteFile(Text("A.TXT"));
    deleteFile(Text("A.TXT"));
  });
  EXPECT_EQ(result.output.substr(0, 2), "0\n");
  EXPECT_NE(result.output.find(report(FileNotFound)), std::string::npos) << result.output;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_ / "game")) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"keep.dat", ".hidden.txt", "dir.txt"}));
}

// A name found once keeps its entry only until the run changes the listing:
// after the replacement of c.txt by C.TXT the name finds C.TXT, not a c.txt
// that another program wrote meanwhile.
TEST_F(PosixFilesTest, ANameFindsTheEntryOfTheListingAsTheRunChangedIt) {
  ChildRun result = run("game", [] { writeFile("c.txt", "old"); }, [] {
    openChannel(Text("C.TXT"), 2);
    say(std::to_string(channelLength(2)));
    closeChannel(2);
    deleteForReplacement(Text("C.TXT"));
    createChannel(Text("C.TXT"), 2);
    writeBlock(2, Text("new!"));
    closeChannel(2);
    writeFile("c.txt", "another");
    openChannel(Text("C.TXT"), 2);
    say(std::to_string(channelLength(2)));
    closeChannel(2);
  });
  EXPECT_EQ(result.output, "3\n4\n");
}

// Whether a file may be deleted is the effective user's question, not the
// real one's: root's file in a directory anyone may write stays.
TEST_F(PosixFilesTest, DeletionAsksForTheEffectiveUsersWriteAccess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run with another effective user";
  fs::create_directory(root_ / "game");
  fs::permissions(root_ / "game", fs::perms::all);
  writeFile(root_ / "game/a.txt", "kept");
  ChildRun result = run("game", [] {}, [] { deleteFile(Text("A.TXT")); }, 0);
  EXPECT_EQ(result.output.substr(0, report(PathFileAccessError).size()), report(PathFileAccessError)) << result.output;
  EXPECT_EQ(readFile(root_ / "game/a.txt"), "kept");
}

TEST_F(PosixFilesTest, ReadOnlyAndFullDisksGiveTheirErrors) {
  struct Case {
    const char* what;
    bool readOnly;
    const char* options;
    std::function<void()> body;
    std::string output;
    RunTimeError error;
  };
  const Case cases[] = {
      {"an existing file opens read-only and cannot be written", true, "size=64k",
       [] {
         openChannel(Text("old.txt"), 1);
         say(channelText(1));
         writeBlock(1, Text("new"));
       },
       "old\n", PermissionDenied},
      {"creation on a write-protected disk", true, "size=64k", [] { openChannel(Text("NEW.TXT"), 1); }, "", PermissionDenied},
      {"deletion on a write-protected disk", true, "size=64k", [] { deleteFile(Text("OLD.TXT")); }, "", PermissionDenied},
      {"a directory without room for another entry", false, "size=64k,nr_inodes=2",
       [] { openChannel(Text("NEW.TXT"), 1); }, "", TooManyFiles},
      {"a full disk", false, "size=64k",
       [] {
         std::string data(CopyChunk, 'd');
         openChannel(Text("BIG.DAT"), 2);
         for (int step = 0; step < 10; ++step) writeBlock(2, reinterpret_cast<const uint8_t*>(data.data()), CopyChunk);
       },
       "", DiskFull},
  };
  for (const Case& c : cases) {
    ChildRun result = run("game", [&] { mountSmallDisk(c.readOnly, c.options); }, c.body);
    std::string expected = c.output + report(c.error);
    EXPECT_EQ(result.output.substr(0, expected.size()), expected) << c.what;
    EXPECT_EQ(result.status, 0) << c.what;
  }
}

TEST_F(PosixFilesTest, ATerminalIsARawCharacterDeviceWhileItsChannelIsOpen) {
  // The terminal is a pseudo-terminal the child makes; its other end shows
  // what reached it, unprocessed.
  static int master = -1;
  static int observer = -1;
  static std::string terminal;
  auto setup = [] {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(70);
    terminal = ptsname(master);
    observer = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    if (observer < 0) _exit(71);
  };
  auto sameModes = [](const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
  };
  ChildRun result = run("game", setup, [&] {
    termios before;
    termios during;
    termios after;
    tcgetattr(observer, &before);
    openChannel(Text(terminal), 1);
    tcgetattr(observer, &during);
    writeBlock(1, Text("a\nb"));
    seekChannel(1, 99);
    std::string shown(16, '\0');
    ssize_t got = read(master, shown.data(), shown.size());
    shown.resize(got > 0 ? static_cast<size_t>(got) : 0);
    say(std::to_string(channelLength(1)) + " " + std::to_string(channelPosition(1)) + " " +
        std::to_string(shown == "a\nb") + " " + std::to_string((during.c_oflag & OPOST) == 0) +
        std::to_string((during.c_lflag & (ICANON | ECHO)) == 0));
    closeChannel(1);
    tcgetattr(observer, &after);
    say(std::to_string(sameModes(before, after)));
    // A terminal whose other end has gone refuses the transfer.
    openChannel(Text(terminal), 1);
    close(master);
    writeBlock(1, Text("x"));
  });
  EXPECT_EQ(result.output.substr(0, 13), "3 3 1 11\n1\n\r\n") << result.output;
  EXPECT_NE(result.output.find(report(DeviceIoError)), std::string::npos) << result.output;
}

// A channel on an existing file writes only to the very file it opened: when
// the name finds another file by its first write, or by the deletion after
// its close, nothing is written or deleted.
TEST_F(PosixFilesTest, AChannelWritesAndDeletesOnlyTheFileItOpened) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::function<void()> body;
    RunTimeError error;
    std::vector<std::pair<std::string, std::string>> files;  // what each file holds afterwards
  };
  auto writeAfter = [](const char* name, const std::function<void()>& change) {
    return [=] {
      openChannel(Text(name), 2);
      change();
      writeBlock(2, Text("lost"));
    };
  };
  const Case cases[] = {
      {"another file renamed over it", [] { writeFile("a.txt", ""), writeFile("new.txt", "newer"); },
       writeAfter("A.TXT", [] { rename("new.txt", "a.txt"); }), PathFileAccessError, {{"a.txt", "newer"}}},
      {"its directory replaced by another",
       [] { fs::create_directory("sub"), writeFile("sub/a.txt", ""), fs::create_directory("other"), writeFile("other/a.txt", ""); },
       writeAfter("SUB\\A.TXT", [] { rename("sub", "old"), rename("other", "sub"); }), PathFileAccessError,
       {{"sub/a.txt", ""}, {"old/a.txt", ""}}},
      {"a link put in its place", [] { writeFile("a.txt", ""), writeFile("target.dat", "keep"); },
       writeAfter("A.TXT", [] { unlink("a.txt"), symlink("target.dat", "a.txt"); }), PathFileAccessError,
       {{"target.dat", "keep"}}},
      {"renamed over after the close, before the deletion", [] { writeFile("a.txt", "asked"), writeFile("new.txt", "newer"); },
       [] {
         openChannel(Text("A.TXT"), 2);
         closeChannel(2);
         rename("new.txt", "a.txt");
         deleteFile(Text("A.TXT"));
       },
       FileNotFound, {{"a.txt", "newer"}}},
      {"the name unchanged", [] { writeFile("a.txt", "asked"); },
       [] {
         openChannel(Text("A.TXT"), 2);
         closeChannel(2);
         deleteFile(Text("A.TXT"));
         openChannel(Text("B.TXT"), 2);
         writeBlock(2, Text("made"));
         closeChannel(2);
         openChannel(Text("B.TXT"), 2);
         writeBlock(2, Text("re"));
       },
       0, {{"B.TXT", "rede"}}},
  };
  for (const Case& c : cases) {
    ChildRun result = run("game", c.setup, c.body);
    std::string expected = c.error ? report(c.error) : "";
    EXPECT_EQ(result.output.substr(0, expected.size()), expected) << c.what << ": " << result.output;
    for (const auto& [name, content] : c.files) {
      EXPECT_EQ(readFile(root_ / "game" / name), content) << c.what << ": " << name;
    }
    fs::remove_all(root_ / "game");
  }
  EXPECT_FALSE(fs::exists(root_ / "game/A.TXT"));
}

// A file that took the name of the one a channel opened, or a directory that
// took its directory's, is not even opened for writing to be refused: its
// watchers see nothing.
TEST_F(PosixFilesTest, WriteAccessIsNeverSoughtInAFileThatTookTheName) {
  for (const char* name : {"game/sub/a.txt", "game/other/a.txt", "game/b.txt"}) {
    fs::create_directories((root_ / name).parent_path());
    writeFile(root_ / name, "");
  }
  writeFile(root_ / "game/new.txt", "newer");
  if (geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      ASSERT_EQ(chown(entry.path().c_str(), Nobody, Nobody), 0);
    }
  }
  WriteWatch watch({root_ / "game", root_ / "game/sub", root_ / "game/other"});
  ASSERT_TRUE(watch.ok());
  const std::function<void()> bodies[] = {
      [] {
        openChannel(Text("SUB\\A.TXT"), 2);
        rename("sub", "old");
        rename("other", "sub");
        writeBlock(2, Text("lost"));
      },
      [] {
        openChannel(Text("B.TXT"), 2);
        rename("new.txt", "b.txt");
        writeBlock(2, Text("lost"));
      },
  };
  for (const auto& body : bodies) {
    ChildRun result = run("game", [] {}, body);
    EXPECT_EQ(result.output.substr(0, report(PathFileAccessError).size()), report(PathFileAccessError)) << result.output;
  }
  EXPECT_EQ(watch.writtenNames(), std::set<std::string>{});
  EXPECT_EQ(readFile(root_ / "game/b.txt"), "newer");
}

// Another program renames a newer file over the name while the deletion
// runs, just before the deletion's k-th system call, for every k: the newer
// file is never removed, whichever call it comes before.
int swapBeforeCall = 0;
int callsSoFar = 0;

template <auto Entry, typename R, typename... A>
R swappingCall(A... args) {
  if (++callsSoFar == swapBeforeCall) ::rename("new.txt", "a.txt");
  return (realSystemCalls().*Entry)(args...);
}

template <auto Entry, typename R, typename... A>
void swapBefore(R (*SystemCalls::*)(A...)) {
  systemCalls.*Entry = &swappingCall<Entry, R, A...>;
}

TEST_F(PosixFilesTest, AFileRenamedOverTheNameDuringItsDeletionStays) {
  bool reachedTheEnd = false;
  for (int k = 1; k <= 40 && !reachedTheEnd; ++k) {
    ChildRun result = run("game", [] { writeFile("a.txt", "asked"), writeFile("new.txt", "newer"); }, [k] {
      openChannel(Text("A.TXT"), 2);
      closeChannel(2);
      swapBeforeCall = k;
      swapBefore<&SystemCalls::open>(&SystemCalls::open);
      swapBefore<&SystemCalls::stat>(&SystemCalls::stat);
      swapBefore<&SystemCalls::lstat>(&SystemCalls::lstat);
      swapBefore<&SystemCalls::faccessat>(&SystemCalls::faccessat);
      swapBefore<&SystemCalls::statx>(&SystemCalls::statx);
      swapBefore<&SystemCalls::statfs>(&SystemCalls::statfs);
      swapBefore<&SystemCalls::renameat2>(&SystemCalls::renameat2);
      swapBefore<&SystemCalls::unlink>(&SystemCalls::unlink);
      swapBefore<&SystemCalls::opendir>(&SystemCalls::opendir);
      swapBefore<&SystemCalls::readdir>(&SystemCalls::readdir);
      deleteFile(Text("A.TXT"));
      systemCalls = realSystemCalls();
      say(callsSoFar < k ? "no swap" : "deleted");
    });
    reachedTheEnd = result.output.starts_with("no swap");
    // Deleted before the rename came, or refused as a vanished file is.
    bool deleted = result.output.starts_with("deleted") || reachedTheEnd;
    EXPECT_TRUE(deleted || result.output.starts_with(report(FileNotFound))) << k << ": " << result.output;
    fs::path kept = root_ / "game" / (reachedTheEnd ? "new.txt" : "a.txt");
    EXPECT_EQ(readFile(kept), "newer") << "renamed over before call " << k;
    int entries = static_cast<int>(std::distance(fs::directory_iterator(root_ / "game"), fs::directory_iterator()));
    EXPECT_EQ(entries, 1) << "renamed over before call " << k << ": something left beside it";
    fs::remove_all(root_ / "game");
  }
  EXPECT_TRUE(reachedTheEnd);
}

// An exclusive create that fails with errno, or succeeds where it is 0.
// The errno a creation fails with; NoMemoryAfterCreation: it succeeds, and
// the channel's record that follows finds no memory; WrittenAndNoMemory: as
// well, and another program writes to the new file first.
constexpr int NoMemoryAfterCreation = -2;
constexpr int WrittenAndNoMemory = -3;
int createError = 0;
int openRefusingCreation(const char* path, int flags, mode_t mode) {
  if (createError > 0 && (flags & O_CREAT)) {
    errno = createError;
    return -1;
  }
  int fd = realSystemCalls().open(path, flags, mode);
  if (createError < -1 && (flags & O_CREAT) && fd >= 0) {
    nextNothrowAllocationFails = true;
    if (createError == WrittenAndNoMemory) {
      int other = ::open(path, O_WRONLY | O_CLOEXEC);
      if (other < 0 || ::write(other, "theirs", 6) != 6) _exit(86);
      ::close(other);
    }
  }
  return fd;
}

// A file deleted for its replacement is removed only once the replacement
// is made: where its creation is refused, or the run ends before it or
// between the creation and the old file's deletion, the old file is back
// under its name, the run's new file gone, and nothing of the run's is left
// beside it. The old file's name is spelt as the new one would be, or not.
TEST_F(PosixFilesTest, AFileDeletedForItsReplacementStaysUntilTheReplacementIsMade) {
  const struct {
    const char* what;
    int createError;  // -1: the run ends before the creation
    std::string output;
    std::string kept;
    const char* file = "a.txt";
    int entries = 1;
  } cases[] = {
      {"no free inode", ENOSPC, report(TooManyFiles), "old precious"},
      {"a quota", EDQUOT, report(TooManyFiles), "old precious"},
      {"no right to create", EACCES, report(PathFileAccessError), "old precious"},
      {"the run ends first", -1, "", "old precious"},
      {"no memory once the new file is made", NoMemoryAfterCreation, report(OutOfMemory), "old precious"},
      {"no memory once the new file is made under the old one's spelling", NoMemoryAfterCreation,
       report(OutOfMemory), "old precious", "A.TXT"},
      // Another program's bytes in the new file: it stays, and the old one aside.
      {"no memory once the new file is made and written to", WrittenAndNoMemory, report(OutOfMemory), "theirs",
       "A.TXT", 2},
      {"the replacement made", 0, "created, signals let through\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRun result = run("game", [&c] { writeFile(c.file, "old precious"); }, [&c] {
      // The first record is made at the creation, not taken from a closed channel.
      if (c.createError >= -1) {
        openChannel(Text("A.TXT"), 2);
        closeChannel(2);
      }
      deleteForReplacement(Text("A.TXT"));
      if (c.createError == -1) endProgram();
      createError = c.createError;
      ReplacedSystemCall refusing(&SystemCalls::open, openRefusingCreation);
      createChannel(Text("A.TXT"), 2);
      // Signals wait only while the old file is away from its name.
      sigset_t held;
      sigprocmask(SIG_SETMASK, nullptr, &held);
      say(sigismember(&held, SIGTERM) ? "created, signals held" : "created, signals let through");
    });
    EXPECT_TRUE(result.output.starts_with(c.output)) << result.output;
    EXPECT_EQ(readFile(root_ / "game" / c.file), c.kept);
    int entries = static_cast<int>(std::distance(fs::directory_iterator(root_ / "game"), fs::directory_iterator()));
    EXPECT_EQ(entries, c.entries) << "something left beside it";
    fs::remove_all(root_ / "game");
  }
}

// A file mounted over an output name stands elsewhere: it is never written in
// place, as a file with other hard links is not, and its deletion is refused.
// The mounted files lie on the directory's own file system, so that only the
// mount tells them apart.
TEST_F(PosixFilesTest, AFileMountedOverANameIsNeverWrittenThrough) {
  auto setup = [] {
    writeFile("../outside.txt", ""), writeFile("../full.txt", "outside");
    writeFile("a.txt", ""), writeFile("b.txt", "");
    enterOwnMountNamespace();
    if (mount("../outside.txt", "a.txt", nullptr, MS_BIND, nullptr) != 0 ||
        mount("../full.txt", "b.txt", nullptr, MS_BIND, nullptr) != 0) {
      _exit(85);
    }
  };
  ChildRun result = run("game", setup, [] {
    openChannel(Text("A.TXT"), 2);
    writeBlock(2, Text("lost"));
  });
  EXPECT_EQ(result.output.substr(0, report(PathFileAccessError).size()), report(PathFileAccessError)) << result.output;
  fs::remove_all(root_ / "game");
  result = run("game", setup, [] {
    openChannel(Text("B.TXT"), 2);
    say(std::to_string(channelLength(2)));
    closeChannel(2);
    deleteFile(Text("B.TXT"));
  });
  std::string expected = "7\n" + report(PathFileAccessError);
  EXPECT_EQ(result.output.substr(0, expected.size()), expected) << result.output;
  EXPECT_EQ(readFile(root_ / "outside.txt"), "");
  EXPECT_EQ(readFile(root_ / "full.txt"), "outside");
}

// Every errno the file calls translate, with the answer the runtime gets and
// the error an open refused with it raises.
TEST(SetAsideNameTest, SpellsTheDrawInSixteenHexDigitsAndTheCountInDecimal) {
  struct Case {
    uint64_t drawn;
    unsigned count;
    const char* name;
  };
  const Case cases[] = {
      {0, 0, ".kelmbrix-0000000000000000-0"},
      {0x0123456789ABCDEFull, 10, ".kelmbrix-0123456789abcdef-10"},
      {0xFFFFFFFFFFFFFFFFull, 4294967295u, ".kelmbrix-ffffffffffffffff-4294967295"},
      {0xA000000000000005ull, 1234567, ".kelmbrix-a000000000000005-1234567"},
  };
  for (const Case& c : cases) EXPECT_EQ(setAsideName(c.drawn, c.count), c.name);
}

TEST(AnswerForErrnoTest, TranslatesEachErrnoToItsAnswerAndError) {
  const struct {
    int error;
    HostAnswer answer;
    DeviceFailureKind kind;  // for a device failure
    RunTimeError openError;  // 0: the open goes on (a missing file is created)
  } cases[] = {
      {0, HostAnswer::Done, {}, 0},
      {ENOENT, HostAnswer::FileNotFound, {}, 0},
      {ENOTDIR, HostAnswer::PathNotFound, {}, PathNotFound},
      {EACCES, HostAnswer::AccessDenied, {}, PathFileAccessError},
      {EPERM, HostAnswer::AccessDenied, {}, PathFileAccessError},
      {EISDIR, HostAnswer::AccessDenied, {}, PathFileAccessError},
      {ELOOP, HostAnswer::AccessDenied, {}, PathFileAccessError},
      {EEXIST, HostAnswer::AccessDenied, {}, PathFileAccessError},
      {EBUSY, HostAnswer::SharingViolation, {}, PermissionDenied},
      {ETXTBSY, HostAnswer::SharingViolation, {}, PermissionDenied},
      {EAGAIN, HostAnswer::LockViolation, {}, PermissionDenied},
      {EMFILE, HostAnswer::TooManyOpenFiles, {}, PathFileAccessError},
      {ENFILE, HostAnswer::TooManyOpenFiles, {}, PathFileAccessError},
      {ENOSPC, HostAnswer::DirectoryFull, {}, PathFileAccessError},
      {EDQUOT, HostAnswer::DirectoryFull, {}, PathFileAccessError},
      {EROFS, HostAnswer::DeviceFailure, DeviceFailureKind::WriteProtected, PermissionDenied},
      {EIO, HostAnswer::DeviceFailure, DeviceFailureKind::GeneralFailure, DeviceIoError},
      {ENXIO, HostAnswer::DeviceFailure, DeviceFailureKind::UnknownUnit, DeviceUnavailable},
      {ENODEV, HostAnswer::DeviceFailure, DeviceFailureKind::UnknownUnit, DeviceUnavailable},
      {ENOMEDIUM, HostAnswer::DeviceFailure, DeviceFailureKind::NotReady, DiskNotReady},
      {EMEDIUMTYPE, HostAnswer::DeviceFailure, DeviceFailureKind::UnknownMedium, DiskMediaError},
      {EINVAL, HostAnswer::Refused, {}, PathFileAccessError},
      {ENAMETOOLONG, HostAnswer::Refused, {}, PathFileAccessError},
  };
  for (const auto& c : cases) {
    HostResult result = answerForErrno(c.error);
    EXPECT_EQ(result.answer, c.answer) << strerror(c.error);
    if (c.answer == HostAnswer::DeviceFailure) {
      EXPECT_EQ(result.failure.kind, c.kind) << strerror(c.error);
      EXPECT_TRUE(result.failure.isDisk) << strerror(c.error);
    }
    MemoryHost host;
    host.injector = [&](HostCall call, int) -> std::optional<InjectedAnswer> {
      if (call == HostCall::OpenExisting) return InjectedAnswer{result, 0};
      return std::nullopt;
    };
    try {
      startRun(host.services());
      openChannel(Text("A.TXT"), 1);
      endProgram();
    } catch (const MemoryHostExit&) {
    }
    EXPECT_EQ(errorCode(), c.openError) << strerror(c.error);
  }
}

}  // namespace

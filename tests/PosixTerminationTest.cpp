// The built program's errors and endings on a real terminal (tmux or a bare
// pseudo-terminal) and on real media: a full disk and a read-only mount, each
// a small tmpfs mounted in a user and mount namespace of its own (plain mount
// namespace where user namespaces are not available), the terminal's modes
// around every way out, a terminal that hangs up, and a run started with
// standard descriptors closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <regex>
#include <thread>

#include "host/posix/PosixHost.h"
#include "support/ArchiveWriter.h"
#include "support/ProgramUnderTest.h"
#include "support/ScratchFiles.h"
#include "support/Signals.h"
#include "support/TerminalSession.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string Binary = KELMBRIX_BINARY;
const std::string ReportPattern = "Disk full in module KELMBRIX at address [0-9A-F]{4}:[0-9A-F]{4}";

bool succeeds(const std::vector<std::string>& command) {
  return runChild(command, {.output = "/dev/null", .errors = "/dev/null"}) == 0;
}

// The command that enters a mount namespace of its own, where mounts are allowed.
std::vector<std::string> namespaceCommand() {
  std::vector<std::string> withUser = {"unshare", "--user", "--map-root-user", "--mount"};
  std::vector<std::string> probe = withUser;
  probe.push_back("true");
  if (succeeds(probe)) return withUser;
  return {"unshare", "--mount"};
}

int rowOf(const Screen& screen, const std::string& pattern) {
  for (size_t row = 0; row < screen.size(); ++row) {
    if (std::regex_match(screen[row], std::regex(pattern))) return static_cast<int>(row);
  }
  return -1;
}

bool hasText(const Screen& screen, const std::string& text) {
  for (const std::string& row : screen) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

class PosixTerminationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_ / "game");
    fs::create_directory(root_ / "disk");
    // The tmux server and the program may run as another user than the test.
    fs::permissions(root_, fs::perms::all);
  }

  // Runs the program on archive in a fresh 64 KiB tmpfs that holds the
  // archive and, when old is not empty, an OUT.BIN of that content; mounted
  // read-only when readOnly. The bytes in OUT.BIN afterwards go to "size".
  std::unique_ptr<TerminalSession> runOnDisk(const Bytes& archive, const std::string& old, bool readOnly,
                                             const TerminalOptions& options = {}) {
    writeFile(root_ / "ZARVO.-0", archive);
    const char* script =
        "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 99\n"
        "cp \"$2\" \"$1\"/ZARVO.-0 || exit 98\n"
        "if [ -n \"$5\" ]; then printf %s \"$5\" >\"$1\"/OUT.BIN; fi\n"
        "if [ \"$6\" = ro ]; then mount -o bind,remount,ro \"$1\" || exit 97; fi\n"
        "cd \"$1\" || exit 96\n"
        "\"$3\" zarvo.-0\n"
        "status=$?\n"
        "wc -c <OUT.BIN >\"$4\" 2>/dev/null\n"
        "exit $status\n";
    std::vector<std::string> command = namespaceCommand();
    command.insert(command.end(), {"sh", "-c", script, "sh", (root_ / "disk").string(), (root_ / "ZARVO.-0").string(),
                                   Binary, (root_ / "size").string(), old, readOnly ? "ro" : "rw"});
    return std::make_unique<TerminalSession>(command, root_, options);
  }

  int writtenBeforeFailure() { return std::atoi(readFile(root_ / "size").c_str()); }

  ScratchDirectory scratch_{"kelmbrix-ending-"};
  fs::path root_ = scratch_.path();
};

// Larger than what is left of the tmpfs once the archive is on it.
Bytes bigEntry() { return entry("OUT.BIN", patternData(40000, 5)); }

TEST_F(PosixTerminationTest, DiskFullOnTheConsoleWaitsForOneFreshKey) {
  auto session = runOnDisk(bigEntry(), "old", false);
  ASSERT_TRUE(session->waitForText("OUT.BIN already exists. Overwrite file (Y/N)?")) << describe(session->screen());
  // The answer, then keys that are typed before the prompt appears.
  session->sendText("yab");
  ASSERT_TRUE(session->waitForText("Hit any key to return to system")) << describe(session->screen());

  Screen screen = session->screen();
  int report = rowOf(screen, ReportPattern);
  ASSERT_GT(report, 0) << describe(screen);
  EXPECT_EQ(screen[static_cast<size_t>(report - 1)], "");
  EXPECT_EQ(screen[static_cast<size_t>(report + 1)], "");
  EXPECT_EQ(screen[static_cast<size_t>(report + 2)], "Hit any key to return to system");
  EXPECT_EQ(session->cursor(), std::make_pair(report + 3, 32));

  EXPECT_EQ(session->waitForExit(1s), -1) << "the keys typed before the prompt ended the wait";
  session->sendKeys({"C-c"});
  EXPECT_EQ(session->waitForExit(), 0);
  int prompt = rowOf(session->screen(), "Hit any key to return to system");
  EXPECT_EQ(session->cursor(), std::make_pair(prompt + 2, 1));
  EXPECT_EQ(session->modesAfter(), session->modesBefore());
  EXPECT_GT(writtenBeforeFailure(), 10000);
  EXPECT_LT(writtenBeforeFailure(), 40000);
}

TEST_F(PosixTerminationTest, NoPromptWhenAStreamIsRedirected) {
  for (bool outputRedirected : {true, false}) {
    SCOPED_TRACE(outputRedirected ? "standard output redirected" : "standard input redirected");
    TerminalOptions options;
    if (outputRedirected) {
      options.outputFile = root_ / "out";
    } else {
      options.inputFile = "/dev/null";
    }
    auto session = runOnDisk(bigEntry(), "", false, options);
    EXPECT_EQ(session->waitForExit(), 0) << describe(session->screen());
    EXPECT_EQ(session->modesAfter(), session->modesBefore());
    Screen screen = session->screen();
    EXPECT_FALSE(hasText(screen, "Hit any key"));
    if (outputRedirected) {
      std::string output = readFile(root_ / "out");
      EXPECT_TRUE(std::regex_search(output, std::regex("\r\n\r\n" + ReportPattern + "\r\n$"))) << output;
      EXPECT_EQ(output.find("Hit any key"), std::string::npos);
    } else {
      EXPECT_GE(rowOf(screen, ReportPattern), 0) << describe(screen);
    }
    EXPECT_GT(writtenBeforeFailure(), 10000);
  }
}

TEST_F(PosixTerminationTest, ReadOnlyMediumGivesPermissionDenied) {
  TerminalOptions options;
  options.inputFile = "/dev/null";
  options.outputFile = root_ / "out";
  auto session = runOnDisk(entry("NEW.TXT", patternData(100)), "", true, options);
  EXPECT_EQ(session->waitForExit(), 0);
  std::string output = readFile(root_ / "out");
  EXPECT_TRUE(std::regex_search(
      output, std::regex("\r\n\r\nPermission denied in module KELMBRIX at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$")))
      << output;
}

// A write past the file size limit fails like a full disk instead of killing the process.
TEST_F(PosixTerminationTest, FileSizeLimitIsADiskFull) {
  fs::path game = root_ / "game";
  writeFile(game / "ZARVO.-0", bigEntry());
  TerminalOptions options;
  options.inputFile = "/dev/null";
  options.outputFile = root_ / "out";
  TerminalSession session({"sh", "-c", "ulimit -f 20; exec \"$0\" zarvo.-0", Binary}, game, options);
  EXPECT_EQ(session.waitForExit(), 0);
  std::string output = readFile(root_ / "out");
  EXPECT_TRUE(std::regex_search(output, std::regex("\r\n\r\n" + ReportPattern + "\r\n$"))) << output;
  EXPECT_EQ(fs::file_size(game / "OUT.BIN"), 20u * 512);
}

// Every way out of the overwrite question gives the terminal back as found.
TEST_F(PosixTerminationTest, TerminalModesAreGivenBackAtEveryEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // typed at the question
    int signal;                     // or sent to the program there
    const char* input;              // redirected input: written after the signal; nullptr: the terminal
    int status;                     // -1: ended by the signal
    bool replaced;
  };
  const Case cases[] = {
      {"answer n", {"n"}, 0, nullptr, 0, false},
      {"Ctrl-C is an answer", {"C-c"}, 0, nullptr, 0, true},
      {"SIGINT is ignored", {"Escape"}, SIGINT, nullptr, 0, true},
      {"SIGINT is ignored with input redirected", {}, SIGINT, "y", 0, true},
      {"SIGQUIT is ignored", {"y"}, SIGQUIT, nullptr, 0, true},
      {"SIGTERM", {}, SIGTERM, nullptr, -1, false},
      {"SIGHUP ends the run where it waits", {}, SIGHUP, nullptr, 0, false},
      {"a crash signal", {}, SIGSEGV, nullptr, -1, false},
      {"end of redirected input", {}, 0, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path game = root_ / "game";
    writeFile(game / "ZARVO.-0", entry("A.TXT", bytesOf("new")));
    writeFile(game / "A.TXT", bytesOf("old"));
    fs::path fifo = root_ / "input";
    fs::remove(fifo);
    TerminalOptions options;
    if (c.input) {
      ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
      options.inputFile = fifo;
    }
    // No core file from the crash.
    TerminalSession session({"sh", "-c", "ulimit -c 0; exec \"$0\" zarvo.-0", Binary}, game, options);
    // Opening the writing end waits for the shell to open the reading end.
    int writer = c.input ? open(fifo.c_str(), O_WRONLY) : -1;
    ASSERT_TRUE(session.waitForText("A.TXT already exists. Overwrite file (Y/N)?")) << describe(session.screen());
    if (c.signal != 0) {
      int pid = session.programPid();
      ASSERT_GT(pid, 0);
      ASSERT_EQ(kill(pid, c.signal), 0);
      if (c.status == 0) std::this_thread::sleep_for(200ms);
    }
    if (!c.keys.empty()) session.sendKeys(c.keys);
    if (writer >= 0) {
      ASSERT_EQ(write(writer, c.input, strlen(c.input)), static_cast<ssize_t>(strlen(c.input)));
      close(writer);
    }
    if (c.status == 0) {
      EXPECT_EQ(session.waitForExit(), 0) << describe(session.screen());
    } else {
      ASSERT_TRUE(session.waitFor([&](const Screen&) { return !session.modesAfter().empty(); }))
          << describe(session.screen());
    }
    EXPECT_FALSE(session.modesBefore().empty());
    EXPECT_EQ(session.modesAfter(), session.modesBefore());
    EXPECT_EQ(readFile(game / "A.TXT"), c.replaced ? "new" : "old");
  }
}

// How a run's standard descriptor is set up: closed, the null device, or
// (input) a file of answers, (output) a file that collects the messages.
enum class Stream { Closed, Null, File };

struct StandardStreams {
  Stream input, output, error;
};

// Runs the program on zarvo.-0 in directory; the answers and the messages are
// files beside it. The exit status, or -1 when the run did not end by itself.
int runWithStreams(const fs::path& directory, const fs::path& answers, const fs::path& messages,
                   const StandardStreams& streams) {
  auto placeStreams = [&] {
    auto place = [](Stream stream, int fd, const fs::path& file, int flags) {
      int opened = stream == Stream::Null ? open("/dev/null", O_RDWR)
                   : stream == Stream::File ? open(file.c_str(), flags, 0644)
                                            : -1;
      if (stream == Stream::Closed) {
        close(fd);
      } else if (opened != fd) {
        if (opened < 0 || dup2(opened, fd) < 0) _exit(127);
        close(opened);
      }
    };
    place(streams.input, 0, answers, O_RDONLY);
    place(streams.output, 1, messages, O_WRONLY | O_CREAT | O_TRUNC);
    place(streams.error, 2, messages.string() + ".error", O_WRONLY | O_CREAT | O_TRUNC);
    alarm(10);
  };
  return runChild({Binary, "zarvo.-0"}, {.directory = directory, .prepare = placeStreams});
}

// A descriptor the run was started without behaves as the null device: no
// message lands in the archive or an extracted file, and no byte of the
// archive answers a question.
TEST_F(PosixTerminationTest, ClosedStandardDescriptorsActAsTheNullDevice) {
  const Bytes archive = concat({entry("NEW.TXT", bytesOf("new data")), entry("A.TXT", bytesOf("new A")),
                                entry("B.TXT", bytesOf("new B"))});
  struct Case {
    const char* what;
    StandardStreams closed;
  };
  const Case cases[] = {
      {"<&-", {Stream::Closed, Stream::File, Stream::File}},
      {">&-", {Stream::File, Stream::Closed, Stream::File}},
      {"<&- >&-", {Stream::Closed, Stream::Closed, Stream::File}},
      {"2>&-", {Stream::File, Stream::File, Stream::Closed}},
      {"<&- >&- 2>&-", {Stream::Closed, Stream::Closed, Stream::Closed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto nullFor = [](Stream stream) { return stream == Stream::Closed ? Stream::Null : stream; };
    StandardStreams nulled{nullFor(c.closed.input), nullFor(c.closed.output), nullFor(c.closed.error)};
    // The same run twice, with the descriptors closed and on the null device.
    std::map<std::string, std::string> after[2];
    int index = 0;
    for (const StandardStreams& streams : {c.closed, nulled}) {
      fs::path game = root_ / ("game" + std::to_string(index));
      fs::remove_all(game);
      fs::create_directory(game);
      writeFile(game / "ZARVO.-0", archive);
      writeFile(game / "A.TXT", bytesOf("old A"));
      writeFile(game / "B.TXT", bytesOf("old B"));
      writeFile(root_ / "answers", bytesOf("yy"));
      EXPECT_EQ(runWithStreams(game, root_ / "answers", root_ / "messages", streams), 0);
      EXPECT_EQ(readFile(game / "ZARVO.-0"), std::string(archive.begin(), archive.end()));
      EXPECT_EQ(readFile(game / "NEW.TXT"), "new data");
      for (const auto& item : fs::directory_iterator(game)) {
        after[index][item.path().filename().string()] = readFile(item.path());
      }
      if (streams.output == Stream::File) after[index]["messages"] = readFile(root_ / "messages");
      ++index;
    }
    EXPECT_EQ(after[0], after[1]);
    bool answered = c.closed.input == Stream::File;
    EXPECT_EQ(after[0]["A.TXT"], answered ? "new A" : "old A");
    EXPECT_EQ(after[0]["B.TXT"], answered ? "new B" : "old B");
  }
}

// A terminal that goes away at the question or at the closing key prompt ends
// the run there, at once and without spinning, with or without SIGHUP.
TEST_F(PosixTerminationTest, HangUpEndsTheRunWhereItWaits) {
  struct Case {
    const char* what;
    bool controllingTerminal;
    bool ignoreHangUp;
    int status;
  };
  const Case cases[] = {
      {"SIGHUP ignored", true, true, 0},
      {"no controlling terminal, as under setsid", false, false, 0},
      {"SIGHUP", true, false, 0},
  };
  fs::path game = root_ / "game";
  const Bytes archive = entry("A.TXT", bytesOf("new"));
  writeFile(game / "ZARVO.-0", archive);
  writeFile(game / "A.TXT", bytesOf("old"));
  for (const Case& c : cases) {
    for (bool atPrompt : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (atPrompt ? ", at the closing key prompt" : ", at the question"));
      // A missing folder gives "Path not found" and the prompt.
      PtyOptions options;
      options.controllingTerminal = c.controllingTerminal;
      options.ignoreHangUp = c.ignoreHangUp;
      PtySession session({Binary, atPrompt ? "nodir/zarvo.-0" : "zarvo.-0"}, game, options);
      ASSERT_TRUE(session.readUntil(atPrompt ? "Hit any key to return to system" : "Overwrite file (Y/N)? "))
          << session.output();
      session.readFor(1s);
      session.hangUp();
      EXPECT_EQ(session.waitForExit(2s), c.status);
      // A second of waiting and the end take a small part of that time: a run
      // that spins takes most of it. The margin is for a start on a busy or
      // instrumented machine, not for the wait.
      EXPECT_LT(session.processorTime(), 300ms);
    }
  }
  EXPECT_EQ(readFile(game / "A.TXT"), "old");
  EXPECT_EQ(readFile(game / "ZARVO.-0"), std::string(archive.begin(), archive.end()));
}

// Bracketed paste is on while the run reads keys from the terminal, and every
// way out switches it off again and gives the terminal's modes back.
TEST_F(PosixTerminationTest, BracketedPasteIsSwitchedOffAtEveryEnd) {
  struct Case {
    const char* what;
    const char* archive;
    const char* key;  // typed at the question or the prompt
    int signal;       // or sent there
    bool inputRedirected;
    bool outputRedirected;
    int status;
  };
  const Case cases[] = {
      {"answer n", "zarvo.-0", "n", 0, false, false, 0},
      {"the closing key prompt", "nodir/zarvo.-0", "x", 0, false, false, 0},
      {"SIGTERM", "zarvo.-0", nullptr, SIGTERM, false, false, 128 + SIGTERM},
      {"a crash signal", "zarvo.-0", nullptr, SIGSEGV, false, false, 128 + SIGSEGV},
      {"standard output redirected", "zarvo.-0", "n", 0, false, true, 0},
      {"standard input redirected", "zarvo.-0", nullptr, 0, true, false, 0},
  };
  fs::path game = root_ / "game";
  writeFile(game / "ZARVO.-0", entry("A.TXT", bytesOf("new")));
  writeFile(game / "A.TXT", bytesOf("old"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyOptions options;
    if (c.inputRedirected) options.inputFile = "/dev/null";
    if (c.outputRedirected) options.outputFile = root_ / "out";
    PtySession session({Binary, c.archive}, game, options);
    std::string waitsAt = c.archive == std::string("zarvo.-0") ? "(Y/N)? " : "Hit any key to return to system";
    if (c.outputRedirected) {
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (readFile(root_ / "out").find(waitsAt) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        session.readFor(20ms);
      }
    } else {
      ASSERT_TRUE(session.readUntil(waitsAt)) << session.output();
    }
    // Past the prompt's pause, which drops what was typed before.
    session.readFor(200ms);
    if (c.key) session.type(c.key);
    if (c.signal) kill(session.pid(), c.signal);
    EXPECT_EQ(session.waitForExit(), c.status) << session.output();
    EXPECT_TRUE(sameModes(session.modesNow(), session.modesAtStart()));
    const std::string& shown = session.output();
    size_t on = shown.find("\x1b[?2004h");
    size_t last = shown.rfind("\x1b[?2004");
    if (c.inputRedirected) {
      EXPECT_EQ(last, std::string::npos) << shown;
    } else {
      EXPECT_NE(on, std::string::npos) << shown;
      ASSERT_NE(last, std::string::npos);
      EXPECT_EQ(shown.substr(last), "\x1b[?2004l") << shown;
    }
    if (c.outputRedirected) {
      EXPECT_EQ(readFile(root_ / "out").find('\x1b'), std::string::npos);
    }
  }
}

// What kelmbrix does on a signal at the question, as its README says: the
// keyboard's signals and the file size limit's are ignored, a hang-up ends the
// run where it waits, a signal ignored at start stays ignored, and every other
// signal that would end a process gives the terminal back and then ends it.
enum class SignalOutcome { Ignored, EndsAtTheWait, EndsBySignal };

SignalOutcome outcomeOf(int signal, DefaultAction action, bool ignoredAtStart) {
  if (action != DefaultAction::Ends || ignoredAtStart) return SignalOutcome::Ignored;
  if (signal == SIGINT || signal == SIGQUIT || signal == SIGXFSZ) return SignalOutcome::Ignored;
  if (signal == SIGHUP) return SignalOutcome::EndsAtTheWait;
  return SignalOutcome::EndsBySignal;
}

// The terminal as found at start, and bracketed paste switched on and off again.
void expectTerminalGivenBack(PtySession& session) {
  EXPECT_TRUE(sameModes(session.modesNow(), session.modesAtStart()));
  const std::string& shown = session.output();
  size_t last = shown.rfind("\x1b[?2004");
  EXPECT_NE(shown.find("\x1b[?2004h"), std::string::npos);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(shown.substr(last), "\x1b[?2004l");
}

// Waits for the overwrite question, answering the run's question for the
// cursor on the way, as a terminal does.
void waitForTheQuestion(PtySession& session) {
  ASSERT_TRUE(session.readUntil("\x1b[6n")) << session.output();
  session.type("\x1b[1;1R");
  ASSERT_TRUE(session.readUntil("Overwrite file (Y/N)? ")) << session.output();
}

TEST_F(PosixTerminationTest, EverySignalAtTheQuestionGivesTheTerminalBack) {
  fs::path game = root_ / "game";
  const Bytes archive = entry("A.TXT", bytesOf("new"));
  writeFile(game / "ZARVO.-0", archive);
  writeFile(game / "A.TXT", bytesOf("old"));
  for (int signal : catchableSignals()) {
    DefaultAction action = defaultActionOf(signal);
    // A stop hands the terminal to the shell, and a continue takes it back;
    // the job control tests cover them.
    if ((action == DefaultAction::Stops && signal != SIGTSTP) || signal == SIGCONT) continue;
    for (bool ignoredAtStart : {false, true}) {
      if (ignoredAtStart && (action != DefaultAction::Ends || sanitizerTakesAtStart(signal))) continue;
      SCOPED_TRACE(std::string(strsignal(signal)) + " (" + std::to_string(signal) + ")" +
                   (ignoredAtStart ? ", ignored at start" : ""));
      PtyOptions options;
      if (ignoredAtStart) options.ignoredSignals = {signal};
      PtySession session({Binary, "zarvo.-0"}, game, options);
      waitForTheQuestion(session);
      ASSERT_EQ(kill(session.pid(), signal), 0);
      SignalOutcome outcome = outcomeOf(signal, action, ignoredAtStart);
      // The signal is taken before the key, which then answers the question still waiting.
      if (outcome == SignalOutcome::Ignored) session.type("n");
      int status = session.waitForExit();
      if (outcome == SignalOutcome::EndsBySignal) {
        EXPECT_EQ(session.endingSignal(), signal) << status;
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(session.endingSignal(), 0);
      }
      expectTerminalGivenBack(session);
    }
  }
  EXPECT_EQ(readFile(game / "A.TXT"), "old");
  EXPECT_EQ(readFile(game / "ZARVO.-0"), std::string(archive.begin(), archive.end()));
}

// Ctrl-C typed as the run ends reaches it as SIGINT once the terminal is given
// back: it must not end the run then either.
TEST_F(PosixTerminationTest, SigintAsTheRunEndsNeverEndsIt) {
  fs::path game = root_ / "game";
  writeFile(game / "ZARVO.-0", entry("A.TXT", bytesOf("new")));
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    writeFile(game / "A.TXT", bytesOf("old"));
    PtySession session({Binary, "zarvo.-0"}, game);
    waitForTheQuestion(session);
    // Ctrl-C answers the question, and more keep coming until the run has ended.
    session.type("\x03");
    int status = -1;
    while (status < 0) {
      for (int sent = 0; sent < 50; ++sent) kill(session.pid(), SIGINT);
      status = session.waitForExit(std::chrono::milliseconds(0));
    }
    ASSERT_EQ(session.endingSignal(), 0) << "ended by " << strsignal(session.endingSignal());
    ASSERT_EQ(status, 0);
    ASSERT_EQ(readFile(game / "A.TXT"), "new");
  }
}

// LeakSanitizer cannot work under ptrace: a sanitizer build run under strace
// would end with its fatal error instead of the status the test looks at.
void leakCheckOffUnderTrace() {
  const char* options = getenv("ASAN_OPTIONS");
  std::string changed = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
  setenv("ASAN_OPTIONS", (changed + "detect_leaks=0").c_str(), 1);
}

// A signal that comes while the file a question replaces is away from its
// name waits until the new file is made and the old one deleted, or the old
// one is back: no signal leaves the file under the run's own name. strace
// sends it as the name is moved aside or as the new file is created (the
// second opening of the name, after the one that looked at the old file),
// and refuses that creation in one case. A hang-up only ends the run where
// it next waits for a key.
TEST_F(PosixTerminationTest, ASignalWhileAFileIsAsideLeavesTheOldFileOrTheNewOne) {
  fs::path game = root_ / "game";
  writeFile(game / "ZARVO.-0", entry("A.TXT", bytesOf("new")));
  writeFile(root_ / "answers", "y");
  const struct {
    const char* what;
    const char* at;
    bool createRefused;
    const char* left;  // in A.TXT once the signal has ended the run: the new file, still empty, or the old one
  } places[] = {
      {"at the move aside", "renameat2:when=1", false, ""},
      {"at the creation", "openat:when=2", false, ""},
      {"at the move aside, the creation refused", "renameat2:when=1", true, "old"},
  };
  // 32 and 33 are the two signals the C library keeps for its threads, which
  // its own calls will not hold; any process may send them.
  const std::pair<const char*, int> signals[] = {{"SIGTERM", SIGTERM}, {"SIGPIPE", SIGPIPE}, {"SIGALRM", SIGALRM},
                                                 {"SIGUSR1", SIGUSR1}, {"SIGHUP", SIGHUP},   {"32", 32},
                                                 {"33", 33}};
  for (const auto& [name, signal] : signals) {
    for (const auto& place : places) {
      SCOPED_TRACE(std::string(name) + " " + place.what);
      writeFile(game / "A.TXT", "old");
      std::string at = place.at;
      size_t colon = at.find(':');
      std::vector<std::string> command = {"strace", "-o", "/dev/null", "-P", "A.TXT", "-e", "trace=openat,renameat2",
                                          "-e", "inject=" + at.substr(0, colon) + ":signal=" + name + at.substr(colon)};
      if (place.createRefused) command.insert(command.end(), {"-e", "inject=openat:error=ENOSPC:when=2"});
      command.insert(command.end(), {Binary, "zarvo.-0"});
      pid_t child = startChild(command, {.directory = game,
                                         .input = root_ / "answers",
                                         .output = root_ / "out",
                                         .errors = root_ / "errors",
                                         .prepare = leakCheckOffUnderTrace});
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (signal == SIGHUP) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(readFile(game / "A.TXT"), place.createRefused ? "old" : "new");
      } else {
        // strace passes on the signal that ended the run by ending itself
        // with it, or, with the C library's own signals, by its exit status.
        bool endedBySignal = (WIFSIGNALED(status) && WTERMSIG(status) == signal) ||
                             (signal >= 32 && WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal);
        EXPECT_TRUE(endedBySignal) << status << " " << readFile(root_ / "errors");
        EXPECT_EQ(readFile(game / "A.TXT"), place.left);
      }
      EXPECT_EQ(namesIn(game), (std::vector<std::string>{"A.TXT", "ZARVO.-0"}));
      for (const std::string& entry : namesIn(game)) {
        if (entry != "ZARVO.-0") fs::remove(game / entry);
      }
    }
  }
}

// The name a file waits under while it is away from its name has a part
// drawn at random: two runs with the same process id, each a child of strace
// in a process namespace of its own, use different names, and the names that
// a process id and a count would give, taken in advance by another user of
// the directory, do not keep a run from replacing its file.
TEST_F(PosixTerminationTest, TheNamesOfFilesSetAsideCannotBeTakenInAdvance) {
  std::vector<std::string> command = {"unshare", "--user", "--map-root-user", "--pid", "--fork"};
  std::vector<std::string> probe = command;
  probe.push_back("true");
  if (!succeeds(probe)) command = {"unshare", "--pid", "--fork"};
  command.insert(command.end(), {"strace", "-o", (root_ / "trace").string(), "-e", "trace=renameat2", Binary, "zarvo.-0"});
  fs::path game = root_ / "game";
  writeFile(game / "ZARVO.-0", entry("A.TXT", bytesOf("new")));
  writeFile(root_ / "answers", "y");
  // The run's process id there is small: strace is the first process.
  std::vector<std::string> taken;
  for (int pid = 1; pid <= 9; ++pid) {
    for (int count = 1; count <= 8; ++count) taken.push_back(".kelmbrix-" + std::to_string(pid) + "-" + std::to_string(count));
  }
  std::vector<std::string> asideNames;
  for (int run = 0; run < 2; ++run) {
    writeFile(game / "A.TXT", "old");
    for (const std::string& name : taken) writeFile(game / name, "taken");
    ASSERT_EQ(runChild(command, {.directory = game, .input = root_ / "answers", .output = root_ / "out",
                                 .errors = root_ / "errors", .prepare = leakCheckOffUnderTrace}),
              0)
        << readFile(root_ / "errors");
    EXPECT_EQ(readFile(root_ / "out"), RedirectedBanner + "A.TXT already exists. Overwrite file (Y/N)? y\r\nA.TXT written.\r\n");
    EXPECT_EQ(readFile(game / "A.TXT"), "new");
    std::vector<std::string> expected = taken;
    expected.insert(expected.end(), {"A.TXT", "ZARVO.-0"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(game), expected);
    std::smatch found;
    std::string trace = readFile(root_ / "trace");
    ASSERT_TRUE(std::regex_search(trace, found, std::regex("\"A\\.TXT\", AT_FDCWD, \"\\./(\\.kelmbrix-[^\"]+)\""))) << trace;
    asideNames.push_back(found[1]);
  }
  EXPECT_NE(asideNames[0], asideNames[1]);
}

// Recurses until the stack runs out.
int exhaustStack(long depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return exhaustStack(depth - 1) + frame[0];
}

// A crash for want of stack, in the process whose terminal the run has taken
// over, still gives the terminal back.
TEST(PosixProcessTest, AStackOverflowGivesTheTerminalBack) {
  PtySession session([] {
    char name[] = "kelmbrix";
    char* argv[] = {name, nullptr};
    PosixHost host(1, argv);
    host.process.takeOverSettings();
    std::_Exit(exhaustStack(std::numeric_limits<long>::max()));
  });
  session.waitForExit();
  EXPECT_EQ(session.endingSignal(), SIGSEGV);
  expectTerminalGivenBack(session);
}

// What was drawn and not yet sent reaches the screen before the terminal is
// given back at a fatal signal, with the scroll region reset behind it.
TEST(PosixProcessTest, AFatalSignalSendsWhatWasDrawnFirst) {
  PtySession session([] {
    char name[] = "kelmbrix";
    char* argv[] = {name, nullptr};
    PosixHost host(1, argv);
    host.process.takeOverSettings();
    host.terminal.consoleArrangement();
    DisplayMode mode = host.terminal.displayMode();
    const uint8_t text[] = {'D', 'R', 'A', 'W', 'N'};
    host.terminal.scrollUp(1, mode.rows);
    host.terminal.drawGlyphs(mode.rows, 1, text, sizeof text, 7);
    host.terminal.setCursor(mode.rows, 6);
    raise(SIGTERM);
    std::_Exit(0);
  });
  ASSERT_TRUE(session.readUntil("\x1b[6n")) << session.output();
  session.type("\x1b[1;1R");
  session.waitForExit();
  EXPECT_EQ(session.endingSignal(), SIGTERM);
  const std::string& shown = session.output();
  size_t drawn = shown.find("DRAWN");
  ASSERT_NE(drawn, std::string::npos) << shown;
  EXPECT_NE(shown.find("\x1b[r\x1b[", drawn), std::string::npos) << shown;
  expectTerminalGivenBack(session);
}

// Without a terminal too: the text gathered for a redirected output is
// written before a fatal signal ends the run.
TEST(PosixProcessTest, AFatalSignalWritesTheGatheredTextOfARedirectedOutput) {
  ScratchDirectory scratch("kbsignal");
  fs::path output = scratch.path() / "output";
  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(90);
    char name[] = "kelmbrix";
    char* argv[] = {name, nullptr};
    PosixHost host(1, argv);
    host.process.takeOverSettings();
    host.terminal.consoleArrangement();
    const uint8_t text[] = {'G', 'A', 'T', 'H', 'E', 'R', 'E', 'D'};
    host.terminal.writeOutput(text, sizeof text);
    raise(SIGTERM);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(readFile(output), "GATHERED");
}

struct Dispositions {
  struct sigaction actions[NSIG];
};

// The disposition of every signal that can have one.
Dispositions dispositionsNow() {
  Dispositions now{};
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, nullptr, &now.actions[signal]);
  return now;
}

// The handler and the flags a program chooses (the C library adds its own).
bool sameDisposition(const struct sigaction& a, const struct sigaction& b) {
  const int chosen = SA_ONSTACK | SA_RESETHAND | SA_NODEFER | SA_RESTART | SA_SIGINFO;
  return a.sa_handler == b.sa_handler && (a.sa_flags & chosen) == (b.sa_flags & chosen);
}

// In this process: the run's handling of every signal stays after the
// settings are given back, until the host is gone, and then the dispositions
// are those found before.
TEST(PosixProcessTest, SignalHandlingStaysTheRunsUntilTheHostIsGone) {
  Dispositions before = dispositionsNow();
  char name[] = "kelmbrix";
  char* argv[] = {name, nullptr};
  {
    PosixHost host(1, argv);
    host.process.takeOverSettings();
    Dispositions ofRun = dispositionsNow();
    EXPECT_FALSE(sameDisposition(ofRun.actions[SIGINT], before.actions[SIGINT]));
    host.process.giveBackSettings();
    Dispositions after = dispositionsNow();
    for (int signal = 1; signal < NSIG; ++signal) {
      EXPECT_TRUE(sameDisposition(after.actions[signal], ofRun.actions[signal])) << strsignal(signal);
    }
  }
  Dispositions gone = dispositionsNow();
  for (int signal = 1; signal < NSIG; ++signal) {
    EXPECT_TRUE(sameDisposition(gone.actions[signal], before.actions[signal])) << strsignal(signal);
  }
}

}  // namespace

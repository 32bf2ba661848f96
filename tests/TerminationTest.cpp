// The report, the ending, the closing key prompt, the start-up checks and the
// device failures, run through the in-memory host.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "runtime/Channels.h"
#include "runtime/Run.h"
#include "support/ArchiveWriter.h"
#include "support/MemoryRun.h"

namespace {

const std::string Archive = "C:\\GAMES\\ZARVO.-0";
const std::string Output = "C:\\GAMES\\OUT.BIN";
const std::string Location = " in module KELMBRIX at address [0-9A-F]{4}:[0-9A-F]{4}\r\n";

// A host whose standard input and output are both the console.
MemoryHost consoleHost(const std::string& tail = "zarvo.-0") {
  MemoryHost host = redirectedHost(tail);
  host.arrangement = ConsoleArrangement{false, false};
  return host;
}

// Every write moves at most `moved` bytes: a disk that fills up.
void fillDiskAfter(MemoryHost& host, uint32_t moved) {
  host.injector = [moved](HostCall call, int) -> std::optional<InjectedAnswer> {
    if (call != HostCall::WriteFile) return std::nullopt;
    return InjectedAnswer{HostResult{}, moved};
  };
}

bool endsWith(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex("(" + pattern + ")$"));
}

void expectEndedAndReleased(const MemoryHost& host, const RunOutcome& outcome) {
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(host.openHandleCount(), 0);
  EXPECT_EQ(openChannelCount(), 0);
  EXPECT_EQ(host.settingsTakenOver, 1);
  EXPECT_EQ(host.settingsGivenBack, 1);
}

std::string trimmedRow(const MemoryHost& host, int row) {
  std::string text = host.screenRow(row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(TerminationTest, ReportNamesTheMessageOrUnprintableError) {
  struct Case {
    RunTimeError code;
    const char* message;
  };
  const Case cases[] = {{1, "Unprintable error"},        {2, "Unprintable error"},  {56, "Unprintable error"},
                        {255, "Unprintable error"},      {61, "Disk full"},         {72, "Disk-media error"},
                        {75, "Path/File access error"}, {57, "Device I/O error"}};
  for (const Case& c : cases) {
    MemoryHost host = redirectedHost("");
    RunOutcome outcome = runAfterStart(host, [&] { raiseRunTimeError(c.code); });
    expectEndedAndReleased(host, outcome);
    EXPECT_TRUE(std::regex_match(host.output, std::regex(std::string("\r\n") + c.message + Location)))
        << c.code << ": " << host.output;
  }
}

// Error 61 with both streams on the console: the report and the prompt on the
// screen's rows, type-ahead discarded, one fresh key, channels closed before
// the wait and the settings given back after it.
TEST(TerminationTest, DiskFullOnTheConsoleShowsReportAndPrompt) {
  struct ObservingHost : MemoryHost {
    int handlesAtWait = -1;
    int givenBackAtWait = -1;
    std::string promptRowAtWait;
    KeyStroke waitForKey() override {
      handlesAtWait = openHandleCount();
      givenBackAtWait = settingsGivenBack;
      promptRowAtWait = screenRow(cursorRow);
      return MemoryHost::waitForKey();
    }
  };
  ObservingHost host;
  host.tail = "zarvo.-0";
  host.arrangement = ConsoleArrangement{false, false};
  host.addFile(Archive, entry("OUT.BIN", patternData(300)));
  fillDiskAfter(host, 120);
  host.keys = {{'a', 0x1E}, {'b', 0x30}};  // typed before the prompt
  host.keysAfterFlush = {{3, 0x2E}};       // Ctrl-C after it
  RunOutcome outcome = runProgram(host);

  expectEndedAndReleased(host, outcome);
  EXPECT_EQ(host.output, "");
  EXPECT_EQ(trimmedRow(host, 4), "");  // the banner's empty line
  EXPECT_EQ(trimmedRow(host, 5), "");  // the report's leading line end
  EXPECT_TRUE(std::regex_match(trimmedRow(host, 6) + "\r\n", std::regex("Disk full" + Location)))
      << trimmedRow(host, 6);
  EXPECT_EQ(trimmedRow(host, 7), "");
  EXPECT_EQ(trimmedRow(host, 8), "Hit any key to return to system");
  EXPECT_EQ(trimmedRow(host, 9), "");
  EXPECT_EQ(host.cursorRow, 9);
  EXPECT_EQ(host.cursorColumn, 1);

  EXPECT_EQ(host.keysFlushed, 2);
  EXPECT_TRUE(host.keys.empty());
  EXPECT_TRUE(host.keysAfterFlush.empty());
  EXPECT_EQ(host.handlesAtWait, 0);
  EXPECT_EQ(host.givenBackAtWait, 0);
  EXPECT_EQ(host.promptRowAtWait.substr(0, 31), "Hit any key to return to system");

  const MemoryFile* written = host.file(Output);
  ASSERT_NE(written, nullptr);
  Bytes data = patternData(300);
  EXPECT_EQ(written->data, Bytes(data.begin(), data.begin() + 120));
}

TEST(TerminationTest, PromptOnlyAfterAnErrorWithBothStreamsOnTheConsole) {
  struct Case {
    bool inputRedirected;
    bool outputRedirected;
    bool error;
    bool prompt;
  };
  const Case cases[] = {{false, false, true, true},
                        {true, false, true, false},
                        {false, true, true, false},
                        {true, true, true, false},
                        {false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input redirected " << c.inputRedirected << ", output redirected "
                                    << c.outputRedirected << ", error " << c.error);
    MemoryHost host = redirectedHost("zarvo.-0");
    host.arrangement = ConsoleArrangement{c.inputRedirected, c.outputRedirected};
    host.addFile(Archive, entry("OUT.BIN", patternData(300)));
    if (c.error) fillDiskAfter(host, 10);
    host.keysAfterFlush = {{'x', 0x2D}};
    RunOutcome outcome = runProgram(host);

    expectEndedAndReleased(host, outcome);
    EXPECT_EQ(host.keysAfterFlush.empty(), c.prompt);
    std::string shown = host.output;
    for (int row = 1; row <= host.mode.rows; ++row) shown += trimmedRow(host, row) + "\n";
    EXPECT_EQ(shown.find("Hit any key") != std::string::npos, c.prompt);
    EXPECT_EQ(shown.find("Disk full in module KELMBRIX") != std::string::npos, c.error);
    if (c.outputRedirected && c.error) {
      EXPECT_TRUE(endsWith(host.output, "\r\n\r\nDisk full" + Location)) << host.output;
    }
  }
}

TEST(TerminationTest, StartUpChecksVersionThenMemory) {
  struct Case {
    SystemVersion version;
    bool memory;
    const char* output;  // nullptr: the start succeeds
  };
  const Case cases[] = {
      {{1, 0}, true, ""},
      {{1, 99}, false, ""},
      {{2, 0}, true, "\r\nRequires DOS 2.10 or later\r\n"},
      {{2, 9}, false, "\r\nRequires DOS 2.10 or later\r\n"},
      {{5, 0}, false, "\r\nOut of memory\r\n"},
      {{2, 10}, true, nullptr},
      {{2, 11}, true, nullptr},
      {{3, 0}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.version.major) << "." << int(c.version.minor) << " memory "
                                    << c.memory);
    MemoryHost host = consoleHost("");
    host.version = c.version;
    host.memory = c.memory;
    host.keys = {{'k', 0x25}};
    host.keysAfterFlush = {{'x', 0x2D}};
    RunOutcome outcome = runProgram(host);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(host.keysFlushed, 0);
    EXPECT_EQ(host.keysAfterFlush.size(), 1u);
    if (c.output) {
      EXPECT_EQ(host.output, c.output);
      EXPECT_EQ(trimmedRow(host, 1), "");
      EXPECT_EQ(host.settingsTakenOver, 0);
      EXPECT_EQ(host.settingsGivenBack, 0);
    } else {
      EXPECT_EQ(host.output, "");
      EXPECT_EQ(trimmedRow(host, 1).substr(0, 14), "Tarnwick Zarvo");
      EXPECT_EQ(host.settingsTakenOver, 1);
      EXPECT_EQ(host.settingsGivenBack, 1);
    }
  }
}

TEST(TerminationTest, DeviceFailuresBecomeNumberedErrorsWithoutRetry) {
  using Kind = DeviceFailureKind;
  struct Case {
    DeviceFailure failure;
    uint8_t systemMajor;
    const char* message;
  };
  const Case cases[] = {
      {{Kind::GeneralFailure, true, true}, 3, "Permission denied"},
      {{Kind::NotReady, false, true}, 5, "Permission denied"},
      {{Kind::GeneralFailure, true, true}, 2, "Device I/O error"},  // no sharing report before version 3
      {{Kind::WriteProtected, true, false}, 5, "Permission denied"},
      {{Kind::UnknownUnit, true, false}, 5, "Device unavailable"},
      {{Kind::OutOfPaper, false, false}, 5, "Out of paper"},
      {{Kind::WriteFault, true, false}, 5, "Device fault"},
      {{Kind::NotReady, true, false}, 5, "Disk not ready"},
      {{Kind::UnknownMedium, true, false}, 5, "Disk-media error"},
      {{Kind::ReadFault, true, false}, 5, "Device I/O error"},
      {{Kind::GeneralFailure, true, false}, 5, "Device I/O error"},
      {{Kind::NotReady, false, false}, 5, "Device timeout"},
      {{Kind::UnknownMedium, false, false}, 5, "Device I/O error"},
      {{Kind::GeneralFailure, false, false}, 5, "Device I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.failure.kind) << ", disk " << c.failure.isDisk
                                    << ", sharing " << c.failure.sharingViolation << ", system "
                                    << int(c.systemMajor));
    MemoryHost host = redirectedHost("zarvo.-0");
    host.version = SystemVersion{c.systemMajor, 10};
    host.addFile(Archive, entry("OUT.BIN", patternData(300)));
    int writes = 0;
    host.injector = [&](HostCall call, int) -> std::optional<InjectedAnswer> {
      if (call != HostCall::WriteFile || ++writes > 1) return std::nullopt;
      return InjectedAnswer{HostResult{HostAnswer::DeviceFailure, c.failure}, 0};
    };
    RunOutcome outcome = runProgram(host);
    expectEndedAndReleased(host, outcome);
    EXPECT_TRUE(endsWith(host.output, "\r\n\r\n" + std::string(c.message) + Location)) << host.output;
    EXPECT_EQ(host.writeCounts.size(), 1u);
    EXPECT_TRUE(host.hasFile(Output));
  }
}

// A failure while a file is being opened releases the handle the open had.
TEST(TerminationTest, DeviceFailureDuringAnOpenReleasesTheFile) {
  for (HostCall failing : {HostCall::CreateFile, HostCall::CloseFile, HostCall::DeviceInformation}) {
    SCOPED_TRACE(int(failing));
    MemoryHost host = redirectedHost("zarvo.-0");
    host.addFile(Archive, entry("OUT.BIN", patternData(30)));
    bool archiveOpen = false;
    bool failed = false;
    host.injector = [&](HostCall call, int) -> std::optional<InjectedAnswer> {
      // The archive's own open ends with its device information.
      if (!archiveOpen) {
        archiveOpen = call == HostCall::DeviceInformation;
        return std::nullopt;
      }
      if (call != failing || failed) return std::nullopt;
      failed = true;
      return InjectedAnswer{HostResult{HostAnswer::DeviceFailure, {DeviceFailureKind::NotReady, true, false}}, 0};
    };
    RunOutcome outcome = runProgram(host);
    expectEndedAndReleased(host, outcome);
    EXPECT_TRUE(endsWith(host.output, "\r\n\r\nDisk not ready" + Location)) << host.output;
  }
}

// Closes that fail while the ending closes the channels are reported one
// after the other; each failing channel is already released, so it ends.
TEST(TerminationTest, ErrorsWhileTheEndingClosesAreReportedInTurn) {
  struct Case {
    const char* what;
    std::string input;
    bool archiveReadFails;
    std::string before;  // what the output holds before the reports of the ending
  };
  const Case cases[] = {
      {"after a failing read", "", true, "\r\n\r\nPath/File access error" + Location},
      {"at the end of redirected input", "", false, "OUT.BIN already exists. Overwrite file \\(Y/N\\)\\? "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost host = redirectedHost("zarvo.-0", c.input);
    host.addFile(Archive, entry("OUT.BIN", patternData(100000)));
    if (!c.archiveReadFails) host.addFile(Output, bytesOf("old"));
    bool failing = false;
    int reads = 0;
    host.injector = [&](HostCall call, int) -> std::optional<InjectedAnswer> {
      // Every read after the first, which brings the header, is refused.
      if (c.archiveReadFails && call == HostCall::ReadFile && ++reads >= 2) {
        failing = true;
        return InjectedAnswer{HostResult{HostAnswer::Refused, {}}, 0};
      }
      if (call == HostCall::CloseFile && (failing || !c.archiveReadFails)) {
        return InjectedAnswer{HostResult{HostAnswer::DeviceFailure, {DeviceFailureKind::GeneralFailure, true, false}},
                              0};
      }
      return std::nullopt;
    };
    RunOutcome outcome = runProgram(host);
    expectEndedAndReleased(host, outcome);
    std::string closeReport = "\r\nDevice I/O error" + Location;
    EXPECT_TRUE(endsWith(host.output, c.before + closeReport + closeReport)) << host.output;
  }
}

// What a run left: how it ended, the screen, the files and the host calls it made.
struct RunTrace {
  RunOutcome outcome;
  std::vector<std::string> screen;
  std::map<std::string, Bytes> files;
  std::vector<HostCall> calls;
};

// Runs made one after another in one process share nothing: after a run that
// ends in an error with its channels open and one left at its question, the
// same run again behaves exactly as it did first, down to its reads ahead.
TEST(TerminationTest, ARunAfterOthersInTheSameProcessBehavesAsTheFirst) {
  const Bytes archive = concat({entry("A.TXT", patternData(9000, 1)), entry("B.TXT", patternData(9000, 2))});
  auto prepared = [&] {
    MemoryHost host = consoleHost();
    host.addFile(Archive, archive);
    host.addFile("C:\\GAMES\\A.TXT", bytesOf("old"));
    host.keys = {{'y', 0x15}};
    host.keysAfterFlush = {{13, 0x1C}};
    return host;
  };
  auto traced = [&](MemoryHost& host) {
    RunTrace trace;
    host.injector = [&trace](HostCall call, int) -> std::optional<InjectedAnswer> {
      trace.calls.push_back(call);
      return std::nullopt;
    };
    trace.outcome = runProgram(host);
    for (int row = 1; row <= host.mode.rows; ++row) trace.screen.push_back(host.screenRow(row));
    for (const std::string& name : host.fileNames()) trace.files[name] = host.file(name)->data;
    return trace;
  };

  MemoryHost firstHost = prepared();
  const RunTrace first = traced(firstHost);
  ASSERT_TRUE(first.outcome.exited);
  ASSERT_EQ(first.files.at("C:\\GAMES\\B.TXT"), patternData(9000, 2));

  MemoryHost failing = prepared();
  fillDiskAfter(failing, 100);
  runProgram(failing);
  ASSERT_EQ(errorCode(), DiskFull);

  MemoryHost left = prepared();
  left.keys.clear();
  ASSERT_TRUE(runProgram(left).stalled);
  ASSERT_EQ(openChannelCount(), 2);  // the archive and the file asked about

  MemoryHost againHost = prepared();
  const RunTrace again = traced(againHost);
  EXPECT_EQ(again.outcome.exited, first.outcome.exited);
  EXPECT_EQ(again.outcome.status, first.outcome.status);
  EXPECT_EQ(again.screen, first.screen);
  EXPECT_EQ(again.files, first.files);
  EXPECT_EQ(again.calls, first.calls);
}

}  // namespace

// The location's digits: segment 0000 for code outside the program's modules,
// the offset the line of the call, in upper-case hexadecimal with leading zeros.
TEST(TerminationTest, LocationIsTheCallersSegmentAndLine) {
  MemoryHost host = redirectedHost("");
  uint8_t byte = 0;
  RunOutcome outcome = runAfterStart(host, [&] {
#line 2748
    readBlock(9, &byte, 1);
  });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(host.output, "\r\nBad file name or number in module KELMBRIX at address 0000:0ABC\r\n");
}

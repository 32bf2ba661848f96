// Fails each file call of whole runs in turn, with every answer that call can
// give, and checks after each run what must always hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "runtime/Channels.h"
#include "runtime/Run.h"
#include "support/ArchiveWriter.h"
#include "support/FuzzCase.h"
#include "support/RunInvariants.h"

namespace {

struct Fault {
  InjectedAnswer answer;
  std::string what;
  bool shortRead = false;  // the host then lies about the file's data
};

Fault refusal(HostAnswer answer, const std::string& what) { return Fault{InjectedAnswer{HostResult{answer, {}}, 0}, what}; }

std::vector<Fault> faultsFor(HostCall call) {
  std::vector<Fault> faults = {
      refusal(HostAnswer::Refused, "refusal"),
      refusal(HostAnswer::AccessDenied, "access denied"),
      refusal(HostAnswer::SharingViolation, "sharing violation"),
      refusal(HostAnswer::LockViolation, "lock violation"),
  };
  const struct {
    DeviceFailureKind kind;
    const char* name;
  } kinds[] = {
      {DeviceFailureKind::WriteProtected, "write-protected"}, {DeviceFailureKind::UnknownUnit, "unknown unit"},
      {DeviceFailureKind::NotReady, "not ready"},             {DeviceFailureKind::UnknownMedium, "unknown medium"},
      {DeviceFailureKind::OutOfPaper, "out of paper"},        {DeviceFailureKind::WriteFault, "write fault"},
      {DeviceFailureKind::ReadFault, "read fault"},           {DeviceFailureKind::GeneralFailure, "general failure"},
  };
  for (const auto& k : kinds) {
    for (bool isDisk : {true, false}) {
      faults.push_back(Fault{InjectedAnswer{HostResult{HostAnswer::DeviceFailure, DeviceFailure{k.kind, isDisk, false}}, 0},
                             std::string(isDisk ? "disk " : "device ") + k.name});
    }
  }
  faults.push_back(Fault{
      InjectedAnswer{HostResult{HostAnswer::DeviceFailure, DeviceFailure{DeviceFailureKind::GeneralFailure, true, true}}, 0},
      "device failure for a sharing violation"});
  switch (call) {
    case HostCall::OpenExisting:
      faults.push_back(refusal(HostAnswer::TooManyOpenFiles, "too many open files"));
      faults.push_back(refusal(HostAnswer::PathNotFound, "path not found"));
      break;
    case HostCall::CreateFile:
      faults.push_back(refusal(HostAnswer::DirectoryFull, "directory full"));
      faults.push_back(refusal(HostAnswer::PathNotFound, "path not found"));
      break;
    case HostCall::CurrentDirectory:
      faults.push_back(refusal(HostAnswer::NoSuchDrive, "no such drive"));
      break;
    case HostCall::FindFiles:
    case HostCall::DeleteFile:
      faults.push_back(refusal(HostAnswer::FileNotFound, "file not found"));
      break;
    case HostCall::ReadFile:
      for (uint32_t moved : {0u, 1u, 21u}) {
        faults.push_back(Fault{InjectedAnswer{HostResult{}, moved}, "short read of " + std::to_string(moved), true});
      }
      break;
    case HostCall::WriteFile:
      for (uint32_t moved : {0u, 1u, 9999u}) {
        faults.push_back(Fault{InjectedAnswer{HostResult{}, moved}, "short write of " + std::to_string(moved)});
      }
      break;
    default:
      break;
  }
  return faults;
}

struct Scenario {
  const char* name;
  FuzzCase setup;
};

FuzzCase withArchive(const Bytes& archive, const std::string& answers = "") {
  FuzzCase fuzzCase;
  fuzzCase.archive = archive;
  fuzzCase.answers = bytesOf(answers);
  fuzzCase.files.push_back(FuzzFile{"KEEP.ME", bytesOf("never named")});
  return fuzzCase;
}

std::vector<Scenario> scenarios() {
  Bytes a = entry("A.TXT", patternData(300, 1));
  Bytes b = entry("B.DAT", patternData(12000, 2));
  std::vector<Scenario> out;
  out.push_back({"a few entries", withArchive(concat({a, b, entry("EMPTY", {})}))});
  FuzzCase accepted = withArchive(concat({a, b}), "y");
  accepted.files.push_back(FuzzFile{"A.TXT", bytesOf("old content")});
  out.push_back({"an overwrite accepted", accepted});
  FuzzCase declined = withArchive(concat({a, b}), "n");
  declined.files.push_back(FuzzFile{"A.TXT", bytesOf("old content")});
  out.push_back({"an overwrite declined", declined});
  FuzzCase otherCase = withArchive(concat({a, b}), "y");
  otherCase.files.push_back(FuzzFile{"a.txt", bytesOf("old content")});
  out.push_back({"an overwrite of a file of another case accepted", otherCase});
  out.push_back({"the archive named by an entry", withArchive(concat({a, entry("ZARVO.-0", bytesOf("x"))}), "y")});
  FuzzCase missing = withArchive(a);
  missing.tail = "NOTHERE.-0";
  out.push_back({"a missing archive", missing});
  return out;
}

// The kinds of the run's file calls, in order.
std::vector<HostCall> callsOf(const FuzzCase& setup) {
  std::vector<HostCall> calls;
  MemoryHost host;
  prepareHost(host, setup);
  host.injector = [&calls](HostCall call, int) -> std::optional<InjectedAnswer> {
    calls.push_back(call);
    return std::nullopt;
  };
  runProgram(host);
  return calls;
}

int faultsRun = 0;

TEST(FaultInjectionTest, EveryFailingCallEndsTheRunSoundly) {
  for (const Scenario& scenario : scenarios()) {
    std::vector<HostCall> calls = callsOf(scenario.setup);
    ASSERT_GE(calls.size(), 8u) << scenario.name;
    for (size_t k = 1; k <= calls.size(); ++k) {
      for (const Fault& fault : faultsFor(calls[k - 1])) {
        MemoryHost host;
        prepareHost(host, scenario.setup);
        RunStart start = noteRunStart(host);
        host.injector = [&](HostCall, int number) -> std::optional<InjectedAnswer> {
          if (number != static_cast<int>(k)) return std::nullopt;
          return fault.answer;
        };
        RunOutcome outcome = runProgram(host);
        ++faultsRun;
        RunJudgement judgement;
        judgement.truthfulReads = !fault.shortRead;
        // A close that fails in the ending after another error adds its own report.
        judgement.reports = calls[k - 1] == HostCall::CloseFile ? 2 : 1;
        std::vector<std::string> problems = checkRun(host, start, outcome, judgement);
        for (const std::string& problem : problems) {
          ADD_FAILURE() << scenario.name << ", call " << k << ": " << fault.what << ": " << problem << "\n" << host.output;
        }
      }
    }
  }
  std::printf("%d runs with one injected fault\n", faultsRun);
}

// On the console the report and the closing prompt reach the screen, and the
// prompt's key ends the run.
TEST(FaultInjectionTest, FailuresOnTheConsoleEndWithThePrompt) {
  FuzzCase setup = withArchive(entry("A.TXT", patternData(300, 1)), "");
  setup.files.push_back(FuzzFile{"A.TXT", bytesOf("old content")});
  auto prepare = [&setup](MemoryHost& host) {
    prepareHost(host, setup);
    host.arrangement = ConsoleArrangement{false, false};
    host.keys = {KeyStroke{'y', 0x15}};
    host.keysAfterFlush = {KeyStroke{' ', 0x39}};
  };
  std::vector<HostCall> calls;
  {
    MemoryHost host;
    prepare(host);
    host.injector = [&calls](HostCall call, int) -> std::optional<InjectedAnswer> {
      calls.push_back(call);
      return std::nullopt;
    };
    ASSERT_TRUE(runProgram(host).exited);
  }
  const std::string prompt = "Hit any key to return to system";
  for (size_t k = 1; k <= calls.size(); ++k) {
    for (const Fault& fault : faultsFor(calls[k - 1])) {
      MemoryHost host;
      prepare(host);
      host.injector = [&](HostCall, int number) -> std::optional<InjectedAnswer> {
        if (number != static_cast<int>(k)) return std::nullopt;
        return fault.answer;
      };
      RunOutcome outcome = runProgram(host);
      ++faultsRun;
      std::string where = "call " + std::to_string(k) + ": " + fault.what;
      ASSERT_TRUE(outcome.exited) << where;
      EXPECT_EQ(host.openHandleCount(), 0) << where;
      EXPECT_EQ(openChannelCount(), 0) << where;
      EXPECT_EQ(host.settingsGivenBack, 1) << where;
      EXPECT_EQ(host.file(FuzzArchiveName)->data, setup.archive) << where;
      EXPECT_EQ(host.file("C:\\GAMES\\KEEP.ME")->data, bytesOf("never named")) << where;
      // The prompt is the last text on the screen exactly when a report came, two rows below it.
      int last = 0;
      for (int row = 1; row <= host.mode.rows; ++row) {
        if (host.screenRow(row).find_first_not_of(' ') != std::string::npos) last = row;
      }
      bool reported = errorCode() != 0;
      EXPECT_EQ(host.screenRow(last).rfind(prompt, 0) == 0, reported) << where;
      if (reported) {
        EXPECT_NE(host.screenRow(last - 2).find(" in module KELMBRIX at address "), std::string::npos) << where;
        EXPECT_TRUE(host.keysAfterFlush.empty() && host.keys.empty()) << where;
      }
    }
  }
  std::printf("%d runs with one injected fault in all\n", faultsRun);
}

}  // namespace

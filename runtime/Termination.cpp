#include "runtime/Termination.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/Host.h"
#include "runtime/Channels.h"
#include "runtime/Console.h"

namespace {

struct RunState {
  HostFiles* files = nullptr;
  HostConsole* console = nullptr;
  HostProcess* process = nullptr;
  RunTimeError errorCode = 0;
  CallSite failureSite;
  SystemVersion systemVersion;
  bool settingsTakenOver = false;
};

RunState run;

constexpr uint16_t LowestSystemVersion = 0x020A;
// The first version whose critical-error report tells sharing and lock violations apart.
constexpr uint8_t SharingReportVersion = 3;

bool isStartupFailure(RunTimeError code) { return (code & 0xFF00) != 0; }

void writeReport(RunTimeError code) {
  std::string report = "\r\n";
  report += errorMessage(code);
  if (!isStartupFailure(code)) {
    char location[16];
    std::snprintf(location, sizeof location, "%04X:%04X", static_cast<unsigned>(run.failureSite.segment),
                  static_cast<unsigned>(run.failureSite.offset));
    report += std::string(" in module ") + ModuleName + " at address " + location;
  }
  report += "\r\n";
  writeDirect(report.c_str());
}

// A fixed count of steps that the compiler must keep.
void promptPause() {
  volatile uint32_t steps = 0;
  for (int pass = 0; pass < 200; ++pass) {
    for (int step = 0; step < 1000; ++step) steps = steps + 1;
  }
}

void closingKeyPrompt() {
  writeDirect("\r\nHit any key to return to system");
  promptPause();
  host().console.flushTypeAhead();
  host().console.waitForKey();
  writeDirect("\r\n");
}

[[noreturn]] void finishRun() {
  closeAllChannels();
  // A file whose replacement was never made goes back under its name.
  host().files.restoreSetAside();
  if (run.errorCode != 0 && !isStartupFailure(run.errorCode) && !inputRedirected() && !outputRedirected()) {
    closingKeyPrompt();
  }
  if (run.settingsTakenOver) {
    run.settingsTakenOver = false;
    host().process.giveBackSettings();
  }
  host().process.exitProcess(0);
  std::abort();  // a host whose exit returned
}

// A start-up failure is reported before the console is set up.
[[noreturn]] void failStartup(RunTimeError code) {
  run.errorCode = code;
  std::string report = std::string("\r\n") + errorMessage(code) + "\r\n";
  host().console.writeOutput(reinterpret_cast<const uint8_t*>(report.data()), report.size());
  finishRun();
}

}  // namespace

void noteCallSite(const CallSite& site) { run.failureSite = site; }

RunTimeError errorCode() { return run.errorCode; }

Host host() { return Host{*run.files, *run.console, *run.process}; }

void startProgram(Host host) {
  run = RunState{};
  run.files = &host.files;
  run.console = &host.console;
  run.process = &host.process;
  resetChannels();
  SystemVersion version = host.process.systemVersion();
  run.systemVersion = version;
  if (version.major < 2) host.process.exitProcess(0);
  if (version.major * 256 + version.minor < LowestSystemVersion) failStartup(RequiresNewerSystem);
  if (!host.process.memoryAvailable()) failStartup(StartupOutOfMemory);
  // Taken over before the console is examined, so that a signal that ends
  // the run while the terminal is asked for its cursor gives it back too.
  host.process.takeOverSettings();
  run.settingsTakenOver = true;
  startConsole();
}

void endProgram() {
  run.errorCode = 0;
  finishRun();
}

void raiseRunTimeError(RunTimeError code) {
  run.errorCode = code;
  writeReport(code);
  finishRun();
}

void deviceFailureError(const DeviceFailure& failure) {
  if (failure.sharingViolation && run.systemVersion.major >= SharingReportVersion) {
    raiseRunTimeError(PermissionDenied);
  }
  switch (failure.kind) {
    case DeviceFailureKind::WriteProtected: raiseRunTimeError(PermissionDenied);
    case DeviceFailureKind::UnknownUnit: raiseRunTimeError(DeviceUnavailable);
    case DeviceFailureKind::OutOfPaper: raiseRunTimeError(OutOfPaper);
    case DeviceFailureKind::WriteFault: raiseRunTimeError(DeviceFault);
    default: break;
  }
  if (failure.isDisk) {
    if (failure.kind == DeviceFailureKind::NotReady) raiseRunTimeError(DiskNotReady);
    if (failure.kind == DeviceFailureKind::UnknownMedium) raiseRunTimeError(DiskMediaError);
    raiseRunTimeError(DeviceIoError);
  }
  if (failure.kind == DeviceFailureKind::NotReady) raiseRunTimeError(DeviceTimeout);
  raiseRunTimeError(DeviceIoError);
}

#include "runtime/Run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/Host.h"
#include "runtime/Channels.h"
#include "runtime/Console.h"

Run* runUnderWay = nullptr;

namespace {

constexpr uint16_t LowestSystemVersion = 0x020A;

bool isStartupFailure(RunTimeError code) { return (code & 0xFF00) != 0; }

void writeReport(RunTimeError code) {
  const Run& run = currentRun();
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
  HostConsole& console = currentRun().host.console;
  console.flushTypeAhead();
  console.waitForKey();
  writeDirect("\r\n");
}

[[noreturn]] void finishRun() {
  Run& run = currentRun();
  closeAllChannels();
  // A file whose replacement was never made goes back under its name.
  run.host.files.restoreSetAside();
  if (run.errorCode != 0 && !isStartupFailure(run.errorCode) && !inputRedirected() && !outputRedirected()) {
    closingKeyPrompt();
  }
  if (run.settingsTakenOver) {
    run.settingsTakenOver = false;
    run.host.process.giveBackSettings();
  }
  run.host.process.exitProcess(0);
  std::abort();  // a host whose exit returned
}

// A start-up failure is reported before the console is set up.
[[noreturn]] void failStartup(RunTimeError code) {
  Run& run = currentRun();
  run.errorCode = code;
  std::string report = std::string("\r\n") + errorMessage(code) + "\r\n";
  run.host.console.writeOutput(reinterpret_cast<const uint8_t*>(report.data()), report.size());
  finishRun();
}

}  // namespace

Run::~Run() {
  if (runUnderWay == this) runUnderWay = nullptr;
}

void startProgram(Run& run) {
  runUnderWay = &run;
  Host host = run.host;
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
  currentRun().errorCode = 0;
  finishRun();
}

void raiseRunTimeError(RunTimeError code) {
  currentRun().errorCode = code;
  writeReport(code);
  finishRun();
}

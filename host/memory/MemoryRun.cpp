#include "host/memory/MemoryRun.h"

#include "app/Extraction.h"
#include "runtime/Termination.h"

RunOutcome runProgram(MemoryHost& host) {
  return runAfterStart(host, [] { runExtraction(); });
}

RunOutcome runAfterStart(MemoryHost& host, const std::function<void()>& body) {
  RunOutcome outcome;
  try {
    startProgram(host.services());
    body();
  } catch (const MemoryHostExit& exit) {
    outcome.exited = true;
    outcome.status = exit.status;
  } catch (const MemoryHostStalled&) {
    outcome.stalled = true;
  }
  return outcome;
}

std::string bannerOutput() {
  return "Tarnwick Zarvo Extractor by Dovrin Taskell, Version 1, 6-Sep-2004.\r\n"
         "Email: dovrin.taskell@zarvo.example\r\n"
         "Site: http://www.zarvo.example/\r\n"
         "\r\n";
}

#include "support/MemoryRun.h"

#include <memory>

#include "app/Program.h"
#include "runtime/Run.h"

namespace {

// The run under way, kept once it ended so that a test can look at it.
std::unique_ptr<Run> lastRun;

// Catches the ways a run on the in-memory host ends.
RunOutcome outcomeOf(const std::function<void()>& run) {
  RunOutcome outcome;
  try {
    run();
  } catch (const MemoryHostExit& exit) {
    outcome.exited = true;
    outcome.status = exit.status;
  } catch (const MemoryHostStalled&) {
    outcome.stalled = true;
  }
  return outcome;
}

}  // namespace

void startRun(Host host) {
  lastRun = std::make_unique<Run>(host);
  startProgram(*lastRun);
}

RunOutcome runProgram(MemoryHost& host) {
  return outcomeOf([&host] {
    lastRun = std::make_unique<Run>(host.services());
    runKelmbrix(*lastRun);
  });
}

RunOutcome runAfterStart(MemoryHost& host, const std::function<void()>& body) {
  return outcomeOf([&] {
    startRun(host.services());
    body();
  });
}

MemoryHost redirectedHost(const std::string& tail, const std::string& input) {
  MemoryHost host;
  host.tail = tail;
  host.arrangement = ConsoleArrangement{true, true};
  host.input.assign(input.begin(), input.end());
  return host;
}

std::string problemLines(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& problem : problems) out += problem + "\n";
  return out;
}

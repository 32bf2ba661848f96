// check: whether kelmbrix gives every stored file back under its stored name,
// with its stored bytes, and reaches the archive's end; a line per problem.
#include <cstdio>

#include "host/Cp437.h"
#include "kelmpack/Commands.h"

namespace {

std::string quoted(const std::string& bytes) { return "\"" + printableName(bytes) + "\""; }

std::string stopsWith(int error) {
  return "kelmbrix stops with run-time error " + std::to_string(error) + " (" + runTimeErrorMessage(error) + ")";
}

std::string refusal(const WalkEntry& entry) {
  switch (entry.error) {
    case IllegalFunctionCall: return "negative size " + std::to_string(entry.dataSize) + ": " + stopsWith(entry.error);
    case BadFileNameOrNumber: return "an empty name: " + stopsWith(entry.error);
    case PathFileAccessError: return quoted(entry.outputName) + " names a directory: " + stopsWith(entry.error);
    default: return quoted(entry.outputName) + " is refused: " + stopsWith(entry.error);
  }
}

std::vector<std::string> problemsOf(const WalkEntry& entry) {
  std::vector<std::string> problems;
  if (entry.error != 0) {
    problems.push_back(refusal(entry));
    return problems;
  }
  std::string name = writtenName(entry);
  if (entry.outputName != entry.storedName) {
    problems.push_back(quoted(entry.storedName) + " loses its directory part: written as " + name);
  } else if (name != cp437ToUtf8(entry.storedName)) {
    problems.push_back(quoted(entry.storedName) + " is written as " + name);
  }
  if (entry.asked) {
    problems.push_back(name + " repeats the name of the entry at " + std::to_string(entry.earlier) +
                       ": kelmbrix asks before it replaces that file");
  }
  if (entry.available < entry.dataSize) {
    problems.push_back(name + " is cut short: the archive holds " + std::to_string(entry.available) + " of its " +
                       std::to_string(entry.dataSize) + " bytes; kelmbrix writes zeros for the rest");
  }
  return problems;
}

}  // namespace

int checkArchive(const std::string& path) {
  std::vector<WalkEntry> entries;
  WalkStop stop;
  int64_t length = 0;
  std::vector<std::pair<int64_t, std::string>> problems;
  switch (predictArchive(path, entries, stop, length)) {
    case Prediction::Made: break;
    case Prediction::Empty:
      problems.emplace_back(0, "the archive is empty: kelmbrix takes it for a missing one, and deletes it");
      break;
    case Prediction::Unreadable: return ExitProblem;
  }
  for (const WalkEntry& entry : entries) {
    for (std::string& problem : problemsOf(entry)) problems.emplace_back(entry.offset, std::move(problem));
  }
  if (stop.reason == StopReason::WrongFormat) {
    problems.emplace_back(stop.offset, "kelmbrix reads the wrong file format here and stops: " +
                                           std::to_string(length - stop.offset) + " bytes are not extracted");
  } else if (stop.reason == StopReason::Error && entries.empty()) {
    problems.emplace_back(stop.offset, "the archive is longer than 2147483647 bytes: " + stopsWith(stop.error));
  }
  for (const auto& [offset, problem] : problems) std::printf("offset %lld: %s\n", static_cast<long long>(offset), problem.c_str());
  return problems.empty() ? ExitSuccess : ExitProblem;
}

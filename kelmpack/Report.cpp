#include "kelmpack/Report.h"

#include <cinttypes>
#include <cstdio>

#include "host/Cp437.h"

namespace {

const char* reasonName(StopReason reason) {
  switch (reason) {
    case StopReason::End: return "end";
    case StopReason::WrongFormat: return "wrong format";
    default: return "error";
  }
}

std::string quoted(const std::string& bytes) {
  std::string text = "\"";
  text += printableName(bytes);
  return text + "\"";
}

std::string stopsWith(int error) {
  return "kelmbrix stops with run-time error " + std::to_string(error) + " (" + runTimeErrorMessage(error) + ")";
}

std::string notes(const WalkEntry& entry) {
  std::string text;
  auto add = [&text](const std::string& note) { text += "  [" + note + "]"; };
  if (entry.written && writtenName(entry) != cp437ToUtf8(entry.storedName)) add("stored as " + quoted(entry.storedName));
  if (entry.earlier >= 0) add("replaces the file of the entry at " + std::to_string(entry.earlier));
  if (entry.written && entry.available < entry.dataSize) {
    add("cut short: " + std::to_string(entry.available) + " bytes in the archive, zeros after them");
  }
  if (entry.error != 0) {
    add("not written: run-time error " + std::to_string(entry.error) + ", " + runTimeErrorMessage(entry.error));
  }
  return text;
}

std::string refusal(const WalkEntry& entry) {
  switch (entry.error) {
    case KelmbrixError::IllegalFunctionCall: return "negative size " + std::to_string(entry.dataSize) + ": " + stopsWith(entry.error);
    case KelmbrixError::BadFileNameOrNumber: return "an empty name: " + stopsWith(entry.error);
    case KelmbrixError::PathFileAccessError: return quoted(entry.outputName) + " names a directory: " + stopsWith(entry.error);
    default: return quoted(entry.outputName) + " is refused: " + stopsWith(entry.error);
  }
}

void addProblemsOf(const WalkEntry& entry, std::vector<std::pair<int64_t, std::string>>& problems) {
  auto add = [&problems, &entry](const std::string& problem) { problems.emplace_back(entry.offset, problem); };
  if (entry.error != 0) return add(refusal(entry));
  std::string name = shownName(entry);
  if (entry.outputName != entry.storedName) {
    add(quoted(entry.storedName) + " loses its directory part: written as " + name);
  } else if (writtenName(entry) != cp437ToUtf8(entry.storedName)) {
    add(quoted(entry.storedName) + " is written as " + name);
  }
  if (isWindowsDeviceName(lastComponent(entry.resolvedName))) {
    add(name + " names a device on Windows: kelmbrix.exe stops there with run-time error 64 (Bad file name)");
  }
  if (entry.earlier >= 0) {
    add(name + " repeats the name of the entry at " + std::to_string(entry.earlier) +
        (entry.asked ? ": kelmbrix asks before it replaces that file"
                     : ": kelmbrix writes over that file, which is empty, without asking"));
  }
  if (entry.available < entry.dataSize) {
    add(name + " is cut short: the archive holds " + std::to_string(entry.available) + " of its " +
        std::to_string(entry.dataSize) + " bytes; kelmbrix writes zeros for the rest");
  }
}

}  // namespace

std::string writtenName(const WalkEntry& entry) { return cp437ToUtf8(lastComponent(entry.resolvedName)); }

std::string shownName(const WalkEntry& entry) { return printableName(lastComponent(entry.resolvedName)); }

std::string listingText(const std::vector<WalkEntry>& entries, const WalkStop& stop) {
  char line[64];
  std::snprintf(line, sizeof line, "%10s %11s  %s\n", "offset", "size", "name");
  std::string text = line;
  for (const WalkEntry& entry : entries) {
    std::snprintf(line, sizeof line, "%10" PRId64 " %11" PRId32 "  ", entry.offset, entry.dataSize);
    text += line + (entry.written ? shownName(entry) : quoted(entry.storedName)) + notes(entry) + "\n";
  }
  std::string at = std::to_string(stop.offset);
  switch (stop.reason) {
    case StopReason::End: return text + "end at " + at + "\n";
    case StopReason::WrongFormat: return text + "wrong file format at " + at + ": kelmbrix stops\n";
    default:
      return text + "run-time error " + std::to_string(stop.error) + " (" + runTimeErrorMessage(stop.error) + ") at " +
             at + ": kelmbrix stops\n";
  }
}

nlohmann::ordered_json listingJson(const std::vector<WalkEntry>& entries, const WalkStop& stop) {
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  for (const WalkEntry& entry : entries) {
    list.push_back({{"offset", entry.offset},
                    {"size", entry.dataSize},
                    {"stored_name", cp437ToUtf8(entry.storedName)},
                    {"output_name", entry.written ? Json(writtenName(entry)) : Json(nullptr)},
                    {"available", entry.available}});
  }
  return {{"entries", list},
          {"stop",
           {{"offset", stop.offset},
            {"reason", reasonName(stop.reason)},
            {"error", stop.reason == StopReason::Error ? Json(stop.error) : Json(nullptr)}}}};
}

std::vector<std::pair<int64_t, std::string>> problemsOf(const std::vector<WalkEntry>& entries, const WalkStop& stop,
                                                        int64_t length) {
  std::vector<std::pair<int64_t, std::string>> problems;
  for (const WalkEntry& entry : entries) addProblemsOf(entry, problems);
  if (stop.reason == StopReason::WrongFormat) {
    problems.emplace_back(stop.offset, "kelmbrix reads the wrong file format here and stops: " +
                                           std::to_string(length - stop.offset) + " bytes are not extracted");
  } else if (stop.reason == StopReason::Error && entries.empty()) {
    problems.emplace_back(stop.offset, "the archive is longer than 2147483647 bytes: " + stopsWith(stop.error));
  }
  return problems;
}

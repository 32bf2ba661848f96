// list: the entries in the order kelmbrix meets them, with the names it writes.
#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "host/Cp437.h"
#include "kelmpack/ArchiveFile.h"
#include "kelmpack/Commands.h"

namespace {

const char* reasonName(StopReason reason) {
  switch (reason) {
    case StopReason::End: return "end";
    case StopReason::WrongFormat: return "wrong format";
    default: return "error";
  }
}

std::string notes(const WalkEntry& entry) {
  std::string text;
  auto add = [&text](const std::string& note) { text += "  [" + note + "]"; };
  if (entry.written && writtenName(entry) != cp437ToUtf8(entry.storedName)) {
    add("stored as \"" + printableName(entry.storedName) + "\"");
  }
  if (entry.asked && entry.earlier >= 0) add("replaces the file of the entry at " + std::to_string(entry.earlier));
  if (entry.written && entry.available < entry.dataSize) {
    add("cut short: " + std::to_string(entry.available) + " bytes in the archive, zeros after them");
  }
  if (entry.error != 0) {
    add("not written: run-time error " + std::to_string(entry.error) + ", " + runTimeErrorMessage(entry.error));
  }
  return text;
}

void printText(const std::vector<WalkEntry>& entries, const WalkStop& stop) {
  std::printf("%10s %11s  %s\n", "offset", "size", "name");
  for (const WalkEntry& entry : entries) {
    std::string name = entry.written ? writtenName(entry) : "\"" + printableName(entry.storedName) + "\"";
    std::printf("%10" PRId64 " %11" PRId32 "  %s%s\n", entry.offset, entry.dataSize, name.c_str(), notes(entry).c_str());
  }
  switch (stop.reason) {
    case StopReason::End: std::printf("end at %" PRId64 "\n", stop.offset); break;
    case StopReason::WrongFormat: std::printf("wrong file format at %" PRId64 ": kelmbrix stops\n", stop.offset); break;
    default:
      std::printf("run-time error %d (%s) at %" PRId64 ": kelmbrix stops\n", stop.error, runTimeErrorMessage(stop.error),
                  stop.offset);
  }
}

void printJson(const std::vector<WalkEntry>& entries, const WalkStop& stop) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const WalkEntry& entry : entries) {
    list.push_back({{"offset", entry.offset},
                    {"size", entry.dataSize},
                    {"stored_name", cp437ToUtf8(entry.storedName)},
                    {"output_name", entry.written ? nlohmann::ordered_json(writtenName(entry)) : nlohmann::ordered_json(nullptr)},
                    {"available", entry.available}});
  }
  nlohmann::ordered_json document = {
      {"entries", list},
      {"stop",
       {{"offset", stop.offset},
        {"reason", reasonName(stop.reason)},
        {"error", stop.reason == StopReason::Error ? nlohmann::ordered_json(stop.error) : nlohmann::ordered_json(nullptr)}}}};
  std::printf("%s\n", document.dump(2).c_str());
}

}  // namespace

std::string writtenName(const WalkEntry& entry) { return cp437ToUtf8(lastComponent(entry.resolvedName)); }

Prediction predictArchive(const std::string& path, std::vector<WalkEntry>& entries, WalkStop& stop, int64_t& length) {
  ArchiveFile archive;
  std::string why;
  if (!openArchiveFile(path, archive, why)) {
    complain(path + ": " + why);
    return Prediction::Unreadable;
  }
  Prediction result = Prediction::Made;
  length = archive.length;
  if (archive.length == 0) {
    result = Prediction::Empty;
  } else {
    stop = predictExtraction(sourceOf(archive), entries);
    if (stop.reason == StopReason::Failed) {
      complain(path + ": cannot be read");
      result = Prediction::Unreadable;
    }
  }
  closeArchiveFile(archive);
  return result;
}

int listArchive(const std::string& path, bool json) {
  std::vector<WalkEntry> entries;
  WalkStop stop;
  int64_t length = 0;
  switch (predictArchive(path, entries, stop, length)) {
    case Prediction::Made: break;
    case Prediction::Empty:
      complain(path + ": the archive is empty: kelmbrix takes it for a missing one, and deletes it");
      return ExitProblem;
    case Prediction::Unreadable: return ExitProblem;
  }
  if (json) {
    printJson(entries, stop);
  } else {
    printText(entries, stop);
  }
  if (stop.reason == StopReason::End) return ExitSuccess;
  complain(path + (stop.reason == StopReason::WrongFormat ? ": kelmbrix stops at the wrong file format at "
                                                          : ": kelmbrix stops with a run-time error at ") +
           std::to_string(stop.offset));
  return ExitProblem;
}

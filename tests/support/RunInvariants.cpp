#include "support/RunInvariants.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "format/DosNames.h"
#include "runtime/Channels.h"
#include "runtime/Console.h"
#include "runtime/Run.h"
#include "support/ProgramUnderTest.h"

namespace {

constexpr size_t HeaderSize = 22;
constexpr int64_t MaxSeekTarget = 2147483646;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool isReportMessage(const std::string& message) {
  for (int code = 1; code <= 255; ++code) {
    if (message == errorMessage(static_cast<RunTimeError>(code))) return true;
  }
  return false;
}

// Where the report of a numbered error that starts at at ends; npos when none starts there.
size_t reportEnd(const std::string& text, size_t at) {
  static const std::string Location = std::string(" in module ") + ModuleName + " at address ";
  if (text.compare(at, 2, "\r\n") != 0) return std::string::npos;
  size_t located = text.find(Location, at + 2);
  if (located == std::string::npos || !isReportMessage(text.substr(at + 2, located - at - 2))) return std::string::npos;
  size_t address = located + Location.size();
  if (text.size() < address + 11) return std::string::npos;
  for (size_t i = 0; i < 9; ++i) {
    char c = text[address + i];
    if (i == 4 ? c != ':' : !isHex(c)) return std::string::npos;
  }
  return text.compare(address + 9, 2, "\r\n") == 0 ? address + 11 : std::string::npos;
}

// Whether text, from at to its end, is one report, or up to `reports` of them.
bool isReport(const std::string& text, size_t at, int reports) {
  for (int i = 0; i < reports; ++i) {
    at = reportEnd(text, at);
    if (at == std::string::npos) return false;
    if (at == text.size()) return true;
  }
  return false;
}

// A name the run used, as the host files it; nothing when the name does not
// resolve (resolving such a name ends a run, which is caught here).
std::optional<std::string> hostName(const std::string& name) {
  try {
    bool isPattern = false;
    std::string resolved = resolveFileName(Text(name), isPattern).bytes();
    // The host takes "/" for "\\" and files the name that way.
    std::replace(resolved.begin(), resolved.end(), '/', '\\');
    // A name ending in a separator names a directory, not a file.
    if (resolved.size() > 3 && resolved.back() == '\\') return std::nullopt;
    return resolved;
  } catch (const MemoryHostExit&) {
  } catch (const MemoryHostStalled&) {
  }
  return std::nullopt;
}

struct Entry {
  std::string outputName;
  size_t dataStart = 0;
  int32_t dataSize = 0;
};

enum class Fate { Written, InProgress };

struct Event {
  Entry entry;
  Fate fate;
};

Entry entryOf(const uint8_t* header, size_t dataStart) {
  std::string stored(reinterpret_cast<const char*>(header + 6), std::min<size_t>(header[5], 12));
  size_t cut = stored.find_last_of(":\\/");
  uint32_t size = static_cast<uint32_t>(header[18]) | static_cast<uint32_t>(header[19]) << 8 |
                  static_cast<uint32_t>(header[20]) << 16 | static_cast<uint32_t>(header[21]) << 24;
  return Entry{cut == std::string::npos ? stored : stored.substr(cut + 1), dataStart, static_cast<int32_t>(size)};
}

// Follows the output of the run against a walk of the archive made here, and
// records what happened to each entry.
class TranscriptReader {
 public:
  TranscriptReader(const std::string& text, int reports, std::vector<std::string>& problems)
      : text_(text), reports_(reports), problems_(problems) {}

  std::vector<Event> events;
  bool endedByReport = false;
  bool endedAtQuestion = false;

  void read(const std::string& archiveName, const std::vector<uint8_t>* archive) {
    if (!take(RedirectedBanner)) return fail("the output does not begin with the banner");
    if (archiveName.empty()) {
      if (!take("Usage: kelmbrix [file to extract]\r\nExample: kelmbrix zarvo.-0\r\n")) return fail("no usage lines");
      return finish();
    }
    if (!archive || archive->empty()) {
      if (ended()) return;
      if (!take("Can't find " + archiveName + ". Make sure you've put this\r\n") ||
          !take("program in your Tarnwick Zarvo directory.\r\n")) {
        return fail("no lines for the missing archive");
      }
      return finish();
    }
    walk(archiveName, *archive);
  }

 private:
  void walk(const std::string& archiveName, const std::vector<uint8_t>& archive) {
    int64_t length = static_cast<int64_t>(archive.size());
    int64_t position = 0;
    while (position < length) {
      uint8_t header[HeaderSize] = {};
      size_t got = static_cast<size_t>(std::min<int64_t>(HeaderSize, length - position));
      std::memcpy(header, archive.data() + position, got);
      position += static_cast<int64_t>(got);
      if (std::memcmp(header + 1, "-ID-", 4) != 0) {
        if (ended()) return;
        if (!take(archiveName + " has the wrong file format.\r\n")) return fail("no wrong-format line");
        return finish();
      }
      Entry entry = entryOf(header, static_cast<size_t>(position));
      // A report here came from reading the header or from opening the output file.
      if (isReport(text_, at_, reports_)) return inProgress(entry);

      std::string writtenLine = entry.outputName + " written.\r\n";
      if (take(entry.outputName + " already exists. Overwrite file (Y/N)? ")) {
        if (at_ == text_.size()) {
          // Redirected input ran out, or no key came.
          endedAtQuestion = true;
          return;
        }
        if (isReport(text_, at_, reports_)) return inProgress(entry);
        size_t echoEnd = text_.find("\r\n", at_);
        if (echoEnd == std::string::npos) return fail("no line end after the answer's echo");
        at_ = echoEnd + 2;
        // An answer of carriage return or line feed echoes as one more line end.
        for (int extra = 0; extra < 2 && !text_.compare(at_, 2, "\r\n") && !isReport(text_, at_, reports_); ++extra) at_ += 2;
        if (isReport(text_, at_, reports_)) return inProgressAfterAnswer(entry, archive, position);
        if (!take(writtenLine)) {
          // Declined: the walk skips the entry's data.
          position += entry.dataSize;
          if (position < 0 || position > MaxSeekTarget) return fail("a skip out of range went unreported");
          continue;
        }
      } else if (!take(writtenLine)) {
        if (isReport(text_, at_, reports_)) return inProgress(entry);
        return fail("expected \"" + writtenLine.substr(0, writtenLine.size() - 2) + "\"");
      }
      if (entry.dataSize < 0) return fail("an entry of negative size was reported written");
      events.push_back(Event{entry, Fate::Written});
      position += std::min<int64_t>(entry.dataSize, length - position);
    }
    finish();
  }

  // A report after the answer came from replacing this entry's file or, when
  // the answer declined, from the skip or the next entry.
  void inProgressAfterAnswer(const Entry& entry, const std::vector<uint8_t>& archive, int64_t position) {
    inProgress(entry);
    int64_t next = position + entry.dataSize;
    if (next < 0 || next >= static_cast<int64_t>(archive.size())) return;
    uint8_t header[HeaderSize] = {};
    std::memcpy(header, archive.data() + next, std::min<size_t>(HeaderSize, archive.size() - static_cast<size_t>(next)));
    inProgress(entryOf(header, 0));
  }

  void inProgress(const Entry& entry) {
    events.push_back(Event{entry, Fate::InProgress});
    endedByReport = true;
  }

  bool take(const std::string& expected) {
    if (text_.compare(at_, expected.size(), expected) != 0) return false;
    at_ += expected.size();
    return true;
  }

  // True when the output ends here, by a report.
  bool ended() {
    endedByReport = isReport(text_, at_, reports_);
    return endedByReport;
  }

  // After the last message: nothing more, or one report.
  void finish() {
    if (at_ == text_.size() || ended()) return;
    fail("unexpected output after the last message");
  }

  void fail(const std::string& problem) {
    problems_.push_back(problem + " at output offset " + std::to_string(at_));
  }

  const std::string& text_;
  int reports_;
  size_t at_ = 0;
  std::vector<std::string>& problems_;
};

// The shape of the output alone: the banner first, and at most one report, at the very end.
void checkShape(const std::string& text, int reports, std::vector<std::string>& problems, bool& endedByReport) {
  if (text.compare(0, RedirectedBanner.size(), RedirectedBanner) != 0) problems.push_back("the output does not begin with the banner");
  size_t located = text.find(std::string(" in module ") + ModuleName);
  endedByReport = located != std::string::npos;
  if (!endedByReport) return;
  size_t start = text.rfind("\r\n", located);
  while (start != std::string::npos && start > 0 && !isReport(text, start, reports)) start = text.rfind("\r\n", start - 1);
  if (start == std::string::npos || !isReport(text, start, reports)) problems.push_back("a report that is not the end of the output");
}

}  // namespace

RunStart noteRunStart(const MemoryHost& host) {
  RunStart start;
  for (const std::string& name : host.fileNames()) {
    const MemoryFile* file = host.file(name);
    start.files[name] = file->data;
    if (file->characterDevice) start.devices.insert(name);
  }
  for (const std::string& name : host.directoryNames()) start.directories.insert(name);
  return start;
}

namespace {

// What a name that no entry holds exactly finds: the one entry of its folder
// whose name differs from it in the case of a to z alone; nothing when there
// are none or several.
std::optional<std::string> onlyOfAnotherCase(const RunStart& start, const std::string& name) {
  std::optional<std::string> found;
  int count = 0;
  auto consider = [&](const std::string& entry) {
    if (parentPart(entry) == parentPart(name) && upperCaseLetters(lastComponent(entry)) == lastComponent(name)) {
      found = entry;
      ++count;
    }
  };
  for (const auto& [entry, data] : start.files) consider(entry);
  for (const std::string& entry : start.directories) consider(entry);
  return count == 1 ? found : std::nullopt;
}

}  // namespace

std::vector<std::string> checkRun(MemoryHost& host, const RunStart& start, const RunOutcome& outcome,
                                  const RunJudgement& judgement) {
  std::vector<std::string> problems;
  host.injector = nullptr;
  // Resolving a bad name below reports and ends a run anew; judge what this run left.
  bool reportedError = errorCode() != 0;
  const std::string output = host.output;

  if (outcome.exited) {
    if (outcome.status != 0) problems.push_back("exit status " + std::to_string(outcome.status));
    if (host.openHandleCount() != 0) problems.push_back(std::to_string(host.openHandleCount()) + " host handles left open");
    if (openChannelCount() != 0) problems.push_back(std::to_string(openChannelCount()) + " channels left open");
    if (host.settingsTakenOver != 1 || host.settingsGivenBack != 1) problems.push_back("the console's settings were not given back once");
  } else if (!outcome.stalled || host.arrangement.inputRedirected) {
    problems.push_back("the run did not end");
  }

  std::string archiveName = commandTail().bytes();
  std::optional<std::string> archiveKey;
  if (!archiveName.empty()) archiveKey = hostName(archiveName);
  if (archiveKey && !start.files.count(*archiveKey) && !start.directories.count(*archiveKey)) {
    if (std::optional<std::string> found = onlyOfAnotherCase(start, *archiveKey)) archiveKey = found;
  }
  auto initial = [&](const std::optional<std::string>& key) -> const std::vector<uint8_t>* {
    if (!key) return nullptr;
    auto found = start.files.find(*key);
    return found == start.files.end() ? nullptr : &found->second;
  };
  const std::vector<uint8_t>* archive = initial(archiveKey);
  bool archiveHadContent = archive && !archive->empty() && !start.devices.count(*archiveKey);

  // What each file must hold at the end; nothing for the files that need not be judged.
  std::map<std::string, std::optional<std::vector<uint8_t>>> expected;
  for (const auto& [name, data] : start.files) expected[name] = data;

  bool endedByReport = false;
  std::set<std::string> mayBeWritten;  // the files of entries written or in progress
  std::set<std::string> mayBeGone;     // files that a written file may have replaced
  if (judgement.truthfulReads) {
    TranscriptReader reader(output, judgement.reports, problems);
    reader.read(archiveName, archiveHadContent ? archive : nullptr);
    endedByReport = reader.endedByReport;
    if (outcome.stalled && !reader.endedAtQuestion) problems.push_back("the run waited for a key where no question was asked");
    for (const Event& event : reader.events) {
      std::optional<std::string> key = hostName(event.entry.outputName);
      if (!key) {
        if (event.fate == Fate::Written) problems.push_back("a written name that does not resolve");
        continue;
      }
      mayBeWritten.insert(*key);
      // A file whose name differs from the written one in case alone may be
      // the one the name finds, and go when the written file replaces it; it
      // is never written unless it was empty, which is written in place
      // without a question. A device found so, or an empty file, takes the
      // written bytes, and no file of the written name need be there.
      for (const auto& [name, data] : start.files) {
        if (name != *key && parentPart(name) == parentPart(*key) &&
            upperCaseLetters(lastComponent(name)) == lastComponent(*key)) {
          mayBeGone.insert(name);
          if (start.devices.count(name)) mayBeGone.insert(*key);
          if (data.empty() && !start.devices.count(name)) {
            mayBeWritten.insert(name);
            mayBeGone.insert(*key);
            expected[name] = std::nullopt;
          }
        }
      }
      if (event.fate == Fate::InProgress) {
        expected[*key] = std::nullopt;
        continue;
      }
      std::vector<uint8_t> data(static_cast<size_t>(event.entry.dataSize));
      for (size_t i = 0; i < data.size(); ++i) {
        size_t from = event.entry.dataStart + i;
        data[i] = from < archive->size() ? (*archive)[from] : 0;
      }
      expected[*key] = std::move(data);
    }
  } else {
    checkShape(output, judgement.reports, problems, endedByReport);
  }
  if (outcome.exited && endedByReport != reportedError) problems.push_back("the output and the error code disagree about a report");

  // The archive is never changed; one that was missing or empty may be created empty, or deleted.
  if (archiveKey && !start.devices.count(*archiveKey)) {
    const MemoryFile* now = host.file(*archiveKey);
    if (archiveHadContent) {
      if (!now || now->data != *archive) problems.push_back("the archive changed");
      if (now && now->writeOpenings != 0) problems.push_back("the archive was opened for writing");
    } else if (now && !now->data.empty()) {
      problems.push_back("the missing archive got content");
    }
    expected[*archiveKey] = archiveHadContent ? std::optional(*archive) : std::nullopt;
  }

  if (!judgement.truthfulReads) return problems;
  for (const std::string& device : start.devices) expected[device] = std::nullopt;
  for (const std::string& name : host.fileNames()) {
    auto found = expected.find(name);
    if (found == expected.end()) {
      problems.push_back("a file that no message accounts for: " + name);
    } else if (found->second && host.file(name)->data != *found->second) {
      problems.push_back("wrong content in " + name);
    }
  }
  for (const auto& [name, content] : expected) {
    if (content && !host.hasFile(name) && !mayBeGone.count(name)) problems.push_back("a file is gone: " + name);
  }
  // Nothing the run does not write is opened for writing: a declined file, a file never named.
  for (const auto& [name, data] : start.files) {
    const MemoryFile* now = host.file(name);
    if (now && now->writeOpenings != 0 && !mayBeWritten.count(name) && !start.devices.count(name) && name != archiveKey) {
      problems.push_back("a file the run does not write was opened for writing: " + name);
    }
  }
  return problems;
}

std::vector<std::string> runAndCheck(MemoryHost& host) {
  RunStart start = noteRunStart(host);
  RunOutcome outcome = runProgram(host);
  return checkRun(host, start, outcome);
}

#include "support/RandomLayoutParts.h"

#include <sys/inotify.h>

#include <cctype>
#include <map>

#include "format/Cp437.h"
#include "format/DosNames.h"
#include "support/ProgramUnderTest.h"

using namespace layout;

namespace {

const std::string Written = " written.\r\n";
const std::string ReportMiddle = " in module KELMBRIX at address ";
const char* const Messages[] = {
    "Illegal function call", "Out of memory", "Out of string space", "Device timeout", "Device fault",
    "Out of paper", "Bad file name or number", "File not found", "Bad file mode", "File already open",
    "Device I/O error", "Disk full", "Bad record number", "Bad file name", "Too many files",
    "Device unavailable", "Permission denied", "Disk not ready", "Disk-media error",
    "Path/File access error", "Path not found", "Unprintable error"};


std::string echoOf(char key) {
  if (key == '\0') return "";
  if (key == '\n' || key == '\r') return "\r\n";
  return std::string(1, key);
}

bool isTopLevel(const std::string& path, std::string& name) {
  if (path.rfind("scratch/", 0) != 0 || path.find('/', 8) != std::string::npos) return false;
  name = path.substr(8);
  return true;
}

std::string scopeOf(const std::string& path) {
  std::string name;
  if (isTopLevel(path, name)) return "scratch";
  if (path.rfind("scratch/", 0) == 0) return "subdirectory";
  if (path == "outside" || path.rfind("outside/", 0) == 0) return "outside";
  if (path == "disk" || path.rfind("disk/", 0) == 0) return "other file system";
  return "case directory";
}

}  // namespace

CaseVerdict checkCase(const LayoutCase& layoutCase, const Snapshot& before, const Snapshot& after,
                      const LayoutRunOutcome& outcome) {
  CaseVerdict verdict;
  auto fail = [&verdict](const std::string& kind, const std::string& finding) {
    verdict.kinds.insert(kind);
    verdict.findings.push_back(kind + ": " + finding);
  };
  if (outcome.timedOut) fail("timeout", "the run did not end and was killed");
  else if (outcome.signal != 0) fail("killed by a signal", "signal " + std::to_string(outcome.signal));
  else if (outcome.status != 0) fail("exit status not 0", "status " + std::to_string(outcome.status));
  if (outcome.swapNote.rfind("swap failed", 0) == 0) fail("swap failed", outcome.swapNote);

  // What stood before the run, but for the swap: the entry asked about now at
  // SwapKeptPath, and the swapped-in entry at its name. Everything the run
  // leaves is compared with this.
  Snapshot baseline = before;
  const std::string swapPath = "scratch/" + outcome.swapName;
  if (outcome.swapped) {
    baseline.erase(swapPath);
    if (outcome.swapNow) baseline[swapPath] = *outcome.swapNow;
    baseline[SwapKeptPath] = outcome.swapKept;
    baseline["outside"] = outcome.swapOutside;
  }

  bool swapApplied = false;
  // The entry at a name of the directory, as the run found it.
  auto stateOf = [&](const std::string& name) -> const EntryState* {
    auto found = (swapApplied ? baseline : before).find("scratch/" + name);
    return found == (swapApplied ? baseline : before).end() ? nullptr : &found->second;
  };
  std::set<ino_t> writtenInodes;  // files of before the run that it wrote in place
  std::set<ino_t> declinedInodes;

  // The transcript, pass by pass, beside what the expected rule makes of the
  // directory: which entry each question names, what each pass may create.
  std::set<std::string> names;
  for (const auto& [path, state] : before) {
    std::string name;
    if (isTopLevel(path, name)) names.insert(name);
  }
  std::set<std::string> replaced;                               // entries named by a replacing answer
  std::map<std::string, std::vector<std::string>> inPlace;     // entries written without a question, and with what
  std::set<std::string> created;                                // names the run may have created
  std::map<std::string, std::string> expected;                 // what files reported written must hold
  std::set<std::string> shapedNames;
  std::map<std::string, std::string> matchOf;                  // a shaped name and the other entry it names
  const std::string& t = outcome.transcript;
  size_t at = 0;
  auto take = [&](const std::string& text) {
    if (t.compare(at, text.size(), text) != 0) return false;
    at += text.size();
    return true;
  };
  auto takeReport = [&]() {
    if (t.compare(at, 2, "\r\n") != 0) return false;
    for (const char* message : Messages) {
      std::string start = std::string("\r\n") + message + ReportMiddle;
      if (t.compare(at, start.size(), start) != 0) continue;
      size_t address = at + start.size();
      if (t.size() != address + 11 || t[address + 4] != ':' || t.compare(address + 9, 2, "\r\n") != 0) return false;
      for (size_t i : {0, 1, 2, 3, 5, 6, 7, 8}) {
        if (!std::isxdigit(static_cast<unsigned char>(t[address + i])) || std::islower(static_cast<unsigned char>(t[address + i]))) return false;
      }
      verdict.ending = message;
      at = t.size();
      return true;
    }
    return false;
  };
  bool ended = false;
  auto malformed = [&](const std::string& why) {
    fail("transcript malformed", why + " at byte " + std::to_string(at) + ": \"" + escapeBytes(t.substr(at), 120) + "\"");
    if (verdict.ending.empty()) verdict.ending = "malformed";
    ended = true;
  };
  size_t answer = 0;
  int question = 0;
  if (!take(RedirectedBanner)) malformed("no banner");
  std::string archiveTyped = upperCase(layoutCase.argument);
  std::string archiveDos;
  utf8ToCp437(archiveTyped, archiveDos);
  if (!layoutCase.archiveFound) {
    // Nothing is changed: the empty file the probe made is deleted again. In
    // a read-only directory the probe cannot make it.
    if (take("Can't find " + archiveDos + ". Make sure you've put this\r\nprogram in your Tarnwick Zarvo directory.\r\n")) {
      verdict.ending = "archive not found, as expected";
    } else if (!takeReport()) {
      malformed("no missing-archive lines");
    }
    ended = true;
  } else if (t.compare(at, 11, "Can't find ") == 0) {
    fail("archive not found", "the argument found no archive");
    ended = true;
  }
  std::vector<WalkItem> items = walkItems(layoutCase.archive);
  for (const WalkItem& item : items) {
    if (ended) break;
    if (item.wrongFormat) {
      if (!take(archiveDos + " has the wrong file format.\r\n")) malformed("no wrong-format line");
      verdict.ending = "wrong format";
      ended = true;
      break;
    }
    Shaped shaped = shape(item.output);
    if (shaped.kind == Shaped::Here) shapedNames.insert(shaped.dos);
    std::optional<std::string> target = shaped.kind == Shaped::Here ? entryNamed(shaped.dos, names) : std::nullopt;
    if (target && *target != shaped.host && created.count(*target) == 0) matchOf.emplace(shaped.host, *target);
    const EntryState* found = target && created.count(*target) == 0 ? stateOf(*target) : nullptr;
    if (found && (found->type == 's' || found->type == 'p')) {
      // Not a file: its open is refused, whatever the answers.
      std::string kind = kindOf(*found);
      if (!takeReport()) {
        fail(kind + " at the name not refused", escapeBytes(*target) + ": \"" + escapeBytes(t.substr(at), 120) + "\"");
        ended = true;
      } else if (verdict.ending != "Path/File access error") {
        fail(kind + " at the name gave " + verdict.ending, escapeBytes(*target));
      }
      break;
    }
    bool writableInPlace = found && found->type == 'f' && found->size == 0 && found->links == 1 && !found->mountPoint;
    bool swapHere = false;
    bool asked = false;
    if (take(item.output + Question)) {
      asked = true;
      if (!target) fail("asked about no entry", "\"" + escapeBytes(item.output) + "\" names no entry of the directory");
      if (outcome.swapped && question == layoutCase.swap.question) {
        swapHere = true;
        if (!target || *target != outcome.swapName) {
          fail("swapped another entry than the one asked about", escapeBytes(outcome.swapName) + ", not " + escapeBytes(target.value_or("none")));
        }
        // The swap changed what the name stands for: nothing the run did to it counts any more.
        swapApplied = true;
        if (!outcome.swapNow) names.erase(outcome.swapName);
        for (auto* set : {&replaced, &created}) set->erase(outcome.swapName);
        inPlace.erase(outcome.swapName);
        expected.erase(outcome.swapName);
      }
      ++question;
      if (answer == layoutCase.answers.size()) {
        if (at != t.size()) malformed("output after the input ran out");
        verdict.ending = "input ran out";
        ended = true;
        break;
      }
      char key = layoutCase.answers[answer++];
      if (!take(echoOf(key) + "\r\n")) {
        malformed("no echo of the answer");
        break;
      }
      if (key == 'n' || key == 'N') {
        if (found && !swapHere) declinedInodes.insert(found->inode);
        continue;
      }
      if (swapHere) {
        // The name is no longer the file asked about: nothing is deleted, and
        // the run ends. (Where the name now reaches the archive, its refusal
        // may come first.)
        if (takeReport()) {
          bool archive = verdict.ending == "File already open" && outcome.swapReachesArchive;
          if (verdict.ending != "File not found" && !archive) {
            fail("swapped name: the answer gave " + verdict.ending, escapeBytes(outcome.swapName));
          }
          ended = true;
          break;
        }
        fail("swapped name: the answer went on", "\"" + escapeBytes(t.substr(at), 120) + "\"");
      }
      if (target && created.count(*target) == 0) replaced.insert(*target);
    }
    if (take(item.output + Written)) {
      if (shaped.kind != Shaped::Here) {
        fail("written to a name outside", "\"" + escapeBytes(item.output) + "\" reported written");
        continue;
      }
      std::string into = shaped.host;
      if (asked || !target) {
        if (target) {
          names.erase(*target);
          expected.erase(*target);
        }
        names.insert(into);
        created.insert(into);
      } else {
        into = *target;
        if (created.count(into) == 0) inPlace[into].push_back(item.data);
        if (writableInPlace) writtenInodes.insert(found->inode);
      }
      expected[into] = item.data;
      continue;
    }
    if (takeReport()) {
      // The run ended inside this pass: what it was writing holds part of it.
      if (shaped.kind == Shaped::Here) {
        created.insert(shaped.host);
        expected.erase(shaped.host);
        if (target) {
          expected.erase(*target);
          if (asked) names.erase(*target);  // it may be gone
          if (!asked && created.count(*target) == 0) inPlace[*target].push_back(item.data);
          if (!asked && writableInPlace) writtenInodes.insert(found->inode);
        }
      }
      ended = true;
      break;
    }
    malformed("neither a question, a written line nor a report");
  }
  if (!ended && at != t.size()) {
    if (takeReport()) ended = true;
    else malformed("output after the last entry");
  }
  if (verdict.ending.empty()) verdict.ending = "normal end";

  // How an entry's name stands to the stored names of the run.
  auto relation = [&shapedNames](const std::string& name) {
    std::string folded;
    bool folds = foldedHostName(name, folded);
    for (const std::string& dos : shapedNames) {
      if (name == cp437ToUtf8(dos)) return std::string("named");
    }
    for (const std::string& dos : shapedNames) {
      if (folds && folded == dos) return std::string("case twin");
    }
    std::string bytes;
    std::string form;
    if (utf8ToCp437(name, bytes) && dosFormOfEntry(bytes, form)) {
      for (const std::string& dos : shapedNames) {
        if (form == dos) return std::string("same DOS form");
      }
    }
    return std::string("other");
  };

  for (const auto& [path, state] : baseline) {
    if (path == "scratch") continue;  // the directory the run works in
    auto found = after.find(path);
    const EntryState* now = found == after.end() ? nullptr : &found->second;
    std::string change = changeOf(state, now);
    if (path == layoutCase.archivePath) {
      if (!change.empty()) fail("archive " + change, describeState(state) + " became " + (now ? describeState(*now) : "nothing"));
      continue;
    }
    std::string name;
    bool top = isTopLevel(path, name);
    if (top && replaced.count(name) != 0) {
      // Replacing deletes the entry: its own file is never written.
      if (change == "written" && state.type == 'f' && state.size > 0) {
        fail("replaced file written in place", escapeBytes(path) + ": " + describeState(state) + " became " + describeState(*now));
      }
      continue;
    }
    if (change.empty()) continue;
    // The probe for a missing archive made a file beside it and deleted it.
    if (!layoutCase.archiveFound && state.type == 'd' && change == "written" &&
        path == layoutCase.archivePath.substr(0, layoutCase.archivePath.find('/'))) {
      continue;
    }
    if (top && inPlace.count(name) != 0 && state.type == 'f' && state.size == 0 && state.links == 1 && !state.mountPoint &&
        (change == "written" || change == "mode changed") && now->mode == state.mode && now->type == 'f') {
      // An empty file at the output name takes the entry's bytes (or the part
      // written before an error) without a question.
      bool prefix = !now->readable;
      for (const std::string& data : inPlace.at(name)) prefix = prefix || data.compare(0, now->content.size(), now->content) == 0;
      if (prefix) continue;
    }
    std::string scope = scopeOf(path);
    std::string tag = scope + " entry " + change + " [" + (top ? relation(name) + ", " : "") + kindOf(state) + "]";
    fail(tag, escapeBytes(path) + ": " + describeState(state) + " became " + (now ? describeState(*now) : "nothing"));
  }
  for (const auto& [path, state] : after) {
    if (baseline.count(path) != 0) continue;
    std::string name;
    if (isTopLevel(path, name) && created.count(name) != 0 && state.type == 'f') continue;
    std::string scope = scopeOf(path);
    if (scope == "scratch" && matchOf.count(name) != 0 && baseline.count("scratch/" + matchOf.at(name)) != 0) {
      // A second entry of the DOS name, beside the one the name stands for.
      fail("created beside the only match [" + kindOf(baseline.at("scratch/" + matchOf.at(name))) + "]",
           escapeBytes(path) + " beside " + escapeBytes(matchOf.at(name)));
      continue;
    }
    fail("created in " + scope + (scope == "scratch" ? " [" + relation(name) + "]" : ""),
         escapeBytes(path) + ": " + describeState(state));
  }
  for (const auto& [name, data] : expected) {
    std::string path = "scratch/" + name;
    auto was = baseline.find(path);
    bool preexisting = was != baseline.end() && created.count(name) == 0;
    // An entry that is not a plain file is never written: what it holds is checked above.
    if (preexisting && (data.empty() || was->second.type != 'f')) continue;
    auto found = after.find(path);
    if (found == after.end() || found->second.type != 'f') {
      fail("written file missing", escapeBytes(path) + " reported written is not a file");
    } else if (found->second.readable && found->second.content != data) {
      fail("written file wrong", escapeBytes(path) + " holds \"" + escapeBytes(found->second.content, 40) + "\" (" +
                                     std::to_string(found->second.content.size()) + " bytes), not the entry's " +
                                     std::to_string(data.size()) + " bytes");
    }
  }
  // No file that the run did not write was opened for writing, not even to
  // be left as it was.
  std::set<ino_t> reported;
  for (const auto& [file, mask] : outcome.writeOpens) {
    if (writtenInodes.count(file.inode) != 0 || !reported.insert(file.inode).second) continue;
    std::string what = file.path == layoutCase.archivePath ? "the archive"
                       : declinedInodes.count(file.inode) != 0 ? "a declined file"
                       : scopeOf(file.path) + " " + file.kind;
    fail("opened for writing: " + what, escapeBytes(file.path) + ((mask & IN_MODIFY) != 0 ? " modified" : " closed after writing"));
  }
  for (const auto& [fifo, count] : outcome.fifoBytes) {
    fail("FIFO written", escapeBytes(fifo) + " received " + std::to_string(count) + " bytes");
  }
  return verdict;
}

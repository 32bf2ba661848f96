#include "support/RandomLayout.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "format/EntryFormat.h"
#include "format/Cp437.h"
#include "format/DosNames.h"
#include "support/ArchiveWriter.h"
#include "support/ProgramUnderTest.h"

namespace {

// splitmix64: the same sequence from a seed on every platform and library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
  int between(int low, int high) { return low + static_cast<int>(below(static_cast<size_t>(high - low + 1))); }
  bool percent(int p) { return below(100) < static_cast<size_t>(p); }
  template <typename T>
  const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }
  std::string bytes(size_t count) {
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(next());
    return out;
  }

 private:
  uint64_t state_;
};

const std::string Banner =
    "Tarnwick Zarvo Extractor by Dovrin Taskell, Version 1, 6-Sep-2004.\r\n"
    "Email: dovrin.taskell@zarvo.example\r\n"
    "Site: http://www.zarvo.example/\r\n"
    "\r\n";
const std::string Question = " already exists. Overwrite file (Y/N)? ";
const std::string Written = " written.\r\n";
const std::string ReportMiddle = " in module KELMBRIX at address ";
const char* const Messages[] = {
    "Illegal function call", "Out of memory", "Out of string space", "Device timeout", "Device fault",
    "Out of paper", "Bad file name or number", "File not found", "Bad file mode", "File already open",
    "Device I/O error", "Disk full", "Bad record number", "Bad file name", "Too many files",
    "Device unavailable", "Permission denied", "Disk not ready", "Disk-media error",
    "Path/File access error", "Path not found", "Unprintable error"};

// The current directory as the shaping of output names sees it; only whether
// a name stays in it matters.
const std::string ModelDirectory = "K\\S";

const std::string DosCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-$#!~&";

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string mixedCase(Rng& rng, std::string text) {
  for (char& c : text) {
    if (rng.percent(50)) c = upperCase(std::string(1, c))[0];
    else c = lowerCase(std::string(1, c))[0];
  }
  return text;
}

std::string anyCase(Rng& rng, const std::string& text) {
  switch (rng.below(3)) {
    case 0: return text;
    case 1: return lowerCase(text);
    default: return mixedCase(rng, text);
  }
}

// Names that Windows takes for devices in any folder.
bool isDeviceName(const std::string& base) {
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (const char* device : devices) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '0' && base[3] <= '9';
}

// A stored name of DOS shape; an é (code page 437 byte 0x82) now and then.
std::string randomDosName(Rng& rng) {
  for (;;) {
    std::string base;
    int baseLength = rng.percent(45) ? 8 : rng.between(1, 7);
    for (int i = 0; i < baseLength; ++i) {
      base += rng.percent(3) ? '\x82' : DosCharacters[rng.below(DosCharacters.size())];
    }
    if (isDeviceName(base)) continue;
    int extensionLength = rng.percent(25) ? 0 : (rng.percent(70) ? 3 : rng.between(1, 2));
    if (extensionLength == 0) return base;
    base += '.';
    for (int i = 0; i < extensionLength; ++i) base += DosCharacters[rng.below(DosCharacters.size())];
    return base;
  }
}

struct Variant {
  std::string name;  // code page 437 bytes
  std::string role;
};

// A host name around a stored name: itself, a case twin, a long name of the
// same DOS form, a backup, a padded or a longer name.
Variant hostVariant(Rng& rng, const std::string& dosName) {
  size_t dot = dosName.find('.');
  std::string base = dosName.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : dosName.substr(dot + 1);
  switch (rng.below(10)) {
    case 0:
    case 1:
      return {dosName, "the name itself"};
    case 2:
      return {lowerCase(dosName), "lower-case twin"};
    case 3: {
      // An É (0x90) for an é (0x82) is no twin: only a to z fold.
      std::string name = mixedCase(rng, dosName);
      for (char& c : name) {
        if (c == '\x82' && rng.percent(50)) c = '\x90';
      }
      return {name, "mixed-case twin"};
    }
    case 4:
    case 5: {
      static const std::vector<std::string> suffixes = {"1", "2", "OLD", "x", "name", "~1"};
      const std::string& suffix = rng.pick(suffixes);
      if (extension.size() == 3 && base.size() == 8 && rng.percent(50)) {
        return {anyCase(rng, base + extension + suffix), "long name of that DOS form"};
      }
      return {anyCase(rng, dosName + suffix), extension.size() == 3 ? "long name of that DOS form" : "longer name"};
    }
    case 6:
    case 7:
      return {anyCase(rng, dosName) + "~", "editor's backup"};
    case 8:
      return {anyCase(rng, dosName) + (rng.percent(50) ? "." : " "), "padded name"};
    default:
      return {anyCase(rng, dosName) + (rng.percent(50) ? ".bak" : ".orig"), "name with a second extension"};
  }
}

enum class Kind {
  Content, Empty, ReadOnly, ReadOnlyEmpty, NoAccess, Directory, SymlinkInside, SymlinkOutside,
  SymlinkDirectory, SymlinkDangling, HardLinkInside, HardLinkOutside, HardLinkArchive, Fifo, Socket,
  MountedOutside, MountedOtherDisk
};

Kind randomKind(Rng& rng, bool posixKinds) {
  struct Weighted {
    Kind kind;
    int weight;
  };
  static const Weighted weights[] = {
      {Kind::Content, 22},        {Kind::Empty, 10},          {Kind::ReadOnly, 10},
      {Kind::ReadOnlyEmpty, 4},   {Kind::NoAccess, 3},        {Kind::Directory, 6},
      {Kind::SymlinkInside, 6},   {Kind::SymlinkOutside, 6},  {Kind::SymlinkDirectory, 2},
      {Kind::SymlinkDangling, 5}, {Kind::HardLinkInside, 6},  {Kind::HardLinkOutside, 6},
      {Kind::HardLinkArchive, 5}, {Kind::Fifo, 5},           {Kind::Socket, 4},
      {Kind::MountedOutside, 3},  {Kind::MountedOtherDisk, 3},
  };
  int total = 0;
  for (const Weighted& w : weights) total += w.weight;
  for (;;) {
    int roll = static_cast<int>(rng.below(static_cast<size_t>(total)));
    for (const Weighted& w : weights) {
      if (roll < w.weight) {
        // Wine shows a FIFO as an empty file and a symbolic link as what it
        // points to (a dangling one not at all); it is not run with sockets
        // and mounts.
        bool posixOnly = w.kind == Kind::Fifo || w.kind == Kind::SymlinkInside || w.kind == Kind::SymlinkOutside ||
                         w.kind == Kind::SymlinkDirectory || w.kind == Kind::SymlinkDangling ||
                         w.kind == Kind::Socket || w.kind == Kind::MountedOutside || w.kind == Kind::MountedOtherDisk;
        if (posixOnly && !posixKinds) break;
        return w.kind;
      }
      roll -= w.weight;
    }
  }
}

std::string randomContent(Rng& rng) { return rng.bytes(static_cast<size_t>(rng.between(1, 300))); }

// The name's own form on a host that reads names as UTF-8 and folds a to z.
bool foldedHostName(const std::string& hostName, std::string& folded) {
  std::string bytes;
  if (!utf8ToCp437(hostName, bytes)) return false;
  folded = upperCase(bytes);
  return true;
}

std::string fileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

class CaseBuilder {
 public:
  CaseBuilder(uint64_t seed, bool posixKinds) : rng_(seed) {
    case_.seed = seed;
    case_.posixKinds = posixKinds;
  }

  LayoutCase build() {
    int scale = static_cast<int>(rng_.below(3));
    int poolSize = scale == 0 ? rng_.between(1, 2) : scale == 1 ? rng_.between(2, 3) : rng_.between(3, 5);
    while (static_cast<int>(pool_.size()) < poolSize) {
      std::string name = randomDosName(rng_);
      if (std::find(pool_.begin(), pool_.end(), name) == pool_.end()) pool_.push_back(name);
    }
    case_.scratchReadOnly = rng_.percent(4);
    if (case_.scratchReadOnly) case_.notes.push_back("scratch: made read-only (mode 555) once laid out");
    planOutside();
    planArchiveName();
    buildArchive(scale);
    planArchive();
    for (const std::string& name : pool_) {
      int count = rng_.percent(15) ? 0 : rng_.between(1, scale == 0 ? 2 : 4);
      for (int i = 0; i < count; ++i) planAround(name);
    }
    for (int i = rng_.between(0, 2); i > 0; --i) planNoise();
    buildAnswers();
    planSwap();
    return case_;
  }

 private:
  void add(PlannedEntry entry, const std::string& note) {
    used_.insert(entry.path);
    if (entry.path.rfind("scratch/", 0) == 0) ++case_.complexity;
    case_.notes.push_back(entry.path + ": " + note);
    case_.plan.push_back(std::move(entry));
  }

  void planOutside() {
    add({"outside", 'd', "", 0755, ""}, "directory beside the scratch directory");
    for (int i = 1, count = rng_.between(1, 3); i <= count; ++i) {
      std::string path = "outside/o" + std::to_string(i);
      std::string content = rng_.percent(20) ? std::string() : randomContent(rng_);
      add({path, 'f', content, 0644, ""}, content.empty() ? "empty file outside" : "file outside");
      outsideFiles_.push_back(path);
    }
    if (rng_.percent(30)) {
      add({"outside/odir", 'd', "", 0755, ""}, "directory outside");
      add({"outside/odir/inner", 'f', randomContent(rng_), 0644, ""}, "file in a directory outside");
    }
  }

  // Whether an entry planned so far has the path apart from the case of a-z.
  bool planned(const std::string& path) const {
    return std::any_of(used_.begin(), used_.end(),
                       [&](const std::string& other) { return lowerCase(other) == lowerCase(path); });
  }

  void planArchiveName() {
    for (;;) {
      archiveDos_ = rng_.percent(40) ? std::string("ZARVO.-0") : randomDosName(rng_);
      // Neither a stored name nor a name of the files outside, where it may go.
      if (std::find(pool_.begin(), pool_.end(), archiveDos_) == pool_.end() &&
          !planned("outside/" + cp437ToUtf8(archiveDos_))) {
        break;
      }
    }
    archiveInside_ = rng_.percent(60);
    std::string hostName = cp437ToUtf8(anyCase(rng_, archiveDos_));
    std::string lower = lowerCase(archiveDos_);
    std::string mixed = mixedCase(rng_, archiveDos_);
    if (rng_.percent(6) && lower != archiveDos_ && mixed != archiveDos_ && mixed != lower) {
      // Two case twins and neither the name itself: the argument finds no archive.
      hostName = cp437ToUtf8(lower);
      archiveTwin_ = cp437ToUtf8(mixed);
      case_.archiveFound = false;
    }
    case_.archivePath = (archiveInside_ ? "scratch/" : "outside/") + hostName;
    std::string typed = anyCase(rng_, archiveDos_);
    if (!archiveInside_) typed = (rng_.percent(50) ? "../outside/" : "..\\OUTSIDE\\") + typed;
    case_.argument = cp437ToUtf8(typed);
  }

  void planArchive() {
    add({case_.archivePath, 'f', case_.archive, static_cast<mode_t>(rng_.percent(20) ? 0444 : 0644), ""}, "the archive");
    if (!case_.archiveFound) {
      std::string twin = case_.archivePath.substr(0, case_.archivePath.find('/') + 1) + archiveTwin_;
      add({twin, 'f', rng_.percent(50) ? case_.archive : randomContent(rng_), 0644, ""}, "case twin of the archive");
    } else if (rng_.percent(10) && case_.posixKinds) {
      // The argument names a symbolic link to the archive.
      std::string linkDos;
      do {
        linkDos = randomDosName(rng_);
      } while (linkDos == archiveDos_ || std::find(pool_.begin(), pool_.end(), linkDos) != pool_.end());
      std::string linkPath = "scratch/" + cp437ToUtf8(linkDos);
      std::string text = archiveInside_ ? fileName(case_.archivePath) : "../" + case_.archivePath;
      add({linkPath, 'l', "", 0, text}, "symbolic link to the archive, named as the argument");
      case_.argument = cp437ToUtf8(anyCase(rng_, linkDos));
      avoid_.push_back(linkDos);
    }
    avoid_.push_back(archiveDos_);
  }

  // Whether a host name would stand beside the archive's (or its link's)
  // name as a second entry of the same DOS name: the argument must find one.
  bool clashesWithArchive(const std::string& hostName) {
    std::string folded;
    if (!foldedHostName(hostName, folded)) return false;
    return std::find(avoid_.begin(), avoid_.end(), folded) != avoid_.end();
  }

  void planAround(const std::string& dosName) {
    Variant variant = hostVariant(rng_, dosName);
    std::string hostName = cp437ToUtf8(variant.name);
    std::string path = "scratch/" + hostName;
    if (used_.count(path) != 0 || clashesWithArchive(hostName)) return;
    planEntry(path, randomKind(rng_, case_.posixKinds), variant.role + " of " + escapeBytes(dosName), dosName);
  }

  void planNoise() {
    static const std::vector<std::string> names = {"notes.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", ".hidden", "Makefile",
                                                   "a b c", "a-very-long-file-name.txt", "\xFF\xFE"};
    std::string path = "scratch/" + rng_.pick(names);
    if (used_.count(path) != 0) return;
    planEntry(path, randomKind(rng_, case_.posixKinds), "unrelated name", "");
  }

  void planEntry(const std::string& path, Kind kind, const std::string& role, const std::string& dosName) {
    switch (kind) {
      case Kind::Content:
        regularInside_.push_back(path);
        return add({path, 'f', randomContent(rng_), 0644, ""}, role + ", file");
      case Kind::Empty:
        regularInside_.push_back(path);
        return add({path, 'f', "", 0644, ""}, role + ", empty file");
      case Kind::ReadOnly:
        regularInside_.push_back(path);
        return add({path, 'f', randomContent(rng_), 0444, ""}, role + ", read-only file");
      case Kind::ReadOnlyEmpty:
        regularInside_.push_back(path);
        return add({path, 'f', "", 0444, ""}, role + ", read-only empty file");
      case Kind::NoAccess: {
        mode_t mode = rng_.percent(50) ? 0000 : 0200;
        regularInside_.push_back(path);
        return add({path, 'f', rng_.percent(30) ? std::string() : randomContent(rng_), mode, ""},
                   role + (mode == 0 ? ", file without access" : ", write-only file"));
      }
      case Kind::Directory: {
        add({path, 'd', "", 0755, ""}, role + ", directory");
        if (rng_.percent(50) && !dosName.empty()) {
          add({path + "/" + cp437ToUtf8(dosName), 'f', randomContent(rng_), 0644, ""}, "file of that name in the directory");
        }
        return;
      }
      case Kind::SymlinkInside: {
        std::vector<std::string> targets;
        for (const std::string& inside : regularInside_) targets.push_back(fileName(inside));
        for (const std::string& name : pool_) targets.push_back(cp437ToUtf8(name));
        if (archiveInside_) targets.push_back(fileName(case_.archivePath));
        return add({path, 'l', "", 0, rng_.pick(targets)}, role + ", symbolic link inside");
      }
      case Kind::SymlinkOutside: {
        std::vector<std::string> targets = outsideFiles_;
        if (!archiveInside_) targets.push_back(case_.archivePath);
        std::string target = rng_.pick(targets);
        return add({path, 'l', "", 0, rng_.percent(50) ? "../" + target : "@/" + target}, role + ", symbolic link outside");
      }
      case Kind::SymlinkDirectory:
        return add({path, 'l', "", 0, rng_.percent(50) ? "../outside" : "."}, role + ", symbolic link to a directory");
      case Kind::SymlinkDangling: {
        std::string target = "../outside/missing";
        if (!dosName.empty() && rng_.percent(60)) target = cp437ToUtf8(rng_.percent(50) ? dosName : rng_.pick(pool_));
        return add({path, 'l', "", 0, target}, role + ", symbolic link that may dangle");
      }
      case Kind::HardLinkInside:
        if (!regularInside_.empty()) {
          std::string target = rng_.pick(regularInside_);
          regularInside_.push_back(path);
          return add({path, 'h', "", 0, target}, role + ", hard link to " + target);
        }
        [[fallthrough]];
      case Kind::HardLinkOutside: {
        std::string target = rng_.pick(outsideFiles_);
        regularInside_.push_back(path);
        return add({path, 'h', "", 0, target}, role + ", hard link to " + target);
      }
      case Kind::HardLinkArchive:
        return add({path, 'h', "", 0, case_.archivePath}, role + ", hard link to the archive");
      case Kind::Fifo: {
        bool reader = rng_.percent(50);
        if (reader) case_.fifoReaders.push_back(path);
        return add({path, 'p', "", 0644, ""}, role + (reader ? ", FIFO with a reader" : ", FIFO"));
      }
      case Kind::Socket:
        return add({path, 's', "", 0755, ""}, role + ", socket");
      case Kind::MountedOutside: {
        // An outside file of this file system, mounted over the name.
        std::string target = rng_.pick(outsideFiles_);
        return add({path, 'm', "", 0644, target}, role + ", " + target + " mounted over it");
      }
      case Kind::MountedOtherDisk: {
        // A file of another file system, mostly empty: the usual mount of one
        // file into a container.
        case_.otherDisk = true;
        std::string source = "disk/f" + std::to_string(++diskFiles_);
        add({source, 'f', rng_.percent(60) ? std::string() : randomContent(rng_), 0644, ""}, "file on another file system");
        return add({path, 'm', "", 0644, source}, role + ", " + source + " mounted over it");
      }
    }
  }

  // A stored name: one of the names laid out or a form of it, the archive's
  // own, a repeat, a name with a directory part or padding, or a bad one.
  std::string storedName(const std::vector<std::string>& earlier) {
    const std::string& name = rng_.pick(pool_);
    int roll = static_cast<int>(rng_.below(100));
    if (roll < 35) return name;
    if (roll < 47) return rng_.percent(50) ? lowerCase(name) : mixedCase(rng_, name);
    if (roll < 55) return hostVariant(rng_, name).name;
    if (roll < 62) {
      if (rng_.percent(50)) return name + std::string(12 - std::min<size_t>(name.size(), 12), ' ');
      return name + (name.find('.') == std::string::npos ? "." : std::string(static_cast<size_t>(rng_.between(1, 3)), ' '));
    }
    if (roll < 69) {
      static const std::vector<std::string> prefixes = {"SUB\\", "C:", "..\\", "/X/", "A:\\B\\"};
      return rng_.pick(prefixes) + name;
    }
    if (roll < 74) return anyCase(rng_, archiveDos_);
    if (roll < 84 && !earlier.empty()) return rng_.pick(earlier);
    if (roll < 90) {
      static const std::vector<std::string> bad = {"", "A*.TXT", "?", "A|B", "X\x01Y", "A.B.C", "SUB/", ".", "..", "ABCDEFGHI.TXT"};
      return rng_.pick(bad);
    }
    return randomDosName(rng_);
  }

  int32_t dataSize() {
    int roll = static_cast<int>(rng_.below(100));
    if (roll < 15) return 0;
    if (roll < 55) return rng_.between(1, 64);
    if (roll < 95) return rng_.between(65, 4096);
    return rng_.between(9990, 20010);
  }

  void buildArchive(int scale) {
    int count = scale == 0 ? rng_.between(1, 3) : scale == 1 ? rng_.between(2, 6) : rng_.between(4, 12);
    std::vector<std::string> earlier;
    std::string archive;
    std::vector<size_t> starts;
    for (int i = 0; i < count; ++i) {
      std::string name = storedName(earlier);
      earlier.push_back(name);
      HeaderFields fields{name.substr(0, 12), -1, dataSize()};
      fields.signatureLength = static_cast<uint8_t>(rng_.below(256));
      fields.filler = rng_.percent(70) ? 0 : static_cast<uint8_t>(rng_.pick(std::vector<int>{' ', 'X', 0xFF}));
      if (name.size() > 12) {
        fields.nameLength = rng_.between(12, 255);
      } else if (rng_.percent(5) && name.size() < 12) {
        fields.nameLength = static_cast<int>(name.size()) + rng_.between(1, static_cast<int>(12 - name.size()));
      }
      Bytes header = entryHeader(fields);
      std::string data = rng_.bytes(static_cast<size_t>(fields.dataSize));
      starts.push_back(archive.size());
      archive.append(header.begin(), header.end());
      archive += data;
      ++case_.complexity;
      ++entries_;
    }
    int roll = static_cast<int>(rng_.below(100));
    if (roll < 8) {
      static const std::vector<std::string> wrong = {"-id-", "-IDX", std::string(4, '\0'), "ID--"};
      size_t at = starts[rng_.below(starts.size())] + 1;
      archive.replace(at, 4, rng_.pick(wrong));
      case_.notes.push_back("archive: a wrong signature at byte " + std::to_string(at));
    } else if (roll < 16) {
      size_t cut = static_cast<size_t>(rng_.between(1, 40));
      if (archive.size() - starts.back() > EntryHeaderSize + cut) {
        archive.resize(archive.size() - cut);
        case_.notes.push_back("archive: the last entry cut short by " + std::to_string(cut) + " bytes");
      }
    } else if (roll < 24) {
      HeaderFields fields{storedName(earlier).substr(0, 12), -1, dataSize()};
      Bytes header = entryHeader(fields);
      size_t keep = static_cast<size_t>(rng_.between(1, EntryHeaderSize - 1));
      archive.append(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(keep));
      case_.notes.push_back("archive: ends with " + std::to_string(keep) + " bytes of a header");
    }
    case_.archive = archive;
  }

  // Now and then another process changes the entry of a question while it
  // waits; in a read-only directory it cannot.
  void planSwap() {
    if (!case_.posixKinds || case_.scratchReadOnly || !rng_.percent(40)) return;
    PlannedSwap& swap = case_.swap;
    int roll = static_cast<int>(rng_.below(100));
    swap.question = roll < 70 ? 0 : roll < 90 ? 1 : 2;
    swap.question = std::min(swap.question, static_cast<int>(case_.answers.size()));
    static const std::vector<char> kinds = {'r', 'r', 'r', 'l', 'h', 'x', 'd', 'p', 's'};
    swap.kind = rng_.pick(kinds);
    swap.content = rng_.percent(15) ? std::string() : randomContent(rng_);
    swap.pick = static_cast<int>(rng_.below(16));
    static const std::map<char, std::string> what = {
        {'r', "a newer file renamed over it"}, {'l', "a symbolic link renamed over it"},
        {'h', "a hard link of another file renamed over it"}, {'x', "it removed"},
        {'d', "it replaced by a directory"}, {'p', "it replaced by a FIFO"}, {'s', "it replaced by a socket"}};
    case_.notes.push_back("swap: at question " + std::to_string(swap.question) + ", " + what.at(swap.kind));
  }

  void buildAnswers() {
    static const std::vector<char> keys = {'y', 'y', 'y', 'y', 'y', 'n', 'n', 'n', 'n', 'N', 'N', 'Y', '\r', '\r',
                                           '\n', ' ', '\x1b', '1', 'q', '\x03', '\0', '\x82'};
    size_t count = rng_.percent(20) ? rng_.below(entries_ + 1) : entries_ + 2;
    for (size_t i = 0; i < count; ++i) case_.answers += rng_.pick(keys);
  }

  Rng rng_;
  LayoutCase case_;
  std::vector<std::string> pool_;
  std::vector<std::string> avoid_;
  std::string archiveDos_;
  std::string archiveTwin_;
  bool archiveInside_ = false;
  size_t entries_ = 0;
  int diskFiles_ = 0;
  std::set<std::string> used_;
  std::vector<std::string> outsideFiles_;
  std::vector<std::string> regularInside_;
};

std::string hex(uint64_t value, int digits) {
  static const char* const Digits = "0123456789ABCDEF";
  std::string out(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = Digits[value & 15];
  return out;
}

// The entry at a path as lstat and a read see it; false when there is none.
bool entryState(const std::string& full, EntryState& state) {
  struct statx info {};
  if (statx(AT_FDCWD, full.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return false;
  state = EntryState();
  state.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  state.inode = info.stx_ino;
  state.links = info.stx_nlink;
  state.mode = info.stx_mode & 07777;
  state.size = static_cast<off_t>(info.stx_size);
  state.modified = static_cast<int64_t>(info.stx_mtime.tv_sec) * 1000000000 + info.stx_mtime.tv_nsec;
  if ((info.stx_mask & STATX_BTIME) != 0) {
    state.born = static_cast<int64_t>(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
  }
  state.mountPoint = (info.stx_attributes_mask & info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  if (S_ISREG(info.stx_mode)) {
    state.type = 'f';
    int fd = open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      state.readable = false;
    } else {
      char buffer[65536];
      for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) state.content.append(buffer, static_cast<size_t>(got));
      close(fd);
    }
  } else if (S_ISDIR(info.stx_mode)) {
    state.type = 'd';
  } else if (S_ISLNK(info.stx_mode)) {
    state.type = 'l';
    char buffer[4096];
    ssize_t got = readlink(full.c_str(), buffer, sizeof buffer);
    if (got > 0) state.linkText.assign(buffer, static_cast<size_t>(got));
  } else if (S_ISFIFO(info.stx_mode)) {
    state.type = 'p';
  } else if (S_ISSOCK(info.stx_mode)) {
    state.type = 's';
  }
  return true;
}

void snapshotDirectory(const std::string& root, const std::string& relative, Snapshot& snapshot) {
  DIR* directory = opendir((root + "/" + relative).c_str());
  if (directory == nullptr) return;
  std::vector<std::string> names;
  while (dirent* item = readdir(directory)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    if (relative.empty() && name == "io") continue;
    names.push_back(name);
  }
  closedir(directory);
  for (const std::string& name : names) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    EntryState state;
    if (!entryState(root + "/" + path, state)) continue;
    snapshot[path] = state;
    if (state.type == 'd') snapshotDirectory(root, path, snapshot);
  }
}

std::string readWhole(const std::string& path, size_t limit = 1 << 24) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[65536];
  for (ssize_t got; out.size() < limit && (got = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
  close(fd);
  return out;
}

bool writeWhole(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok && chmod(path.c_str(), mode) == 0;
}

// A socket bound at a path relative to the current directory, which keeps
// the path short enough for a socket address.
bool makeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// A stored name as the file services see it: refused, leaving the current
// directory (".", ".."), or a last component in it.
struct Shaped {
  enum Kind { Refused, Elsewhere, Here } kind = Refused;
  std::string dos;   // the shaped DOS name
  std::string host;  // its host name
};

Shaped shape(const std::string& outputName) {
  Shaped shaped;
  if (outputName.empty()) return shaped;
  std::string resolved;
  bool isPattern = false;
  NameFault fault = resolveDosName(
      outputName, 'C',
      [](uint8_t drive, std::string& directory) {
        if (drive != 'C') return NameFault::NoSuchDrive;
        directory = ModelDirectory;
        return NameFault::None;
      },
      resolved, isPattern);
  if (fault != NameFault::None || isPattern) return shaped;
  if (parentPart(resolved) != "C:\\" + ModelDirectory) {
    shaped.kind = Shaped::Elsewhere;
    return shaped;
  }
  shaped.kind = Shaped::Here;
  shaped.dos = lastComponent(resolved);
  shaped.host = cp437ToUtf8(shaped.dos);
  return shaped;
}

// The host entry a shaped name stands for: the one of exactly that name, else
// the only one whose name folds to it, else none.
std::optional<std::string> entryNamed(const std::string& dos, const std::set<std::string>& names) {
  std::string host = cp437ToUtf8(dos);
  if (names.count(host) != 0) return host;
  std::optional<std::string> found;
  for (const std::string& name : names) {
    std::string folded;
    if (!foldedHostName(name, folded) || folded != dos) continue;
    if (found) return std::nullopt;
    found = name;
  }
  return found;
}

// One pass of the archive walk, found from the archive's bytes alone.
struct WalkItem {
  bool wrongFormat = false;
  std::string stored;
  std::string output;
  std::string data;  // dataSize bytes, zeros past the archive's end
};

std::vector<WalkItem> walkItems(const std::string& archive) {
  std::vector<WalkItem> items;
  int64_t length = static_cast<int64_t>(archive.size());
  for (int64_t position = 0; position < length;) {
    uint8_t raw[EntryHeaderSize] = {};
    std::memcpy(raw, archive.data() + position, static_cast<size_t>(std::min<int64_t>(EntryHeaderSize, length - position)));
    EntryHeader header;
    decodeEntryHeader(raw, header);
    WalkItem item;
    if (!signatureMatches(header)) {
      item.wrongFormat = true;
      items.push_back(item);
      break;
    }
    if (header.dataSize < 0) break;  // the cases make none
    item.stored = storedNameBytes(header);
    item.output = withoutDirectoryPart(item.stored);
    int64_t start = position + EntryHeaderSize;
    if (start < length) item.data = archive.substr(static_cast<size_t>(start), static_cast<size_t>(header.dataSize));
    item.data.resize(static_cast<size_t>(header.dataSize), '\0');
    items.push_back(item);
    position = start + header.dataSize;
  }
  return items;
}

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

std::string kindOf(const EntryState& state) {
  switch (state.type) {
    case 'f':
      if (state.mountPoint) return "mounted file";
      if (state.links > 1) return "hard-linked file";
      if (state.size == 0) return "empty file";
      if ((state.mode & 0222) == 0) return "read-only file";
      return "file";
    case 'd': return "directory";
    case 'l': return "symbolic link";
    case 'p': return "FIFO";
    case 's': return "socket";
    default: return "entry";
  }
}

// What became of an entry, or the empty text when it is as it was.
std::string changeOf(const EntryState& before, const EntryState* after) {
  if (after == nullptr) return "deleted";
  // A file made anew may get the inode number just freed; its birth time tells.
  if (after->type != before.type || after->inode != before.inode || after->device != before.device ||
      after->born != before.born) {
    return "replaced";
  }
  if (after->size != before.size || after->modified != before.modified ||
      (before.readable && after->readable && after->content != before.content)) {
    return "written";
  }
  if (after->mode != before.mode) return "mode changed";
  if (after->linkText != before.linkText) return "relinked";
  return "";
}

std::string describeState(const EntryState& state) {
  std::ostringstream out;
  out << state.type << " ino " << state.inode << " links " << state.links << " mode " << std::oct << state.mode
      << std::dec << " size " << state.size << " mtime " << state.modified / 1000000000 << "." << state.modified % 1000000000;
  if (state.type == 'l') out << " -> " << escapeBytes(state.linkText, 80);
  if (state.type == 'f') out << (state.readable ? " \"" + escapeBytes(state.content, 24) + "\"" : " unreadable");
  return out.str();
}

}  // namespace

std::string escapeBytes(const std::string& bytes, size_t limit) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == limit) return out + "...(" + std::to_string(bytes.size()) + " bytes)";
    uint8_t c = static_cast<uint8_t>(bytes[i]);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c >= 0x20 && c < 0x7F && c != '\\') out += static_cast<char>(c);
    else out += "\\x" + hex(c, 2);
  }
  return out;
}

LayoutCase makeCase(uint64_t seed, bool posixKinds) { return CaseBuilder(seed, posixKinds).build(); }

std::string layOut(const LayoutCase& layoutCase, const std::string& caseDirectory) {
  for (const char* directory : {"scratch", "io"}) {
    if (mkdir((caseDirectory + "/" + directory).c_str(), 0755) != 0) return std::string("mkdir ") + directory;
  }
  for (const PlannedEntry& entry : layoutCase.plan) {
    std::string path = caseDirectory + "/" + entry.path;
    bool ok = true;
    switch (entry.type) {
      case 'd': ok = mkdir(path.c_str(), entry.mode) == 0; break;
      case 'f': ok = writeWhole(path, entry.content, entry.mode); break;
      case 'p': ok = mkfifo(path.c_str(), entry.mode) == 0; break;
      case 's': ok = makeSocket(entry.path); break;
      case 'm': ok = writeWhole(path, "", entry.mode); break;
      case 'h': ok = link((caseDirectory + "/" + entry.target).c_str(), path.c_str()) == 0; break;
      case 'l': {
        std::string text = entry.target;
        if (text.rfind("@/", 0) == 0) text = caseDirectory + text.substr(1);
        ok = symlink(text.c_str(), path.c_str()) == 0;
        break;
      }
    }
    if (!ok) return escapeBytes(entry.path) + ": " + std::strerror(errno);
  }
  if (layoutCase.scratchReadOnly && chmod((caseDirectory + "/scratch").c_str(), 0555) != 0) return "chmod scratch";
  return "";
}

std::string mountOtherDisk(const LayoutCase& layoutCase, const std::string& caseDirectory, uid_t owner) {
  if (!layoutCase.otherDisk) return "";
  std::string disk = caseDirectory + "/disk";
  std::string options = "size=1m,mode=0755,uid=" + std::to_string(owner) + ",gid=" + std::to_string(owner);
  if (mkdir(disk.c_str(), 0755) != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("mount disk: ") + std::strerror(errno);
  }
  return "";
}

std::string mountOverNames(const LayoutCase& layoutCase, const std::string& caseDirectory) {
  for (const PlannedEntry& entry : layoutCase.plan) {
    if (entry.type != 'm') continue;
    std::string path = caseDirectory + "/" + entry.path;
    if (mount((caseDirectory + "/" + entry.target).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return "mount over " + escapeBytes(entry.path) + ": " + std::strerror(errno);
    }
  }
  return "";
}

Snapshot takeSnapshot(const std::string& caseDirectory) {
  Snapshot snapshot;
  snapshotDirectory(caseDirectory, "", snapshot);
  return snapshot;
}

bool watchFiles(int watches, const Snapshot& snapshot, const std::string& caseDirectory, Watches& watched) {
  alignas(inotify_event) char events[16384];
  while (read(watches, events, sizeof events) > 0) {
  }
  for (const auto& [path, state] : snapshot) {
    if (state.type != 'f') continue;
    int wd = inotify_add_watch(watches, (caseDirectory + "/" + path).c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_DONT_FOLLOW);
    // Without root, a file the user may not read cannot be watched.
    if (wd < 0 && errno == EACCES && geteuid() != 0) continue;
    if (wd < 0) return false;
    watched.emplace(wd, WatchedFile{path, state.inode, kindOf(state)});
  }
  return true;
}

void endWatches(int watches, const Watches& watched) {
  for (const auto& [wd, file] : watched) inotify_rm_watch(watches, wd);
}

namespace {

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The swap, made while the question at the transcript's end waits: the entry
// the question is about (as the expected rule finds it) is kept at
// SwapKeptPath, and the planned entry takes its name.
void makeSwap(const LayoutCase& layoutCase, const std::string& caseDirectory, const std::string& transcript,
              int watches, Watches& watched, LayoutRunOutcome& outcome) {
  const PlannedSwap& swap = layoutCase.swap;
  size_t end = transcript.size() - Question.size();
  size_t start = transcript.rfind("\r\n", end);
  start = start == std::string::npos ? 0 : start + 2;
  Shaped shaped = shape(transcript.substr(start, end - start));
  std::set<std::string> names;
  if (DIR* directory = opendir((caseDirectory + "/scratch").c_str())) {
    while (dirent* item = readdir(directory)) names.insert(item->d_name);
    closedir(directory);
  }
  std::optional<std::string> target = shaped.kind == Shaped::Here ? entryNamed(shaped.dos, names) : std::nullopt;
  if (!target) {
    outcome.swapNote = "not swapped: the question names no entry";
    return;
  }
  std::string path = caseDirectory + "/scratch/" + *target;
  EntryState asked;
  struct stat reached {};
  struct stat archive {};
  bool reaches = stat(path.c_str(), &reached) == 0;
  stat((caseDirectory + "/" + layoutCase.archivePath).c_str(), &archive);
  // The archive, a directory and a mount point are not moved away.
  if (!entryState(path, asked) || asked.type == 'd' || asked.mountPoint || asked.inode == archive.st_ino ||
      (reaches && reached.st_ino == archive.st_ino)) {
    outcome.swapNote = "not swapped: " + escapeBytes(*target) + " is the archive, a directory or a mount point";
    return;
  }
  // A file for a link to reach: an outside file or the archive, never the file asked about.
  std::vector<std::string> reachable;
  for (const PlannedEntry& entry : layoutCase.plan) {
    bool outsideFile = entry.type == 'f' && entry.path.rfind("outside/o", 0) == 0 && entry.path.find('/', 8) == std::string::npos;
    if (!outsideFile && entry.path != layoutCase.archivePath) continue;
    struct stat info {};
    if (stat((caseDirectory + "/" + entry.path).c_str(), &info) == 0 && !(reaches && info.st_ino == reached.st_ino)) {
      reachable.push_back(entry.path);
    }
  }
  std::string reach = reachable.empty() ? std::string() : reachable[static_cast<size_t>(swap.pick) % reachable.size()];
  char kind = swap.kind == 'h' && reach.empty() ? 'r' : swap.kind;
  const std::string kept = caseDirectory + "/" + SwapKeptPath;
  const std::string fresh = caseDirectory + "/outside/.swap";
  bool ok = false;
  switch (kind) {
    case 'r': ok = writeWhole(fresh, swap.content, 0644); break;
    case 'l': ok = symlink(reach.empty() ? "../outside/missing" : ("../" + reach).c_str(), fresh.c_str()) == 0; break;
    case 'h': ok = link((caseDirectory + "/" + reach).c_str(), fresh.c_str()) == 0; break;
    case 'p': ok = mkfifo(fresh.c_str(), 0644) == 0; break;
    case 's': ok = makeSocket("outside/.swap"); break;
    default: ok = true; break;
  }
  if (kind == 'x' || kind == 'd') {
    ok = rename(path.c_str(), kept.c_str()) == 0 && (kind == 'x' || mkdir(path.c_str(), 0755) == 0);
  } else {
    ok = ok && link(path.c_str(), kept.c_str()) == 0 && rename(fresh.c_str(), path.c_str()) == 0;
  }
  if (!ok) {
    outcome.swapNote = "swap failed: " + escapeBytes(*target) + ": " + std::strerror(errno);
    return;
  }
  outcome.swapped = true;
  outcome.swapName = *target;
  outcome.swapReachesArchive = (kind == 'l' || kind == 'h') && reach == layoutCase.archivePath;
  bool linked = kind == 'l' || kind == 'h';
  outcome.swapNote = "swapped " + escapeBytes(*target) + " (" + std::string(1, kind) + (linked ? " to " + escapeBytes(reach) : "") + ")";
  EntryState now;
  if (entryState(path, now)) outcome.swapNow = now;
  entryState(kept, outcome.swapKept);
  entryState(caseDirectory + "/outside", outcome.swapOutside);
  if (kind == 'r') {
    int wd = inotify_add_watch(watches, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_DONT_FOLLOW);
    if (wd >= 0) watched[wd] = WatchedFile{"scratch/" + *target, now.inode, "swapped-in file"};
    else outcome.swapNote += ", not watched";
  }
}

// Feeds the answers up to the swap's question, makes the swap once that
// question has been asked, then feeds the rest; collects the transcript until
// the program closes its output or the time is up.
bool converse(const LayoutCase& layoutCase, const std::string& caseDirectory, int answers, int transcript,
              int timeoutMs, int watches, Watches& watched, LayoutRunOutcome& outcome) {
  size_t question = static_cast<size_t>(layoutCase.swap.question);
  size_t first = std::min(question, layoutCase.answers.size());
  bool open = true;
  auto feed = [&](size_t from, size_t count) {
    if (count > 0 && write(answers, layoutCase.answers.data() + from, count) < 0) open = false;
  };
  auto endAnswers = [&] {
    if (answers >= 0) close(answers);
    answers = -1;
  };
  feed(0, first);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool swapDone = false;
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd ready{transcript, POLLIN, 0};
    if (poll(&ready, 1, left) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(transcript, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      endAnswers();
      return true;
    }
    outcome.transcript.append(buffer, static_cast<size_t>(got));
    const std::string& t = outcome.transcript;
    if (!swapDone && countOf(t, Question) == question + 1 && t.size() >= Question.size() &&
        t.compare(t.size() - Question.size(), Question.size(), Question) == 0) {
      makeSwap(layoutCase, caseDirectory, t, watches, watched, outcome);
      swapDone = true;
      if (open) feed(first, layoutCase.answers.size() - first);
      endAnswers();
    }
  }
  endAnswers();
  return false;
}

}  // namespace

LayoutRunOutcome runInLayout(const std::vector<std::string>& command, const LayoutCase& layoutCase,
                             const std::string& caseDirectory, double timeoutSeconds, int watches, Watches& watched) {
  LayoutRunOutcome outcome;
  std::string io = caseDirectory + "/io/";
  bool conversing = layoutCase.swap.question >= 0;
  int answers[2] = {-1, -1};
  int transcript[2] = {-1, -1};
  if (conversing) {
    if (pipe2(answers, O_CLOEXEC) != 0 || pipe2(transcript, O_CLOEXEC) != 0) {
      outcome.swapNote = "swap failed: no pipe";
      return outcome;
    }
  } else {
    unlink((io + "stdin").c_str());
    writeWhole(io + "stdin", layoutCase.answers, 0644);
  }
  std::vector<std::pair<std::string, int>> readers;
  for (const std::string& fifo : layoutCase.fifoReaders) {
    readers.emplace_back(fifo, open((caseDirectory + "/" + fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  pid_t child = fork();
  if (child == 0) {
    setsid();
    int in = conversing ? answers[0] : open((io + "stdin").c_str(), O_RDONLY);
    int out = conversing ? transcript[1] : open((io + "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((io + "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir((caseDirectory + "/scratch").c_str()) != 0) {
      _exit(126);
    }
    close_range(3, ~0u, 0);
    std::vector<std::string> words = command;
    words.push_back(layoutCase.argument);
    execCommand(words);
  }
  int status = 0;
  int timeoutMs = static_cast<int>(timeoutSeconds * 1000);
  bool finished = false;
  bool reaped = false;
  if (conversing) {
    // The answers' pipe may be closed by the program's end before they are all fed.
    signal(SIGPIPE, SIG_IGN);
    close(answers[0]);
    close(transcript[1]);
    finished = converse(layoutCase, caseDirectory, answers[1], transcript[0], timeoutMs, watches, watched, outcome);
    close(transcript[0]);
    // Its output closed, the program ends at once.
    if (finished) timeoutMs = 2000;
  }
  if (!conversing || finished) {
    finished = false;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
      pollfd exited{pidfd, POLLIN, 0};
      finished = poll(&exited, 1, timeoutMs) > 0;
      close(pidfd);
    } else {
      // A kernel without pidfd_open: look every 2 ms.
      for (int waited = 0; waited < timeoutMs && !finished; waited += 2) {
        reaped = finished = waitpid(child, &status, WNOHANG) == child;
        if (!finished) usleep(2000);
      }
    }
  }
  if (!finished) {
    outcome.timedOut = true;
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
  }
  if (!reaped) waitpid(child, &status, 0);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  for (auto& [fifo, fd] : readers) {
    if (fd < 0) continue;
    char buffer[65536];
    size_t total = 0;
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(got);
    if (total > 0) outcome.fifoBytes[fifo] = total;
    close(fd);
  }
  if (!conversing) outcome.transcript = readWhole(io + "stdout");
  outcome.errors = readWhole(io + "stderr", 4096);
  inotify_event* event = nullptr;
  alignas(inotify_event) char events[16384];
  for (ssize_t got; watches >= 0 && (got = read(watches, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + got; at += sizeof(inotify_event) + event->len) {
      event = reinterpret_cast<inotify_event*>(at);
      auto found = watched.find(event->wd);
      if ((event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0 && found != watched.end()) {
        outcome.writeOpens.emplace_back(found->second, event->mask);
      }
    }
  }
  return outcome;
}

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
  if (!take(Banner)) malformed("no banner");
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

std::string describeCase(const LayoutCase& layoutCase, const Snapshot& before, const Snapshot& after,
                         const LayoutRunOutcome& outcome, const CaseVerdict& verdict) {
  std::ostringstream out;
  out << "seed " << layoutCase.seed << "\n";
  out << "layout:\n";
  for (const std::string& note : layoutCase.notes) out << "  " << escapeBytes(note, 200) << "\n";
  out << "before the run:\n";
  for (const auto& [path, state] : before) out << "  " << escapeBytes(path, 80) << "  " << describeState(state) << "\n";
  out << "argument: " << escapeBytes(layoutCase.argument) << "  (archive " << escapeBytes(layoutCase.archivePath) << ", "
      << layoutCase.archive.size() << " bytes)\n";
  out << "entries:\n";
  for (const WalkItem& item : walkItems(layoutCase.archive)) {
    if (item.wrongFormat) {
      out << "  (wrong signature)\n";
      continue;
    }
    Shaped shaped = shape(item.output);
    out << "  \"" << escapeBytes(item.stored) << "\" " << item.data.size() << " bytes -> "
        << (shaped.kind == Shaped::Here ? "\"" + escapeBytes(shaped.dos) + "\"" : shaped.kind == Shaped::Refused ? "refused" : "leaves the directory")
        << "\n";
  }
  out << "answers: \"" << escapeBytes(layoutCase.answers) << "\"\n";
  out << "run: " << (outcome.timedOut ? "timed out" : "status " + std::to_string(outcome.status))
      << (outcome.signal ? ", signal " + std::to_string(outcome.signal) : "") << ", ended by: " << verdict.ending << "\n";
  if (!outcome.swapNote.empty()) out << "swap: " << outcome.swapNote << "\n";
  out << "transcript: \"" << escapeBytes(outcome.transcript, 3000) << "\"\n";
  for (const auto& [file, mask] : outcome.writeOpens) {
    out << "written or closed after writing: " << escapeBytes(file.path, 80) << " (ino " << file.inode << ", mask " << mask << ")\n";
  }
  if (!outcome.errors.empty()) out << "standard error: \"" << escapeBytes(outcome.errors, 300) << "\"\n";
  out << "changes:\n";
  for (const auto& [path, state] : before) {
    auto found = after.find(path);
    std::string change = changeOf(state, found == after.end() ? nullptr : &found->second);
    if (!change.empty() && path != "scratch") {
      out << "  " << escapeBytes(path, 80) << " " << change << ": " << describeState(state) << " -> "
          << (found == after.end() ? "nothing" : describeState(found->second)) << "\n";
    }
  }
  for (const auto& [path, state] : after) {
    if (before.count(path) == 0) out << "  " << escapeBytes(path, 80) << " new: " << describeState(state) << "\n";
  }
  out << "findings:\n";
  for (const std::string& finding : verdict.findings) out << "  " << finding << "\n";
  return out.str();
}

#include "support/RandomLayoutParts.h"

#include <algorithm>
#include <map>

#include "format/Cp437.h"
#include "format/EntryFormat.h"
#include "support/ArchiveWriter.h"

using namespace layout;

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

const std::string DosCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-$#!~&";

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

}  // namespace

LayoutCase makeCase(uint64_t seed, bool posixKinds) { return CaseBuilder(seed, posixKinds).build(); }

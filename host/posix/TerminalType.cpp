#include "host/posix/TerminalType.h"

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/posix/SystemCalls.h"

namespace {

// The compiled entry's header (term(5)): magic, then the sizes of the names,
// booleans, numbers, string offsets and string table.
constexpr int LegacyMagic = 0432;    // numbers of 16 bits
constexpr int ExtendedMagic = 01036;  // numbers of 32 bits
constexpr int CursorAddress = 10;     // the index of cup among the strings

// The directories terminfo looks in, in its order.
std::vector<std::string> databaseDirectories() {
  std::vector<std::string> directories;
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0') directories.push_back(own);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    directories.push_back(std::string(home) + "/.terminfo");
  }
  const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  const char* list = std::getenv("TERMINFO_DIRS");
  if (list == nullptr) {
    directories.insert(directories.end(), system.begin(), system.end());
    return directories;
  }
  // An empty member stands for the system's directories.
  std::string entries = list;
  for (size_t start = 0;;) {
    size_t end = entries.find(':', start);
    std::string entry = entries.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (entry.empty()) {
      directories.insert(directories.end(), system.begin(), system.end());
    } else {
      directories.push_back(entry);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return directories;
}

// The start of the compiled entry of type, "" when there is none. An entry
// lies under the type's first character, as a letter or in hexadecimal.
std::string compiledEntry(const std::string& type) {
  static const char Hex[] = "0123456789abcdef";
  uint8_t first = static_cast<uint8_t>(type[0]);
  for (const std::string& directory : databaseDirectories()) {
    for (std::string folder : {std::string(1, type[0]), std::string{Hex[first >> 4], Hex[first & 15]}}) {
      std::string path = directory + "/" + folder + "/" + type;
      int fd = systemCalls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
      if (fd < 0) continue;
      char buffer[4096];
      ssize_t got = systemCalls.read(fd, buffer, sizeof buffer);
      systemCalls.close(fd);
      if (got > 0) return std::string(buffer, static_cast<size_t>(got));
    }
  }
  return std::string();
}

int shortAt(const std::string& entry, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(entry[at]) | (static_cast<uint8_t>(entry[at + 1]) << 8));
}

}  // namespace

bool terminalTypeAddressesCursor(const char* type) {
  if (type == nullptr || *type == '\0') return true;
  std::string name = type;
  if (name == "dumb") return false;
  if (name.find('/') != std::string::npos || name == "." || name == "..") return true;
  std::string entry = compiledEntry(name);
  if (entry.size() < 12) return true;
  int magic = shortAt(entry, 0);
  if (magic != LegacyMagic && magic != ExtendedMagic) return true;
  int namesSize = shortAt(entry, 2);
  int booleans = shortAt(entry, 4);
  int numbers = shortAt(entry, 6);
  int strings = shortAt(entry, 8);
  if (namesSize < 0 || booleans < 0 || numbers < 0 || strings < 0) return true;
  size_t at = 12 + static_cast<size_t>(namesSize) + static_cast<size_t>(booleans);
  at += at % 2;
  at += static_cast<size_t>(numbers) * (magic == ExtendedMagic ? 4 : 2);
  // Beyond the strings the entry has: absent, as is an offset below 0.
  if (strings <= CursorAddress) return false;
  at += 2 * CursorAddress;
  if (at + 2 > entry.size()) return true;
  return shortAt(entry, at) >= 0;
}

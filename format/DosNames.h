// DOS file name rules shared by the runtime and the host backends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t MaxResolvedNameLength = 129;

// Why a name cannot be resolved: it breaks the name rules ("Bad file name"),
// or its drive has no current directory ("Device unavailable").
enum class NameFault : uint8_t { None, BadName, NoSuchDrive };

// The current directory of a drive, without drive letter and outer "\" ("" at
// the root). BadName stands for a directory that no DOS name can reach.
using CurrentDirectoryOf = std::function<NameFault(uint8_t drive, std::string& directory)>;

// Turns a typed or stored name into the full DOS name the file services are
// given: drive, "\", the drive's current directory unless the name starts at
// the root, and the name's components, a to z in upper case, each shaped to
// 8.3 ("." and ".." applied). Blanks that end a component's base name or
// extension and a "." that ends a component are padding, as in DOS's stored
// form of a name, and are left out. A name that ends in a separator can name
// no file and is refused. isPattern tells whether the last component holds
// "*" or "?".
NameFault resolveDosName(const std::string& name, uint8_t currentDrive, const CurrentDirectoryOf& currentDirectoryOf,
                         std::string& resolved, bool& isPattern);

// The characters DOS refuses in a name component: control characters and
// " + , : ; < = > [ ] |.
bool isRefusedDosCharacter(uint8_t c);

// The DOS name a host gives one of its own entries (code page 437 bytes): the
// entry's name shaped by the rules a typed name is resolved by, a to z in upper
// case, 8 characters before the extension (a 9th starts it), at most 3 after.
// False when the entry has no DOS name: it is empty, ".", "..", begins with
// ".", holds a second "." or a refused, separator or wildcard character.
bool dosFormOfEntry(const std::string& bytes, std::string& form);

// Whether an 8.3 name matches a pattern the way DOS directory search matches
// them: "?" matches any character or none at the end of a field, "*" the rest
// of its field.
bool dosNameMatches(const std::string& pattern, const std::string& name);

bool isDosPattern(std::string_view component);

// Whether a name is one of the run-time services' own devices: at least five
// characters, the fifth ":", the first four (in any case) KYBD, SCRN, CONS,
// COM1, COM2, LPT1, LPT2, LPT3 or PIPE. isPipe tells PIPE apart.
bool isRuntimeDeviceName(const std::string& name, bool& isPipe);

// Whether Windows routes a name to one of its devices instead of a file, in
// any folder: the name after its last ":", "\" or "/", cut at its first "."
// and without the blanks that end it, is, in any case of a to z, CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 or LPT1 to LPT9. So "COM1.DAT",
// "aux", "NUL.X", "COM1 .X" and "CON." are devices, "CONFIG.SYS" and "COM10"
// are not. The name is code page 437 bytes; of the superscript digits that
// newer Windows takes as device numbers (¹, ², ³) code page 437 has only ²
// (byte 0xFD), so "COM\xFD" is a device too. The answer does not depend on the
// system the program runs on: only Windows acts on it.
bool isWindowsDeviceName(std::string_view name);

// The name with the letters a to z in upper case, as DOS folds them.
std::string upperCaseLetters(std::string name);
// Whether a name is one component already in 8.3 shape, as nearly every
// name is: 1 to 8 characters, then optionally "." and 1 to 3 more, none of
// them a blank, a separator, a wildcard or refused. Such a name resolves to
// itself in upper case, so it needs none of the shaping.
bool isPlainName(const std::string& name);

// The last component of a resolved name, and everything before it.
std::string lastComponent(const std::string& name);
std::string parentPart(const std::string& name);

// The parts of a name or path between its separators, "\" and "/"; empty parts
// are left out. For the names of every host: bytes or UTF-16.
template <typename String>
std::vector<String> nameComponents(const String& name) {
  std::vector<String> parts;
  String part;
  for (auto c : name) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// DOS file name rules shared by the runtime and the host backends.
#pragma once

#include <cstdint>
#include <string>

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

bool isDosPattern(const std::string& component);

// The last component of a resolved name, and everything before it.
std::string lastComponent(const std::string& name);
std::string parentPart(const std::string& name);

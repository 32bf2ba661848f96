// DOS file name matching, shared by the host backends.
#pragma once

#include <string>

// Whether an 8.3 name matches a pattern the way DOS directory search matches
// them: "?" matches any character or none at the end of a field, "*" the rest
// of its field.
bool dosNameMatches(const std::string& pattern, const std::string& name);

// The last component of a resolved name, and everything before it.
std::string lastComponent(const std::string& name);
std::string parentPart(const std::string& name);

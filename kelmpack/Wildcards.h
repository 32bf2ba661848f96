// Wildcards in FILE arguments, expanded by the program as Windows programs do,
// since Windows shells pass "*" and "?" on unexpanded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether a name matches a pattern: "*" stands for any characters, "?" for
// one, a to z match in either case; a final ".*" also matches no extension
// ("*.*" every name, "README.*" also "README"). Both are UTF-8.
bool wildcardMatches(std::string_view pattern, std::string_view name);

// The arguments with each pattern replaced by the files it names: an
// argument that exists as typed, or holds no "*" or "?" in its last part, is
// taken as it is; a pattern names the entries of its folder other than
// folders whose names it matches, in sorted order (a to z in either case
// alike). False, with the message in failure, when one matches nothing or
// its folder cannot be read to its end, so that no pattern names only part
// of its files.
bool expandWildcards(const std::vector<std::string>& arguments, std::vector<std::string>& files,
                     std::string& failure);

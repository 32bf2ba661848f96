#include "kelmpack/Wildcards.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "format/Cp437.h"
#include "format/DosNames.h"
#include "kelmpack/Unicode.h"

namespace fs = std::filesystem;

namespace {

// The characters of a UTF-8 text, a to z in upper case; a byte that starts no
// character stands for itself.
std::u32string foldedCharacters(std::string_view text) {
  std::string bytes = upperCaseLetters(std::string(text));
  std::u32string characters;
  for (size_t index = 0; index < bytes.size();) {
    char32_t character = 0;
    if (!decodeUtf8(bytes, index, character)) character = static_cast<uint8_t>(bytes[index++]);
    characters.push_back(character);
  }
  return characters;
}

bool matches(std::u32string_view pattern, std::u32string_view name) {
  // The last "*" seen and the name position it has taken up to, for backtracking.
  size_t star = std::u32string_view::npos;
  size_t starName = 0;
  size_t p = 0;
  size_t n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      starName = n;
    } else if (star != std::u32string_view::npos) {
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

size_t lastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

}  // namespace

bool wildcardMatches(std::string_view pattern, std::string_view name) {
  std::u32string p = foldedCharacters(pattern);
  std::u32string n = foldedCharacters(name);
  if (matches(p, n)) return true;
  return p.size() >= 2 && p.compare(p.size() - 2, 2, U".*") == 0 && n.find(U'.') == std::u32string::npos &&
         matches(std::u32string_view(p).substr(0, p.size() - 2), n);
}

bool expandWildcards(const std::vector<std::string>& arguments, std::vector<std::string>& files,
                     std::string& failure) {
  files.clear();
  for (const std::string& argument : arguments) {
    size_t cut = lastSeparator(argument);
    std::string folder = cut == std::string::npos ? std::string() : argument.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? argument : argument.substr(cut + 1);
    std::error_code error;
    if (!isDosPattern(pattern) || fs::exists(fs::symlink_status(pathOf(argument), error))) {
      files.push_back(argument);
      continue;
    }
    std::vector<std::string> names;
    for (fs::directory_iterator entry(pathOf(folder.empty() ? "." : folder), error), end; !error && entry != end;
         entry.increment(error)) {
      std::string name = nameOf(entry->path().filename());
      std::error_code kind;
      if (!entry->is_directory(kind) && wildcardMatches(pattern, name)) names.push_back(name);
    }
    if (error) {
      failure = argument + ": " + error.message();
      return false;
    }
    if (names.empty()) {
      failure = argument + ": no file matches";
      return false;
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      std::string foldedA = upperCaseLetters(a);
      std::string foldedB = upperCaseLetters(b);
      return foldedA != foldedB ? foldedA < foldedB : a < b;
    });
    for (const std::string& name : names) files.push_back(folder + name);
  }
  return true;
}

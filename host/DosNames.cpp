#include "host/DosNames.h"

namespace {

// The blank-padded 11-character form of a name or pattern: 8 for the base
// name, 3 for the extension, with "*" spread as "?" over the rest of its field.
std::string fcbForm(const std::string& name) {
  std::string form(11, ' ');
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  auto fill = [&form](const std::string& part, size_t offset, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (size_t j = i; j < width; ++j) form[offset + j] = '?';
        return;
      }
      form[offset + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(extension, 8, 3);
  return form;
}

}  // namespace

bool dosNameMatches(const std::string& pattern, const std::string& name) {
  if (pattern.empty()) return false;
  std::string p = fcbForm(pattern);
  std::string n = fcbForm(name);
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

std::string lastComponent(const std::string& name) {
  size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string parentPart(const std::string& name) {
  size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : name.substr(0, cut);
}

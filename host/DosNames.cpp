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

bool isRefusedDosCharacter(uint8_t c) {
  if (c < 32) return true;
  switch (c) {
    case '"': case '+': case ',': case ':': case ';': case '<':
    case '=': case '>': case '[': case ']': case '|':
      return true;
    default:
      return false;
  }
}

bool dosFormOfEntry(const std::string& bytes, std::string& form) {
  form.clear();
  if (bytes.empty() || bytes[0] == '.') return false;
  size_t baseCount = 0;
  size_t extensionCount = 0;
  bool inExtension = false;
  for (char ch : bytes) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (isRefusedDosCharacter(c) || c == '\\' || c == '/' || c == '*' || c == '?') return false;
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c == '.') {
      if (inExtension) return false;
      inExtension = true;
      form.push_back('.');
      continue;
    }
    if (!inExtension && baseCount == 8) {
      inExtension = true;
      form.push_back('.');
    }
    if (inExtension) {
      if (extensionCount == 3) continue;
      ++extensionCount;
    } else {
      ++baseCount;
    }
    form.push_back(static_cast<char>(c));
  }
  return true;
}

bool dosNameMatches(const std::string& pattern, const std::string& name) {
  if (pattern.empty()) return false;
  std::string p = fcbForm(pattern);
  std::string n = fcbForm(name);
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

bool isDosPattern(const std::string& component) { return component.find_first_of("*?") != std::string::npos; }

std::string lastComponent(const std::string& name) {
  size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string parentPart(const std::string& name) {
  size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : name.substr(0, cut);
}

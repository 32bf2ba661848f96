#include "format/DosNames.h"

#include <array>

namespace {

// DOS folds only a to z; every other byte stays as it is.
uint8_t upperCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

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
    c = upperCase(c);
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

std::string upperCaseLetters(std::string name) {
  for (char& c : name) c = static_cast<char>(upperCase(static_cast<uint8_t>(c)));
  return name;
}

bool isDosPattern(std::string_view component) {
  for (char c : component) {
    if (c == '*' || c == '?') return true;
  }
  return false;
}

bool isRuntimeDeviceName(const std::string& name, bool& isPipe) {
  if (name.size() < 5 || name[4] != ':') return false;
  std::string prefix = upperCaseLetters(name.substr(0, 4));
  static constexpr const char* DeviceNames[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                "LPT1", "LPT2", "LPT3", "PIPE"};
  for (const char* device : DeviceNames) {
    if (prefix == device) {
      isPipe = prefix == "PIPE";
      return true;
    }
  }
  return false;
}

bool isWindowsDeviceName(std::string_view name) {
  size_t start = name.find_last_of(":\\/");
  name.remove_prefix(start == std::string_view::npos ? 0 : start + 1);
  std::string base = upperCaseLetters(std::string(name.substr(0, name.find('.'))));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  constexpr uint8_t SuperscriptTwo = 0xFD;
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
    uint8_t number = static_cast<uint8_t>(base[3]);
    return (number >= '1' && number <= '9') || number == SuperscriptTwo;
  }
  return base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$";
}

namespace {

// Where the last "\" or "/" stands, npos when there is none.
size_t lastSeparator(const std::string& name) {
  for (size_t at = name.size(); at > 0; --at) {
    if (name[at - 1] == '\\' || name[at - 1] == '/') return at - 1;
  }
  return std::string::npos;
}

}  // namespace

std::string lastComponent(const std::string& name) {
  size_t cut = lastSeparator(name);
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string parentPart(const std::string& name) {
  size_t cut = lastSeparator(name);
  return cut == std::string::npos ? std::string() : name.substr(0, cut);
}

namespace {

bool isSeparator(uint8_t c) { return c == '\\' || c == '/'; }

// The bytes that may stand in a plain name (see isPlainName), looked up so
// that each character of the common name costs one test.
const std::array<bool, 256> PlainCharacters = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c) {
    auto byte = static_cast<uint8_t>(c);
    plain[byte] = !isRefusedDosCharacter(byte) && !isSeparator(byte) && c != ' ' && c != '.' && c != '*' && c != '?';
  }
  return plain;
}();

// Builds a resolved name component by component, applying the 8.3 shape. The
// first fault ends the building; later characters are ignored. The name is
// built in place, since it can never grow past the longest resolved name.
class NameBuilder {
 public:
  NameFault fault() const { return fault_; }

  // Bytes that stand before the name's own characters: drive, root, current directory.
  void prefix(std::string_view bytes) {
    if (fault_ != NameFault::None) return;
    if (size_ + bytes.size() > MaxResolvedNameLength) return fail();
    bytes.copy(out_ + size_, bytes.size());
    size_ += bytes.size();
  }

  // A name that isPlainName accepts, as its own last component.
  void plainName(const std::string& name) {
    if (fault_ != NameFault::None) return;
    if (size_ + name.size() > MaxResolvedNameLength) return fail();
    for (char c : name) out_[size_++] = static_cast<char>(upperCase(static_cast<uint8_t>(c)));
  }

  void separator(uint8_t c) {
    if (fault_ != NameFault::None) return;
    if (finishComponent()) append(c);
    startComponent();
  }

  void character(uint8_t c) {
    if (fault_ != NameFault::None) return;
    if (isRefusedDosCharacter(c)) return fail();
    c = upperCase(c);
    ++characters_;
    if (dots_ > 0) {
      // A component that began with "." may only be "." or "..".
      if (c != '.' || dots_ == 2) return fail();
      ++dots_;
      append(c);
      return;
    }
    if (c == '.') {
      if (baseCount_ == 0 && !inExtension_) {
        dots_ = 1;
        append(c);
        return;
      }
      if (inExtension_) return fail();
      startExtension();
      return;
    }
    if (!inExtension_ && baseCount_ == 8) startExtension();
    if (inExtension_) {
      if (extensionCount_ == 3) return;
      ++extensionCount_;
    } else {
      ++baseCount_;
    }
    if (c == ' ') {
      ++pendingBlanks_;  // padding unless something follows in the same field
      return;
    }
    if (inExtension_ && !dotWritten_) {
      append('.');
      dotWritten_ = true;
    }
    for (; pendingBlanks_ > 0; --pendingBlanks_) append(' ');
    if (!inExtension_) baseWritten_ = true;
    append(c);
  }

  // Ends the name; false with fault() set when it cannot be resolved.
  bool finish(std::string& resolved) {
    if (fault_ == NameFault::None) {
      bool endsInDots = dots_ > 0;
      finishComponent();
      // The separator in front of a dropped final "." or ".." goes too, unless it is the root's.
      if (endsInDots && size_ > RootLength && isSeparator(static_cast<uint8_t>(out_[size_ - 1]))) --size_;
    }
    if (fault_ != NameFault::None) return false;
    resolved.assign(out_, size_);
    return true;
  }

 private:
  static constexpr size_t RootLength = 3;  // "C:\"

  void fail() { fault_ = NameFault::BadName; }

  void append(uint8_t c) {
    if (size_ == MaxResolvedNameLength) return fail();
    out_[size_++] = static_cast<char>(c);
  }

  void startExtension() {
    inExtension_ = true;
    pendingBlanks_ = 0;  // blanks that end the base name are padding
  }

  void startComponent() {
    dots_ = 0;
    characters_ = 0;
    baseCount_ = 0;
    extensionCount_ = 0;
    pendingBlanks_ = 0;
    inExtension_ = false;
    dotWritten_ = false;
    baseWritten_ = false;
  }

  // Drops a "." or ".." component; returns false when the separator that
  // follows it must not be written (the one before it stands already). A
  // component of padding alone names nothing.
  bool finishComponent() {
    if (dots_ == 0) {
      if (characters_ > 0 && !baseWritten_) fail();
      return fault_ == NameFault::None;
    }
    size_ -= static_cast<size_t>(dots_);
    if (dots_ == 2) {
      // Drop the component before, keeping the separator in front of it.
      if (size_ <= RootLength) {
        fail();
        return false;
      }
      size_t end = size_ - 1;  // the separator after that component
      size_t start = end;
      while (start > RootLength && !isSeparator(static_cast<uint8_t>(out_[start - 1]))) --start;
      if (start == end) {
        fail();
        return false;
      }
      size_ = start;
    }
    dots_ = 0;
    return false;
  }

  char out_[MaxResolvedNameLength];
  size_t size_ = 0;
  NameFault fault_ = NameFault::None;
  int dots_ = 0;
  int characters_ = 0;
  int baseCount_ = 0;
  int extensionCount_ = 0;
  int pendingBlanks_ = 0;
  bool inExtension_ = false;
  bool dotWritten_ = false;
  bool baseWritten_ = false;
};

}  // namespace

bool isPlainName(const std::string& name) {
  if (name.size() > 12) return false;
  size_t dot = std::string::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(name[i]);
    if (PlainCharacters[c]) continue;
    if (c != '.' || dot != std::string::npos) return false;
    dot = i;
  }
  if (dot == std::string::npos) return !name.empty() && name.size() <= 8;
  size_t extension = name.size() - dot - 1;
  return dot >= 1 && dot <= 8 && extension >= 1 && extension <= 3;
}

NameFault resolveDosName(const std::string& name, uint8_t currentDrive, const CurrentDirectoryOf& currentDirectoryOf,
                         std::string& resolved, bool& isPattern) {
  isPattern = false;
  size_t index = 0;
  uint8_t drive = currentDrive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = upperCase(static_cast<uint8_t>(name[0]));
    index = 2;
  }
  NameBuilder builder;
  const char start[] = {static_cast<char>(drive), ':', '\\'};
  builder.prefix(std::string_view(start, 2));
  if (index >= name.size() || !isSeparator(static_cast<uint8_t>(name[index]))) {
    // Kept between calls: its room is taken once, not for every name.
    thread_local std::string directory;
    directory.clear();
    NameFault fault = currentDirectoryOf(drive, directory);
    if (fault != NameFault::None) return fault;
    builder.prefix(std::string_view(start + 2, 1));
    if (!directory.empty()) {
      builder.prefix(directory);
      builder.prefix(std::string_view(start + 2, 1));
    }
    if (builder.fault() != NameFault::None) return builder.fault();
    if (isPlainName(name)) {
      builder.plainName(name);
      return builder.finish(resolved) ? NameFault::None : builder.fault();
    }
  }
  for (; index < name.size(); ++index) {
    uint8_t c = static_cast<uint8_t>(name[index]);
    if (isSeparator(c)) {
      builder.separator(c);
    } else {
      builder.character(c);
    }
  }
  if (!builder.finish(resolved)) return builder.fault();
  if (!name.empty() && isSeparator(static_cast<uint8_t>(name.back()))) return NameFault::BadName;
  // Judged on the name as resolved: a final "." or ".." makes an earlier component the last.
  isPattern = isDosPattern(std::string_view(resolved).substr(lastSeparator(resolved) + 1));
  return NameFault::None;
}

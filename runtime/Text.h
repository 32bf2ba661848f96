// Texts: byte strings of 0 to 32767 bytes with value semantics. Any byte value
// may occur; one byte is one character of code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/Raise.h"

constexpr int32_t MaxTextLength = 32767;

class Text {
 public:
  Text() = default;
  // Literal texts of the program; they are always short.
  Text(const char* literal) : bytes_(literal) {}
  explicit Text(std::string bytes) : bytes_(std::move(bytes)) {}

  int32_t length() const { return static_cast<int32_t>(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(bytes_.data()); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
  uint8_t operator[](int32_t index) const { return static_cast<uint8_t>(bytes_[static_cast<size_t>(index)]); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Each with a literal text of the program too, which then needs no Text made of it.
bool textEquals(const Text& a, const Text& b);
bool textEquals(const Text& a, const char* literal);
// A count outside 0 to 32767 raises error 5, as does joining past 32767 bytes.
Text joinText(const Text& a, const Text& b, CallSite site = CallSite::current());
Text joinText(const Text& a, const char* literal, CallSite site = CallSite::current());
Text leftPart(const Text& t, int32_t n, CallSite site = CallSite::current());
Text blanks(int32_t n, CallSite site = CallSite::current());
Text fieldText(const uint8_t* field, int32_t n);
int charCode(const Text& t, CallSite site = CallSite::current());

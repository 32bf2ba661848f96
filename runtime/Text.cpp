#include "runtime/Text.h"

bool textEquals(const Text& a, const Text& b) { return a.bytes() == b.bytes(); }

Text joinText(const Text& a, const Text& b, CallSite site) {
  noteCallSite(site);
  if (a.length() + b.length() > MaxTextLength) raiseRunTimeError(IllegalFunctionCall);
  std::string joined;
  joined.reserve(static_cast<size_t>(a.length() + b.length()));
  joined.append(a.bytes()).append(b.bytes());
  return Text(std::move(joined));
}

Text leftPart(const Text& t, int32_t n, CallSite site) {
  noteCallSite(site);
  if (n < 0 || n > MaxTextLength) raiseRunTimeError(IllegalFunctionCall);
  if (n >= t.length()) return t;
  return Text(t.bytes().substr(0, static_cast<size_t>(n)));
}

Text blanks(int32_t n, CallSite site) {
  noteCallSite(site);
  if (n < 0 || n > MaxTextLength) raiseRunTimeError(IllegalFunctionCall);
  return Text(std::string(static_cast<size_t>(n), ' '));
}

Text fieldText(const uint8_t* field, int32_t n) {
  return Text(std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(n)));
}

int charCode(const Text& t, CallSite site) {
  noteCallSite(site);
  if (t.empty()) raiseRunTimeError(IllegalFunctionCall);
  return t[0];
}

#include "runtime/Text.h"

bool textEquals(const Text& a, const Text& b) { return a.bytes() == b.bytes(); }

bool textEquals(const Text& a, const char* literal) { return a.bytes() == literal; }

namespace {

Text joined(const Text& a, std::string_view b, CallSite site) {
  noteCallSite(site);
  if (static_cast<size_t>(a.length()) + b.size() > MaxTextLength) raiseRunTimeError(IllegalFunctionCall);
  std::string bytes;
  bytes.reserve(a.bytes().size() + b.size());
  bytes.append(a.bytes()).append(b);
  return Text(std::move(bytes));
}

}  // namespace

Text joinText(const Text& a, const Text& b, CallSite site) { return joined(a, b.bytes(), site); }

Text joinText(const Text& a, const char* literal, CallSite site) { return joined(a, literal, site); }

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

#include "host/posix/TerminalCharacterSet.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>

#include "format/Cp437.h"

namespace {

// The longest character of a multibyte set (GB18030 has 4 bytes).
constexpr size_t LongestCharacter = 4;

bool isUtf8(const std::string& codeset) {
  std::string name;
  for (char c : codeset) {
    if (c != '-' && c != '_') name.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  }
  return name == "UTF8";
}

// Bytes a terminal shows as they are, whatever its mode.
bool onlyShownBytes(const std::string& bytes) {
  for (char c : bytes) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) return false;
  }
  return !bytes.empty();
}

// One character from UTF-8 into the converter's set, from its initial state
// and back to it; "" when the set lacks it.
std::string converted(iconv_t converter, std::string utf8) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char out[32];
  char* in = utf8.data();
  size_t inLeft = utf8.size();
  char* put = out;
  size_t outLeft = sizeof out;
  if (iconv(converter, &in, &inLeft, &put, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return std::string();
  if (iconv(converter, nullptr, nullptr, &put, &outLeft) == static_cast<size_t>(-1)) return std::string();
  return std::string(out, static_cast<size_t>(put - out));
}

}  // namespace

GlyphBytes glyphBytesFor(const std::string& codeset) {
  GlyphBytes glyphs;
  bool utf8 = isUtf8(codeset);
  iconv_t converter = utf8 ? reinterpret_cast<iconv_t>(-1) : iconv_open(codeset.c_str(), "UTF-8");
  for (int byte = 0; byte < 256; ++byte) {
    std::string bytes;
    appendUtf8(bytes, cp437Glyph(static_cast<uint8_t>(byte)));
    if (!utf8) {
      // A set that cannot be converted to is taken for ASCII.
      if (converter != reinterpret_cast<iconv_t>(-1)) {
        bytes = converted(converter, bytes);
      } else if (bytes.size() != 1) {
        bytes.clear();
      }
      if (!onlyShownBytes(bytes)) bytes.assign(1, '?');
    }
    glyphs[static_cast<size_t>(byte)] = bytes;
  }
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  return glyphs;
}

std::string localeCharacterSet() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return std::string();
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return codeset;
}

void openKeyCharacters(KeyCharacters& keys, const std::string& codeset) {
  closeKeyCharacters(keys);
  if (!isUtf8(codeset)) keys.converter = iconv_open("UTF-8", codeset.c_str());
}

void closeKeyCharacters(KeyCharacters& keys) {
  if (keys.converter != reinterpret_cast<iconv_t>(-1)) iconv_close(keys.converter);
  keys.converter = reinterpret_cast<iconv_t>(-1);
  keys.begun.clear();
}

void appendKeyByte(KeyCharacters& keys, uint8_t byte, std::string& out) {
  if (keys.converter == reinterpret_cast<iconv_t>(-1) || (byte < 0x80 && keys.begun.empty())) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  keys.begun.push_back(static_cast<char>(byte));
  iconv(keys.converter, nullptr, nullptr, nullptr, nullptr);
  char converted[32];
  char* in = keys.begun.data();
  size_t inLeft = keys.begun.size();
  char* put = converted;
  size_t outLeft = sizeof converted;
  if (iconv(keys.converter, &in, &inLeft, &put, &outLeft) != static_cast<size_t>(-1)) {
    out.append(converted, static_cast<size_t>(put - converted));
    keys.begun.clear();
    return;
  }
  if (errno == EINVAL && keys.begun.size() < LongestCharacter) return;  // not whole yet
  // No character: the bytes before this one are dropped, and this one starts afresh.
  keys.begun.pop_back();
  bool dropped = !keys.begun.empty();
  keys.begun.clear();
  if (dropped) {
    out.push_back('\xff');
    appendKeyByte(keys, byte, out);
  } else {
    out.push_back('\xff');
  }
}

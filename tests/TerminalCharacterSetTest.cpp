#include "host/posix/TerminalCharacterSet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct GlyphCase {
  const char* codeset;
  uint8_t glyph;
  std::string bytes;
};

TEST(TerminalCharacterSetTest, GlyphsInTheLocalesCharacterSet) {
  const GlyphCase cases[] = {
      {"UTF-8", 0x82, "\xc3\xa9"},   {"UTF-8", 0xBE, "\xe2\x95\x9b"}, {"utf8", 0x01, "\xe2\x98\xba"},
      {"ISO-8859-1", 'A', "A"},      {"ISO-8859-1", 0x82, "\xe9"},    {"ISO-8859-1", 0xFF, "\xa0"},
      {"ISO-8859-1", 0x00, " "},     {"ISO-8859-1", 0xBE, "?"},       {"ISO-8859-1", 0x1B, "?"},
      {"ISO-8859-1", 0x7F, "?"},
      // KOI8-R has box drawing, some of it on the bytes of 8-bit control codes.
      {"KOI8-R", 0xCD, "\xa0"},      {"KOI8-R", 0xC4, "?"},           {"KOI8-R", 0xB0, "?"},
      {"KOI8-R", 0xF8, "?"},         {"KOI8-R", 0x82, "?"},
      {"IBM437", 0xB0, "\xb0"},      {"IBM437", 0x80, "?"},
      {"ANSI_X3.4-1968", 'A', "A"},  {"ANSI_X3.4-1968", 0x82, "?"},
      // A set that cannot be converted to is taken for ASCII.
      {"NO-SUCH-SET", 'z', "z"},     {"NO-SUCH-SET", 0x82, "?"},
  };
  for (const GlyphCase& c : cases) {
    EXPECT_EQ(glyphBytesFor(c.codeset)[c.glyph], c.bytes) << c.codeset << " " << int(c.glyph);
  }
}

// Whatever the set, no glyph sends a byte that a terminal could obey.
TEST(TerminalCharacterSetTest, NoGlyphSendsAControlCode) {
  for (const char* codeset : {"ISO-8859-1", "ISO-8859-15", "KOI8-R", "CP1252", "IBM437", "IBM850", "EUC-JP",
                              "SHIFT_JIS", "GB18030", "ISO-2022-JP", "ANSI_X3.4-1968"}) {
    GlyphBytes glyphs = glyphBytesFor(codeset);
    for (size_t glyph = 0; glyph < glyphs.size(); ++glyph) {
      ASSERT_FALSE(glyphs[glyph].empty()) << codeset << " " << glyph;
      for (char c : glyphs[glyph]) {
        uint8_t byte = static_cast<uint8_t>(c);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F && (byte < 0x80 || byte > 0x9F)) << codeset << " " << glyph;
      }
    }
  }
}

// The keyboard's bytes in the locale's set come out as UTF-8, a character at
// a time; ASCII, and with it every key's sequence, passes as it is.
TEST(TerminalCharacterSetTest, KeysInTheLocalesCharacterSet) {
  struct Case {
    const char* codeset;
    std::string typed;
    std::string utf8;
  };
  const Case cases[] = {
      {"UTF-8", "\xc3\xa9", "\xc3\xa9"},
      {"ISO-8859-1", "\xe9y\x1b[A", "\xc3\xa9y\x1b[A"},
      {"KOI8-R", "\xa0", "\xe2\x95\x90"},
      {"EUC-JP", "\xb0\xa1", "\xe4\xba\x9c"},
      {"SHIFT_JIS", "\x88\x9f", "\xe4\xba\x9c"},
      // A lead byte that nothing valid follows is no character; what follows is read afresh.
      {"SHIFT_JIS", "\x88\x1b[A", "\xff\x1b[A"},
      {"ANSI_X3.4-1968", "\xe9y", "\xffy"},
  };
  for (const Case& c : cases) {
    KeyCharacters keys;
    openKeyCharacters(keys, c.codeset);
    std::string out;
    for (char byte : c.typed) appendKeyByte(keys, static_cast<uint8_t>(byte), out);
    EXPECT_EQ(out, c.utf8) << c.codeset << " " << testing::PrintToString(c.typed);
    closeKeyCharacters(keys);
  }
  // A character of two bytes gives nothing before its second.
  KeyCharacters keys;
  openKeyCharacters(keys, "SHIFT_JIS");
  std::string out;
  appendKeyByte(keys, 0x88, out);
  EXPECT_EQ(out, "");
  closeKeyCharacters(keys);
}

TEST(TerminalCharacterSetTest, CharacterSetOfTheEnvironmentsLocale) {
  const char* before = std::getenv("LC_ALL");
  std::string saved = before == nullptr ? "" : before;
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(localeCharacterSet(), "UTF-8");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(localeCharacterSet(), "ANSI_X3.4-1968");
  // A locale that is not there leaves the C locale's.
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(localeCharacterSet(), "ANSI_X3.4-1968");
  if (before == nullptr) {
    unsetenv("LC_ALL");
  } else {
    setenv("LC_ALL", saved.c_str(), 1);
  }
}

}  // namespace

// The character set of the user's locale on the terminal: the glyphs of code
// page 437 are drawn in it, and the keyboard's characters come in it.
#pragma once

#include <iconv.h>

#include <array>
#include <cstdint>
#include <string>

using GlyphBytes = std::array<std::string, 256>;

// The bytes that draw each glyph in the character set codeset, as the locale
// names it: UTF-8 as it is, any other converted, with "?" for a glyph the
// set lacks or whose bytes hold a control code (0x00 to 0x1F, 0x7F, 0x80 to
// 0x9F) that a terminal could obey instead of showing.
GlyphBytes glyphBytesFor(const std::string& codeset);

// The character set of the locale that the environment names for characters
// (LC_ALL, LC_CTYPE, LANG); that of the C locale when it names none there is.
std::string localeCharacterSet();

// The keyboard's bytes in a character set that is not UTF-8, turned into
// UTF-8 for the key decoder as they come. Bytes below 128 are ASCII in every
// such set and pass as they are, but for the rest of a character begun.
struct KeyCharacters {
  iconv_t converter = reinterpret_cast<iconv_t>(-1);  // none: the keys are UTF-8 already
  std::string begun;                                   // the first bytes of a character of more
};

void openKeyCharacters(KeyCharacters& keys, const std::string& codeset);
void closeKeyCharacters(KeyCharacters& keys);
// Appends the UTF-8 of what byte completes to out: nothing while a character
// is not whole, the byte 0xFF (no character) for bytes that are none.
void appendKeyByte(KeyCharacters& keys, uint8_t byte, std::string& out);

// How the glyphs of code page 437 are drawn on a terminal that speaks the
// character set of the user's locale.
#pragma once

#include <array>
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

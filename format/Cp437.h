// Code page 437, the PC's character set, and its Unicode counterparts.
#pragma once

#include <cstdint>
#include <string>

// The character that the PC's text display shows for a byte.
char32_t cp437Glyph(uint8_t byte);
// The byte of code page 437 for a Unicode character; false when it has none.
// Characters below 128 map to themselves.
bool cp437FromUnicode(char32_t character, uint8_t& byte);

void appendUtf8(std::string& out, char32_t character);
// Decodes one UTF-8 character at index and moves index past it; false for an
// ill-formed sequence (index is then left alone).
bool decodeUtf8(const std::string& text, size_t& index, char32_t& character);

// Names: bytes 128 to 255 stand for their code page 437 characters.
std::string cp437ToUtf8(const std::string& bytes);
// False when the text is not UTF-8 or holds a character code page 437 lacks.
bool utf8ToCp437(const std::string& text, std::string& bytes);

// Characters as XML 1.0 defines them, in UTF-8: which byte sequences are
// characters, which may start or continue a name, character references,
// and the ISO-8859-1 text the reader converts.
#pragma once

#include <cstdint>
#include <string>

// Whether code_point is an XML 1.0 character: TAB, LF, CR, U+0020 to
// U+D7FF, U+E000 to U+FFFD and U+10000 to U+10FFFF.
bool xml_is_character(uint32_t code_point);

// Length (1 to 4) of the XML character whose UTF-8 form starts at text, 0
// when the bytes there are none: a control character other than TAB, LF
// and CR, U+FFFE or U+FFFF, a stray or missing continuation byte, an
// overlong form, a surrogate, or a code point past U+10FFFF. A NUL ends the
// text and is never read past.
int32_t xml_character_length(const char* text);

void xml_append_utf8(std::string* out, uint32_t code_point);

// The length of the character reference ("&#233;" or "&#xE9;") at text and
// in *code_point the character it names; 0 when text starts with no
// well-formed reference to an XML character (no digits, a digit of the
// wrong base, no ';', 0, a surrogate, a value past U+10FFFF).
int32_t xml_character_reference(const char* text, uint32_t* code_point);

// Names: ASCII letters, '_' and ':' start one; digits, '-' and '.' may
// follow. Bytes of non-ASCII characters are taken as name characters.
bool xml_is_name_start(char c);
bool xml_is_name_character(char c);

// Whether an encoding declaration names ISO-8859-1 (in any of its
// registered spellings, case-insensitively).
bool xml_is_latin1_encoding(const std::string& name);
// Whether it names UTF-8 or its subset US-ASCII.
bool xml_is_utf8_encoding(const std::string& name);
// ISO-8859-1 text (up to its NUL) in UTF-8.
std::string xml_latin1_to_utf8(const char* text);

/*
 * Decides which code points and byte sequences XML allows, and turns code points, character
 * references and ISO-8859-1 text into one another's forms. xml_is_character holds the rule for
 * code points; single bytes and character references are checked through it, while longer UTF-8
 * sequences are judged by byte ranges without being decoded. No state is kept between calls.
 */
#include "mxf/xml/xml_characters.h"

#include <strings.h>


namespace {

// Continuation bytes have the bit form 10xxxxxx, so ASCII and lead bytes fail the test.
bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> spellings) {
  for (const char* spelling : spellings) {
    if (strcasecmp(name.c_str(), spelling) == 0) return true;
  }
  return false;
}

// Letters count as digits in base 16 alone; in base 10 an 'A' gives -1 and so ends the number.
int32_t DigitValue(char c, uint32_t base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool xml_is_character(uint32_t code_point) {
  if (code_point < 0x20) return code_point == '\t' || code_point == '\n' || code_point == '\r';
  if (code_point <= 0xD7FF) return true;
  if (code_point < 0xE000) return false;  // surrogates
  if (code_point <= 0xFFFD) return true;
  return code_point >= 0x10000 && code_point <= 0x10FFFF;
}

int32_t xml_character_length(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char lead = p[0];
  // An empty text has lead 0, which xml_is_character refuses, so the result is 0 and no further
  // byte is read.
  if (lead < 0x80) return xml_is_character(lead) ? 1 : 0;
  // The range the second byte must fall in rules out overlong forms,
  // surrogates (ED A0..BF) and code points past U+10FFFF (F4 90..).
  int32_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could form just code points below 0x80, which have a one-byte form, so two-byte
  // leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The second byte is checked before the third is read, so a sequence cut off by the NUL ends
  // here.
  if (p[1] < low || p[1] > high) return 0;
  // A NUL is no continuation byte, so the loop stops at the text's end.
  for (int32_t i = 2; i < length; ++i) {
    if (!IsContinuation(p[i])) return 0;
  }
  // U+FFFE and U+FFFF are no characters.
  if (lead == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return 0;
  return length;
}

// Expects a code point the caller has already accepted, since no range is checked here. U+00E9
// takes the two-byte branch: 0xE9 >> 6 is 3, giving C3, and the low six bits are 0x29, giving A9.
void xml_append_utf8(std::string* out, uint32_t code_point) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

int32_t xml_character_reference(const char* text, uint32_t* code_point) {
  if (text == nullptr || text[0] != '&' || text[1] != '#') return 0;
  // XML allows just a lower-case x here, so "&#X41;" is read as decimal, finds no digit and
  // returns 0.
  const bool hex = text[2] == 'x';
  const uint32_t base = hex ? 16 : 10;
  int32_t at = hex ? 3 : 2;
  const int32_t digits_start = at;
  uint32_t value = 0;
  // The last value still multiplied is 0x10FFFF, which grows to at most 0x10FFFFF and fits easily
  // in 32 bits. Once past the limit the value stays there, while the remaining digits are still
  // skipped.
  for (int32_t digit = DigitValue(text[at], base); digit >= 0; digit = DigitValue(text[++at], base)) {
    // Past U+10FFFF the value is refused anyway; stop it before it wraps.
    if (value <= 0x10FFFF) value = value * base + static_cast<uint32_t>(digit);
  }
  if (at == digits_start || text[at] != ';' || !xml_is_character(value)) return 0;
  if (code_point != nullptr) *code_point = value;
  // The ';' belongs to the length: in "&#xE9;" at stops at 5 and the result is 6.
  return at + 1;
}

bool xml_is_name_start(char c) {
  // char may be signed, so without the cast the bytes from 0x80 up could compare as negative and
  // fail the last test.
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' || byte == ':' || byte >= 0x80;
}

bool xml_is_name_character(char c) {
  return xml_is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool xml_is_latin1_encoding(const std::string& name) {
  return IsOneOf(name, {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "ISO_8859-1:1987", "ISO-IR-100", "latin1",
                        "latin-1", "l1", "CP819", "IBM819", "csISOLatin1"});
}

bool xml_is_utf8_encoding(const std::string& name) {
  return IsOneOf(name, {"UTF-8", "UTF8", "US-ASCII", "ASCII"});
}

std::string xml_latin1_to_utf8(const char* text) {
  std::string out;
  // An ISO-8859-1 byte equals its code point, so the byte E9 becomes C3 A9. The unsigned cast
  // keeps bytes from 0x80 up from turning into huge code points.
  for (const char* p = text; *p != '\0'; ++p) xml_append_utf8(&out, static_cast<unsigned char>(*p));
  return out;
}

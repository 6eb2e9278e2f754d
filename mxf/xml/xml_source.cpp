/*
 * Settles which encoding a text is in, checks its bytes against it, and hands out either the
 * caller's own buffer or a converted copy. The constructor does all this and leaves Text() null
 * after recording an error. Finish then walks the caller's text again to turn positions in the
 * copy back into the caller's. Text() points into one of the two buffers, so the object and the
 * caller's text must both outlive the read.
 */
#include "mxf/xml/xml_source.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "mxf/xml/xml_characters.h"
#include "mxf/xml/xml_options.h"

namespace {

bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The encoding named by an XML declaration at the start of text; empty
// when there is none.
std::string DeclaredEncoding(const char* text) {
  // The prefix match guarantees five characters, so text[5] is at worst the NUL; the space test
  // keeps out targets such as xml-stylesheet.
  if (!StartsWith(text, "<?xml") || !IsSpace(text[5])) return "";
  const char* end = std::strstr(text, "?>");
  const std::string_view declaration(text, end != nullptr ? static_cast<size_t>(end - text) : std::strlen(text));
  for (size_t at = declaration.find("encoding"); at != std::string_view::npos;
       at = declaration.find("encoding", at + 1)) {
    // A match lies after the "<?xml" prefix, so at - 1 stays in range; the test passes over a
    // longer word that merely ends in encoding.
    if (!IsSpace(declaration[at - 1])) continue;
    size_t p = at + std::strlen("encoding");
    while (p < declaration.size() && IsSpace(declaration[p])) ++p;
    if (p == declaration.size() || declaration[p] != '=') continue;
    ++p;
    while (p < declaration.size() && IsSpace(declaration[p])) ++p;
    if (p == declaration.size() || (declaration[p] != '"' && declaration[p] != '\'')) continue;
    const size_t close = declaration.find(declaration[p], p + 1);
    if (close == std::string_view::npos) continue;
    return std::string(declaration.substr(p + 1, close - p - 1));
  }
  return "";
}

std::string WithLineFeeds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    // A CR before an LF is dropped and the LF copied on the next turn: CR LF CR becomes LF LF.
    if (text[at] != '\r') {
      out += text[at];
    } else if (at + 1 == text.size() || text[at + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

const char* FirstNonUTF8Character(const char* text) {
  for (const char* p = text; *p != '\0';) {
    const int32_t length = xml_character_length(p);
    if (length == 0) return p;
    p += length;
  }
  return nullptr;
}

const char* FirstNonLatin1Character(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (!xml_is_character(static_cast<unsigned char>(*p))) return p;
  }
  return nullptr;
}

}  // namespace

XMLSource::XMLSource(const char* text, XMLParseInfo* info) : info_(info), had_error_(info->error != 0) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)) {
    xml_record_error(info, XML_ERROR_UNSUPPORTED_ENCODING, text, "UTF-16 is not supported.");
    return;
  }
  start_ = StartsWith(text, "\xEF\xBB\xBF") ? text + 3 : text;
  const std::string encoding = DeclaredEncoding(start_);
  if (encoding.empty() || xml_is_utf8_encoding(encoding)) {
    if (const char* bad = FirstNonUTF8Character(start_)) {
      xml_record_error(info, XML_ERROR_BAD_CHARACTER, bad, "Bytes that are no UTF-8 character.");
      return;
    }
    text_ = start_;
    if (std::strchr(start_, '\r') != nullptr) UseConverted(start_);
    return;
  }
  if (!xml_is_latin1_encoding(encoding)) {
    xml_record_error(info, XML_ERROR_UNSUPPORTED_ENCODING, start_, "Only UTF-8 and ISO-8859-1 are supported.");
    return;
  }
  if (const char* bad = FirstNonLatin1Character(start_)) {
    xml_record_error(info, XML_ERROR_BAD_CHARACTER, bad, "A control character that XML does not allow.");
    return;
  }
  was_latin1_ = true;
  UseConverted(xml_latin1_to_utf8(start_));
}

void XMLSource::UseConverted(const std::string& utf8) {
  converted_ = WithLineFeeds(utf8);
  is_converted_ = true;
  // Positions are measured from this buffer, so converted_ must not change from here on.
  text_ = converted_.c_str();
}

const char* XMLSource::ToCallerText(const char* position) const {
  if (position == nullptr || !is_converted_) return position;
  // What each byte of the caller's text became: an ISO-8859-1 byte from
  // 0x80 up two bytes of UTF-8, the CR of a CR LF nothing.
  const size_t offset = static_cast<size_t>(position - converted_.c_str());
  // For the ISO-8859-1 bytes E9 CR LF x the copy is C3 A9 LF x: offset 3 is reached after counts
  // of 2, 0 and 1, which leaves p at x.
  const char* p = start_;
  for (size_t consumed = 0; consumed < offset && *p != '\0'; ++p) {
    if (was_latin1_ && (static_cast<unsigned char>(*p) & 0x80) != 0) {
      consumed += 2;
    } else if (!(p[0] == '\r' && p[1] == '\n')) {
      consumed += 1;
    }
  }
  return p;
}

const char* XMLSource::Finish(const char* end) const {
  // An error already present at construction has no position in this copy and is left alone. A
  // second call would map a mapped position again, so call this once.
  if (!had_error_ && info_->error != 0) info_->error_position = ToCallerText(info_->error_position);
  return ToCallerText(end);
}

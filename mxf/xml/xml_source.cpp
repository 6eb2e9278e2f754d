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
  if (!StartsWith(text, "<?xml") || !IsSpace(text[5])) return "";
  const char* end = std::strstr(text, "?>");
  const std::string_view declaration(text, end != nullptr ? static_cast<size_t>(end - text) : std::strlen(text));
  for (size_t at = declaration.find("encoding"); at != std::string_view::npos;
       at = declaration.find("encoding", at + 1)) {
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
  converted_ = xml_latin1_to_utf8(start_);
  is_converted_ = true;
  text_ = converted_.c_str();
}

const char* XMLSource::ToCallerText(const char* position) const {
  if (position == nullptr || !IsConverted()) return position;
  // Each byte from 0x80 up took two bytes in UTF-8.
  const size_t offset = static_cast<size_t>(position - converted_.c_str());
  const char* p = start_;
  for (size_t consumed = 0; consumed < offset && *p != '\0'; ++p) {
    consumed += (static_cast<unsigned char>(*p) & 0x80) != 0 ? 2 : 1;
  }
  return p;
}

const char* XMLSource::Finish(const char* end) const {
  if (!had_error_ && info_->error != 0) info_->error_position = ToCallerText(info_->error_position);
  return ToCallerText(end);
}

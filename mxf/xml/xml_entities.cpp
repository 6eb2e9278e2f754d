/*
 * Replaces characters by references and references by characters, driven by a table searched in
 * insertion order. Two loops do the work, Convert into a growing string and ConvertInto into a
 * fixed buffer; both call a step function that handles one unit of input and reports how much it
 * consumed. Add keeps out entries that would stop a step from advancing. The free functions at the
 * end use the shared default table, so a change to that table changes their results.
 */
#include "mxf/xml/xml_entities.h"

#include <cstring>

#include "mxf/xml/xml_characters.h"

namespace {

// Matches the reference array of XMLEntity, which holds one more byte for the NUL.
constexpr int32_t kMaxReferenceLength = 10;

constexpr XMLEntity kPredefinedEntities[] = {
    {'&', "&amp;", 5}, {'"', "&quot;", 6}, {'\'', "&apos;", 6}, {'<', "&lt;", 4}, {'>', "&gt;", 4},
};

// Room for the longest piece a step produces out of scratch: one
// character in UTF-8.
constexpr size_t kScratchSize = 4;

// Appends what one step of a conversion produces: a reference's character
// or text, or the source character itself. Returns how many source
// characters the step consumed.
using Step = size_t (*)(const CXMLEntityTable& table, const char* text, const char** out, size_t* out_length,
                        char* scratch);

// Works on single bytes, so a multi-byte UTF-8 character passes through piece by piece unless the
// table has an entry for one of its bytes. The output points into the table or at scratch, so the
// caller must copy it before the next step.
size_t EncodeStep(const CXMLEntityTable& table, const char* text, const char** out, size_t* out_length,
                  char* scratch) {
  if (const XMLEntity* entity = table.FindByChar(*text)) {
    *out = entity->reference;
    *out_length = static_cast<size_t>(entity->reference_length);
  } else {
    *scratch = *text;
    *out = scratch;
    *out_length = 1;
  }
  return 1;
}

// A character reference is never longer than its character in UTF-8, so
// a decoded text is never longer than its source.
size_t DecodeStep(const CXMLEntityTable& table, const char* text, const char** out, size_t* out_length,
                  char* scratch) {
  *out = scratch;
  *out_length = 1;
  // The table is tried before character references, and its output is not decoded again:
  // "&amp;#65;" gives '&', moves on five characters and copies "#65;", so the result is "&#65;".
  if (const XMLEntity* entity = table.FindByReference(text)) {
    *scratch = entity->character;
    return static_cast<size_t>(entity->reference_length);
  }
  uint32_t code_point = 0;
  if (const int32_t length = xml_character_reference(text, &code_point)) {
    std::string character;
    xml_append_utf8(&character, code_point);
    // copy adds no NUL, so a four-byte character fills scratch exactly. "&#x20AC;" yields the
    // three bytes E2 82 AC and consumes eight.
    character.copy(scratch, kScratchSize);
    *out_length = character.size();
    return static_cast<size_t>(length);
  }
  *scratch = *text;
  return 1;
}

std::string Convert(const CXMLEntityTable& table, const char* text, Step step) {
  std::string result;
  if (text == nullptr) return result;
  char scratch[kScratchSize] = {};
  for (const char* p = text; *p != '\0';) {
    const char* piece = nullptr;
    size_t length = 0;
    p += step(table, p, &piece, &length, scratch);
    result.append(piece, length);
  }
  return result;
}

int32_t ConvertInto(const CXMLEntityTable& table, const char* text, char* buffer, int32_t capacity, Step step) {
  if (buffer == nullptr || capacity <= 0) return 0;
  size_t written = 0;
  // capacity is at least 1 here, so room cannot wrap; with capacity 1 just the NUL is written.
  const size_t room = static_cast<size_t>(capacity) - 1;  // one byte for the NUL
  char scratch[kScratchSize] = {};
  for (const char* p = text; p != nullptr && *p != '\0';) {
    const char* piece = nullptr;
    size_t length = 0;
    const size_t consumed = step(table, p, &piece, &length, scratch);
    // written never exceeds room, so the subtraction cannot wrap. With capacity 5 and the text
    // "a&b", 'a' leaves 3 bytes and "&amp;" needs 5, so the output ends at "a" although 'b' alone
    // would still fit.
    if (length > room - written) break;
    std::memcpy(buffer + written, piece, length);
    written += length;
    p += consumed;
  }
  buffer[written] = '\0';
  return static_cast<int32_t>(written);
}

}  // namespace

// Filled during static initialization, so static initializers in other source files cannot count
// on it being ready.
CXMLEntityTable xml_default_entities(kPredefinedEntities);

CXMLEntityTable::CXMLEntityTable(std::span<const XMLEntity> entries) {
  for (const XMLEntity& entry : entries) Add(entry);
}

bool CXMLEntityTable::Add(const XMLEntity& entry) {
  if (entry.character == '\0') return false;
  if (entry.reference_length < 1 || entry.reference_length > kMaxReferenceLength) return false;
  // The bound keeps strnlen inside the array when an entry has no NUL; it then returns 11, which
  // no permitted length equals.
  if (strnlen(entry.reference, sizeof(entry.reference)) != static_cast<size_t>(entry.reference_length)) return false;
  entries_.push_back(entry);
  return true;
}

// The result points into entries_, so a later Add or Clear can leave it dangling.
const XMLEntity* CXMLEntityTable::FindByChar(char c) const {
  for (const XMLEntity& entry : entries_) {
    if (entry.character == c) return &entry;
  }
  return nullptr;
}

const XMLEntity* CXMLEntityTable::FindByReference(const char* text) const {
  if (text == nullptr) return nullptr;
  for (const XMLEntity& entry : entries_) {
    // strncmp stops at the text's NUL, so a short text never matches.
    if (std::strncmp(text, entry.reference, static_cast<size_t>(entry.reference_length)) == 0) return &entry;
  }
  return nullptr;
}

std::string CXMLEntityTable::Encode(const char* text) const {
  return Convert(*this, text, EncodeStep);
}

std::string CXMLEntityTable::Decode(const char* text) const {
  std::string result = Convert(*this, text, DecodeStep);
  // Decoding never lengthens a text, so this just pads. "&lt;" decodes to one character and comes
  // back with size 5: '<' and four NULs. The size therefore tells nothing about the decoded
  // length.
  result.resize(text != nullptr ? std::strlen(text) + 1 : 1, '\0');
  return result;
}

int32_t CXMLEntityTable::EncodeInto(const char* text, char* buffer, int32_t capacity) const {
  return ConvertInto(*this, text, buffer, capacity, EncodeStep);
}

int32_t CXMLEntityTable::DecodeInto(const char* text, char* buffer, int32_t capacity) const {
  return ConvertInto(*this, text, buffer, capacity, DecodeStep);
}

int32_t CXMLEntityTable::CountEncodable(const char* text) const {
  int32_t count = 0;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    if (FindByChar(*p) != nullptr) ++count;
  }
  return count;
}

std::string xml_drop_unwritable_characters(const char* text) {
  std::string kept;
  if (text == nullptr) return kept;
  for (auto p = reinterpret_cast<const unsigned char*>(text); *p != '\0';) {
    const int32_t length = xml_character_length(reinterpret_cast<const char*>(p));
    // Skipping one byte and trying again at the next keeps valid text after a broken sequence: for
    // the bytes E9 41 the E9 is dropped and the 'A' stays.
    if (length == 0) {
      ++p;
      continue;
    }
    kept.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
    p += length;
  }
  return kept;
}

std::string xml_encode(const char* text) {
  return xml_default_entities.Encode(text);
}

std::string xml_decode(const char* text) {
  return xml_default_entities.Decode(text);
}

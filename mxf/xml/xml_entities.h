// The entity table: which characters the XML writer replaces by references
// and which references the reader turns back into characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct XMLEntity {
  char character = 0;
  char reference[11] = {};  // up to 10 characters and a NUL
  int32_t reference_length = 0;
};

class CXMLEntityTable {
 public:
  CXMLEntityTable() = default;
  // Adds every entry that Add accepts, in order.
  explicit CXMLEntityTable(std::span<const XMLEntity> entries);

  // Refuses (false) an entry for the NUL character or whose reference is
  // empty, longer than 10 characters or not as long as its length says: an
  // empty reference would match everywhere and never advance a decode.
  bool Add(const XMLEntity& entry);
  void Clear() { entries_.clear(); }
  size_t Size() const { return entries_.size(); }

  // The first entry, in table order, for character c; null when none.
  const XMLEntity* FindByChar(char c) const;
  // The first entry whose whole reference begins text; null when none.
  const XMLEntity* FindByReference(const char* text) const;

  // Every character with an entry replaced by its reference.
  std::string Encode(const char* text) const;
  // Every reference replaced by its character, and every well-formed
  // character reference ("&#233;", "&#xE9;") by its character in UTF-8;
  // anything else is copied. The result is one character longer than text,
  // padded with NUL characters, so a decoded empty text is a single NUL
  // (which the writer tells apart from an unset value).
  std::string Decode(const char* text) const;
  // The same into a caller's buffer of capacity bytes, the NUL included: a
  // reference that does not fit whole is not started. Returns the
  // characters written before the NUL (0 for a null or empty text, and when
  // the buffer is null or has no room at all).
  int32_t EncodeInto(const char* text, char* buffer, int32_t capacity) const;
  int32_t DecodeInto(const char* text, char* buffer, int32_t capacity) const;
  // How many characters of text have an entry.
  int32_t CountEncodable(const char* text) const;

 private:
  std::vector<XMLEntity> entries_;
};

// The five predefined entities (& " ' < >), filled when the library loads.
extern CXMLEntityTable xml_default_entities;

// text, up to its first NUL, without what an XML 1.0 document in UTF-8
// cannot hold, not even as a character reference: control characters other
// than TAB, LF and CR, U+FFFE and U+FFFF, and bytes that are not UTF-8
// (stray or missing continuation bytes, overlong forms, surrogates, code
// points past U+10FFFF).
std::string xml_drop_unwritable_characters(const char* text);

// Encode and Decode with xml_default_entities.
std::string xml_encode(const char* text);
std::string xml_decode(const char* text);

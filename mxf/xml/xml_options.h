// The option records that drive the XML reader and writer, the reader's
// error codes, and the process-wide default records.
#pragma once

#include <cstdint>
#include <string>

#include "mxf/xml/xml_entities.h"

enum XMLErrorCode : uint32_t {
  XML_ERROR_NONE = 0,
  XML_ERROR_EMPTY_TAG_NOT_CLOSED = 1,         // '/' in a start tag not followed by '>'
  XML_ERROR_CLOSE_TAG_MISSING = 2,            // "</name" with no space or '>' after it
  XML_ERROR_CLOSE_TAG_MISMATCH = 3,           // closing tag of another element (force off)
  XML_ERROR_ATTRIBUTE_NAME_UNTERMINATED = 4,  // attribute name with no space or '=' after it
  XML_ERROR_NESTING_TOO_DEEP = 5,             // more than kXMLMaxDepth open elements
  XML_ERROR_NO_ELEMENT = 6,                   // the text holds no element
  XML_ERROR_ELEMENT_NOT_CLOSED = 7,           // an element still open at the end of the text
  XML_ERROR_CONTENT_OUTSIDE_ROOT = 8,         // text or a second element around the root element
  XML_ERROR_BAD_NAME = 9,                     // a tag, attribute or target name that is no XML name
  XML_ERROR_DUPLICATE_ATTRIBUTE = 10,         // an attribute named twice in one start tag
  XML_ERROR_NOT_TERMINATED = 11,              // a comment, CDATA section, instruction, DOCTYPE or quoted value
                                              // without its end
  XML_ERROR_BAD_REFERENCE = 12,               // '&' that starts no known entity or character reference
  XML_ERROR_UNSUPPORTED_ENCODING = 13,        // UTF-16 or a declared encoding other than UTF-8 and ISO-8859-1
  XML_ERROR_BAD_CHARACTER = 14,               // bytes that are no XML character in the text's encoding
  XML_ERROR_MIXED_CONTENT = 15,               // text on both sides of a child node of one element
};

// Elements open at once that the reader accepts; deeper text is refused
// rather than recursed into until the stack runs out.
constexpr int32_t kXMLMaxDepth = 256;

struct XMLParseInfo {
  uint32_t trim = 0;    // strip white space around text and attribute values
  uint32_t decode = 1;  // replace entity references in values
  const CXMLEntityTable* entities = &xml_default_entities;
  char escape = '\\';  // 0: none
  uint32_t force = 0;  // accept a closing tag of another element
  const char* text = nullptr;
  // The first error only; later ones leave these as they are.
  uint32_t error = 0;
  const char* error_position = nullptr;
  uint32_t error_code = XML_ERROR_NONE;
  std::string error_message;
};

struct XMLWriteOptions {
  uint32_t line_breaks = 1;  // CR LF and tab indentation
  uint32_t encode = 1;       // replace characters by entity references in values
  char quote = '"';
  const CXMLEntityTable* entities = &xml_default_entities;
  // Indentation of the node written first. The writer keeps the depth of
  // the nodes below it per call, so the record is never written to.
  int32_t depth = 0;
};

// Records an error in info unless one is recorded already.
void xml_record_error(XMLParseInfo* info, XMLErrorCode code, const char* position, const char* message);

// The process-wide defaults, for callers that pass no records of their own.
extern XMLParseInfo xml_default_parse_info;
extern XMLWriteOptions xml_default_write_options;

// Parsing through the default record from two jobs at once would race on
// its error fields: take a copy under the defaults' lock, parse with the
// copy, then hand its outcome back (an error is kept only when the default
// record holds none yet).
XMLParseInfo xml_default_parse_info_copy();
void xml_merge_default_parse_error(const XMLParseInfo& info);

// The XML reader: a single-pass scanner over a NUL-terminated text. Every
// scan stops at the text's NUL (or at the bound it is given). It stays
// lenient where a caller may rely on it (unquoted and bare attribute values,
// the escape character, force), but refuses with an error code what would
// otherwise leave part of a document unread or changed.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "mxf/xml/xml_characters.h"
#include "mxf/xml/xml_node.h"
#include "mxf/xml/xml_options.h"
#include "mxf/xml/xml_source.h"
#include "mxf/xml/xml_text.h"

namespace {

bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

const char* SkipSpace(const char* p) {
  while (*p != '\0' && IsSpace(*p)) ++p;
  return p;
}

bool StartsWithNoCase(const char* p, const char* prefix) {
  return strncasecmp(p, prefix, std::strlen(prefix)) == 0;
}

bool StartsWith(const char* p, const char* prefix) {
  return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

bool IsWhiteSpaceButSpace(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

bool IsBlank(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (!IsSpace(*p)) return false;
  }
  return true;
}

bool IsName(const char* begin, const char* end) {
  if (begin >= end || !xml_is_name_start(*begin)) return false;
  for (const char* p = begin + 1; p < end; ++p) {
    if (!xml_is_name_character(*p)) return false;
  }
  return true;
}

bool Before(const char* p, const char* end) {
  return *p != '\0' && (end == nullptr || p < end);
}

// The first character of set in [p, end) (end null: up to the NUL), or null.
const char* FindAny(const char* p, const char* end, const char* set) {
  for (; Before(p, end); ++p) {
    if (std::strchr(set, *p) != nullptr) return p;
  }
  return nullptr;
}

struct Match {
  const char* begin;  // first character of the terminator
  const char* end;    // the character after it
};

// Finds terminator from p, case-insensitively. An escape character that is
// not itself escaped never starts a match and is passed over inside one.
// Without a match both ends are the end of the text.
Match FindTerminator(const char* p, const char* terminator, char escape) {
  bool escaped = false;
  for (; *p != '\0'; ++p) {
    const bool is_escape = escape != '\0' && *p == escape && !escaped;
    if (!is_escape) {
      const char* q = p;
      bool after_escape = escaped;
      size_t matched = 0;
      while (terminator[matched] != '\0' && *q != '\0') {
        if (escape != '\0' && *q == escape && !after_escape) {
          after_escape = true;
          ++q;
          continue;
        }
        if (Lower(*q) != Lower(terminator[matched])) break;
        after_escape = false;
        ++q;
        ++matched;
      }
      if (terminator[matched] == '\0') return {p, q};
    }
    escaped = is_escape;
  }
  return {p, p};
}

// A text run ends at the next '<' that no backslash protects, or at the end.
const char* TextRunEnd(const char* p) {
  while (*p != '\0' && *p != '<') p += (*p == '\\' && p[1] != '\0') ? 2 : 1;
  return p;
}

// A quoted value ends at the next quote that no backslash protects, or at
// the bound or the end of the text.
const char* QuotedValueEnd(const char* p, const char* end, char quote) {
  while (Before(p, end) && *p != quote) p += (*p == '\\' && Before(p + 1, end)) ? 2 : 1;
  return p;
}

// Compares a stored name (up to its first NUL) with [begin, end).
bool SameName(const std::string& name, const char* begin, const char* end) {
  const size_t length = std::strlen(name.c_str());
  return length == static_cast<size_t>(end - begin) && std::memcmp(name.c_str(), begin, length) == 0;
}

// The first '&' in text that starts neither an entry of table nor a
// character reference, or null. Such a reference cannot be kept: the
// writer would turn its '&' into "&amp;".
const char* FindUnknownReference(const char* text, const CXMLEntityTable& table) {
  for (const char* p = std::strchr(text, '&'); p != nullptr; p = std::strchr(p + 1, '&')) {
    if (table.FindByReference(p) == nullptr && xml_character_reference(p, nullptr) == 0) return p;
  }
  return nullptr;
}

// Decodes a value read from the text at position; false, with the error
// recorded, when it holds an unknown reference.
bool DecodeValue(std::string* value, const char* position, XMLParseInfo* info) {
  if (info->decode == 0 || info->entities == nullptr) return true;
  if (FindUnknownReference(value->c_str(), *info->entities) != nullptr) {
    xml_record_error(info, XML_ERROR_BAD_REFERENCE, position, "Unknown entity or character reference.");
    return false;
  }
  *value = info->entities->Decode(value->c_str());
  return true;
}

const char* RecordNotTerminated(XMLParseInfo* info, const char* position) {
  xml_record_error(info, XML_ERROR_NOT_TERMINATED, position, "Construct not terminated.");
  return nullptr;
}

const char* RecordBadName(XMLParseInfo* info, const char* position) {
  xml_record_error(info, XML_ERROR_BAD_NAME, position, "Not a valid name.");
  return nullptr;
}

// Reads past a document type declaration at p ("<!DOCTYPE") with its
// internal subset, without acting on any of it: no entity is declared or
// expanded and nothing is fetched. Quoted literals, comments and
// processing instructions in it may hold brackets and '>'. Returns the
// position after it, or null with the error recorded.
const char* SkipDocumentType(const char* p, XMLParseInfo* info) {
  const char* start = p;
  p += std::strlen("<!DOCTYPE");
  if (!IsSpace(*p)) return RecordBadName(info, p);
  p = SkipSpace(p);
  if (!xml_is_name_start(*p)) return RecordBadName(info, p);
  int32_t open_brackets = 0;
  while (*p != '\0') {
    const char* skip_to = nullptr;
    if (*p == '"' || *p == '\'') {
      skip_to = std::strchr(p + 1, *p);
      if (skip_to == nullptr) break;
      p = skip_to + 1;
      continue;
    }
    if (open_brackets > 0 && (StartsWith(p, "<!--") || StartsWith(p, "<?"))) {
      const char* terminator = p[1] == '!' ? "-->" : "?>";
      skip_to = std::strstr(p + 2, terminator);
      if (skip_to == nullptr) break;
      p = skip_to + std::strlen(terminator);
      continue;
    }
    if (*p == '[') ++open_brackets;
    if (*p == ']' && open_brackets > 0) --open_brackets;
    if (*p == '>' && open_brackets == 0) return p + 1;
    ++p;
  }
  return RecordNotTerminated(info, start);
}

constexpr char kElementNameEnds[] = " />\t\r\n";
constexpr char kClosingNameEnds[] = " \t\r\n>";
constexpr char kAttributeNameEnds[] = " \t\r\n=";
constexpr char kTargetNameEnds[] = " \t\r\n?>";

}  // namespace

bool CXMLNode::InsideElement() const {
  return parent_ != nullptr && parent_->type_ != XML_NODE_DOCUMENT;
}

bool CXMLNode::ValueIsBlank() const {
  std::string text(value_.c_str());
  xml_trim_left(&text);
  xml_trim_right(&text);
  return text.empty();
}

const char* CXMLNode::Load(const char* text, XMLParseInfo* info) {
  Clear();
  if (text == nullptr || info == nullptr) return nullptr;
  const XMLSource source(text, info);
  if (source.Text() == nullptr) return nullptr;
  return source.Finish(LoadElement(source.Text(), info, 0));
}

const char* CXMLNode::LoadRoot(const char* text, XMLParseInfo* info) {
  Clear();
  if (text == nullptr || info == nullptr) return nullptr;
  const XMLSource source(text, info);
  if (source.Text() == nullptr) return nullptr;
  const char* p = LoadRootElement(source.Text(), info);
  if (p != nullptr) p = LoadAfterRoot(p, info);
  return source.Finish(p);
}

const char* CXMLNode::LoadRootElement(const char* text, XMLParseInfo* info) {
  name_.clear();
  const char* p = LoadElement(text, info, 0);
  if (p != nullptr && name_.empty()) {
    xml_record_error(info, XML_ERROR_NO_ELEMENT, p, "No root element.");
    return nullptr;
  }
  return p;
}

const char* CXMLNode::LoadAfterRoot(const char* text, XMLParseInfo* info) {
  bool done = false;
  const char* p = LoadOther(&done, text, info);
  if (p == nullptr) return nullptr;
  p = SkipSpace(p);
  if (*p != '\0') {
    xml_record_error(info, XML_ERROR_CONTENT_OUTSIDE_ROOT, p, "Content after the root element.");
    return nullptr;
  }
  return p;
}

const char* CXMLNode::LoadTextRun(const char* text, XMLParseInfo* info) {
  const char* end = TextRunEnd(text);
  xml_set_range(text, end, &value_, info->trim != 0, info->escape);
  return DecodeValue(&value_, text, info) ? end : nullptr;
}

const char* CXMLNode::LoadElement(const char* text, XMLParseInfo* info, int32_t depth) {
  Clear();
  if (text == nullptr || info == nullptr) return nullptr;
  // Only the outermost element of a text may have a document type in front
  // of it, and only white space and markup outside it.
  const bool outermost = depth == 0 && !InsideElement();
  const char* p = text;
  for (;;) {
    const char* open = std::strchr(p, '<');
    if (open == nullptr) {
      p += std::strlen(p);
      // The caller finds itself still open at the end of the text.
      if (depth > 0) return p;
      xml_record_error(info, XML_ERROR_NO_ELEMENT, p, "No element.");
      return nullptr;
    }
    if (outermost && !IsBlank(p, open)) {
      xml_record_error(info, XML_ERROR_CONTENT_OUTSIDE_ROOT, SkipSpace(p), "Text before the root element.");
      return nullptr;
    }
    p = open;
    if (p[1] == '/') return p;  // a closing tag of the caller
    if (outermost && StartsWith(p, "<!DOCTYPE")) {
      p = SkipDocumentType(p, info);
      if (p == nullptr) return nullptr;
      continue;
    }
    bool done = false;
    const char* after = LoadOther(&done, p, info);
    if (done || after == nullptr) return after;
    if (after == p) break;  // an element starts here
    p = after;
    // Text after a processing instruction belongs to the enclosing element.
    if (*p != '<' && InsideElement()) return p;
  }
  if (depth >= kXMLMaxDepth) {
    xml_record_error(info, XML_ERROR_NESTING_TOO_DEEP, p, "Elements nested too deeply.");
    return nullptr;
  }

  const char* start = p;
  const char* name_end = FindAny(p + 1, nullptr, kElementNameEnds);
  if (name_end == nullptr) return RecordNotTerminated(info, start);
  if (!IsName(p + 1, name_end)) return RecordBadName(info, p + 1);
  xml_set_range(p + 1, name_end, &name_, false, '\0');
  p = LoadAttributes(name_end, info);
  if (p == nullptr) return nullptr;
  if (*p == '/') {
    if (p[1] == '>') return p + 2;
    xml_record_error(info, XML_ERROR_EMPTY_TAG_NOT_CLOSED, p + 1, "Element must be closed.");
    return nullptr;
  }
  ++p;  // '>'
  if (ValueIsBlank()) p = LoadTextRun(p, info);

  while (p != nullptr && *p != '\0') {
    auto child = std::make_unique<CXMLNode>();
    child->parent_ = this;
    child->document_ = document_;
    child->type_ = type_;
    p = child->LoadElement(p, info, depth + 1);
    if (!child->name_.empty()) children_.push_back(std::move(child));
    if (p == nullptr) return nullptr;
    if (p[0] == '<' && p[1] == '/') {
      const char* close_begin = SkipSpace(p + 2);
      const char* close_end = FindAny(close_begin, nullptr, kClosingNameEnds);
      if (close_end == nullptr) {
        xml_record_error(info, XML_ERROR_CLOSE_TAG_MISSING, close_begin, nullptr);
        return nullptr;
      }
      // "</a >" is a whole closing tag: white space may precede the '>'.
      p = SkipSpace(close_end);
      if (*p == '>') ++p;
      if (SameName(name_, close_begin, close_end)) return p;
      if (info->force == 0) {
        xml_record_error(info, XML_ERROR_CLOSE_TAG_MISMATCH, p, nullptr);
        return nullptr;
      }
      continue;
    }
    if (*p == '\0' || *p == '<') continue;
    if (ValueIsBlank()) {
      p = LoadTextRun(p, info);
    } else if (!IsBlank(p, TextRunEnd(p))) {
      // An element holds one text: a second one could only be dropped or
      // moved.
      xml_record_error(info, XML_ERROR_MIXED_CONTENT, p, "Text on both sides of a child node.");
      return nullptr;
    }
  }
  if (p == nullptr) return nullptr;
  // Force skips closing tags that do not match, so what it leaves open at
  // the end of the text is accepted.
  if (info->force != 0) return p;
  xml_record_error(info, XML_ERROR_ELEMENT_NOT_CLOSED, start, "Element not closed.");
  return nullptr;
}

const char* CXMLNode::LoadAttributes(const char* text, XMLParseInfo* info) {
  return text != nullptr && info != nullptr ? LoadAttributeList(text, nullptr, info) : nullptr;
}

const char* CXMLNode::LoadAttributesUntil(const char* text, const char* end, XMLParseInfo* info) {
  if (text == nullptr || end == nullptr || info == nullptr) return nullptr;
  return LoadAttributeList(text, end, info);
}

const char* CXMLNode::LoadAttributeList(const char* text, const char* end, XMLParseInfo* info) {
  const char* p = text;
  for (;;) {
    p = SkipSpace(p);
    if (end != nullptr) {
      if (p >= end || *p == '\0') return p;
    } else {
      if (*p == '\0') return RecordNotTerminated(info, p);
      if (*p == '>' || *p == '/') return p;
    }
    const char* name_end = FindAny(p, end, kAttributeNameEnds);
    if (name_end == nullptr) {
      if (end == nullptr) {
        xml_record_error(info, XML_ERROR_ATTRIBUTE_NAME_UNTERMINATED, p, nullptr);
        return nullptr;
      }
      name_end = end;
    }
    // The pseudo-attributes of a processing instruction are free text.
    if (end == nullptr) {
      if (!IsName(p, name_end)) return RecordBadName(info, p);
      if (HasAttributeNamed(p, name_end)) {
        xml_record_error(info, XML_ERROR_DUPLICATE_ATTRIBUTE, p, "Attribute given twice.");
        return nullptr;
      }
    }
    CXMLAttribute* attribute = AppendAttribute(new CXMLAttribute());
    xml_set_range(p, name_end, &attribute->name_, false, '\0');
    p = SkipSpace(name_end);
    if (!Before(p, end) || *p != '=') {
      p = name_end;  // no value
      continue;
    }
    p = SkipSpace(p + 1);
    const char* value_begin = p;
    const char* value_end = nullptr;
    if (Before(p, end) && (*p == '"' || *p == '\'')) {
      value_begin = p + 1;
      value_end = QuotedValueEnd(value_begin, end, *p);
      const bool closed = *value_end == *p && Before(value_end, end);
      if (!closed && end == nullptr) return RecordNotTerminated(info, p);
      p = closed ? value_end + 1 : value_end;
    } else {
      value_end = FindAny(p, end, " >");
      if (value_end == nullptr) value_end = end != nullptr ? end : p + std::strlen(p);
      p = value_end;
    }
    xml_set_range(value_begin, value_end, &attribute->value_, info->trim != 0, info->escape);
    // As every XML reader does, white space written as it is becomes a
    // space; only references keep TAB and LF.
    if (end == nullptr) std::replace_if(attribute->value_.begin(), attribute->value_.end(), IsWhiteSpaceButSpace, ' ');
    if (!DecodeValue(&attribute->value_, value_begin, info)) return nullptr;
  }
}

bool CXMLNode::HasAttributeNamed(const char* begin, const char* end) const {
  for (const std::unique_ptr<CXMLAttribute>& attribute : attributes_) {
    if (SameName(attribute->name_, begin, end)) return true;
  }
  return false;
}

const char* CXMLNode::LoadProcessingInstruction(const char* text, XMLParseInfo* info) {
  if (text == nullptr || info == nullptr || !StartsWithNoCase(text, "<?")) return text;
  const char* name_begin = text + 2;
  const Match match = FindTerminator(name_begin, "?>", info->escape);
  if (match.begin == match.end) return RecordNotTerminated(info, text);
  const char* name_end = FindAny(name_begin, match.begin, kTargetNameEnds);
  if (name_end == nullptr) name_end = match.begin;
  if (!IsName(name_begin, name_end)) return RecordBadName(info, name_begin);
  // Read (and so checked) also when there is no document to keep it.
  auto instruction = std::make_unique<CXMLNode>();
  instruction->type_ = XML_NODE_PI;
  instruction->document_ = document_;
  xml_set_range(name_begin, name_end, &instruction->name_, false, '\0');
  if (instruction->LoadAttributesUntil(name_end, match.begin, info) == nullptr) return nullptr;
  if (document_ == nullptr) return match.end;
  instruction->parent_ = document_;
  document_->children_.push_back(std::move(instruction));
  return match.end;
}

const char* CXMLNode::LoadRawSection(const char* text, const char* opening, const char* terminator,
                                     XMLNodeType type, const char* name, XMLParseInfo* info) {
  if (text == nullptr || info == nullptr || !StartsWithNoCase(text, opening)) return text;
  // The terminator is searched after the opening: in "<!-->" the "-->"
  // overlaps the "<!--" and does not end the comment.
  const char* content = text + std::strlen(opening);
  const Match match = FindTerminator(content, terminator, info->escape);
  if (match.begin == match.end) return RecordNotTerminated(info, text);
  CXMLNode* holder = parent_ != nullptr ? parent_ : document_;
  if (holder == nullptr) return match.end;
  auto node = std::make_unique<CXMLNode>();
  node->type_ = type;
  node->name_ = name;
  node->value_.assign(content, match.begin);
  node->parent_ = holder;
  node->document_ = document_;
  holder->children_.push_back(std::move(node));
  return match.end;
}

const char* CXMLNode::LoadComment(const char* text, XMLParseInfo* info) {
  return LoadRawSection(text, "<!--", "-->", XML_NODE_COMMENT, "#COMMENT", info);
}

const char* CXMLNode::LoadCDATA(const char* text, XMLParseInfo* info) {
  return LoadRawSection(text, "<![CDATA[", "]]>", XML_NODE_CDATA, "#CDATA", info);
}

const char* CXMLNode::LoadOther(bool* done, const char* text, XMLParseInfo* info) {
  if (done != nullptr) *done = false;
  if (text == nullptr || info == nullptr) return text;
  const char* p = text;
  for (;;) {
    const char* pass_start = p;
    p = SkipSpace(p);
    if (StartsWithNoCase(p, "<?")) p = LoadProcessingInstruction(p, info);
    if (p == nullptr) return nullptr;
    // A comment or CDATA section where a child element was expected is
    // stored in the element being read and ends the child's read.
    for (auto load : {&CXMLNode::LoadComment, &CXMLNode::LoadCDATA}) {
      p = SkipSpace(p);
      const char* after = (this->*load)(p, info);
      if (after == nullptr) return nullptr;
      if (after != p && InsideElement()) {
        if (done != nullptr) *done = true;
        return after;
      }
      p = after;
    }
    if (p == pass_start) return p;
  }
}

const char* CXMLNode::LoadDocument(const char* text, XMLParseInfo* info) {
  Clear();
  if (text == nullptr || info == nullptr) return nullptr;
  const XMLSource source(text, info);
  if (source.Text() == nullptr) return nullptr;
  auto root = std::make_unique<CXMLNode>();
  root->parent_ = this;
  root->document_ = document_;
  const char* p = root->LoadRootElement(source.Text(), info);
  if (p != nullptr) {
    CXMLNode* element = root.get();
    children_.push_back(std::move(root));
    p = element->LoadAfterRoot(p, info);
  }
  if (p != nullptr && source.WasLatin1()) DeclareUTF8();
  return source.Finish(p);
}

void CXMLNode::DeclareUTF8() {
  for (const std::unique_ptr<CXMLNode>& child : children_) {
    if (child->type_ != XML_NODE_PI || std::strcmp(child->name_.c_str(), "xml") != 0) continue;
    for (const std::unique_ptr<CXMLAttribute>& attribute : child->attributes_) {
      if (std::strcmp(attribute->name_.c_str(), "encoding") == 0) attribute->value_ = "UTF-8";
    }
  }
}

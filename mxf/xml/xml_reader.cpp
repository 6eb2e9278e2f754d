// The XML reader: a forgiving single-pass scanner over a NUL-terminated
// text. Every scan stops at the text's NUL (or at the bound it is given).
#include <cctype>
#include <cstring>
#include <strings.h>

#include "mxf/xml/xml_node.h"
#include "mxf/xml/xml_options.h"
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

void DecodeValue(std::string* value, const XMLParseInfo* info) {
  if (info->decode != 0 && info->entities != nullptr) *value = info->entities->Decode(value->c_str());
}

constexpr char kElementNameEnds[] = " />\t\r\n";
constexpr char kClosingNameEnds[] = " \t\r\n>";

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
  return LoadElement(text, info, 0);
}

const char* CXMLNode::LoadTextRun(const char* text, const XMLParseInfo* info) {
  const char* end = TextRunEnd(text);
  xml_set_range(text, end, &value_, info->trim != 0, info->escape);
  DecodeValue(&value_, info);
  return end;
}

const char* CXMLNode::LoadElement(const char* text, XMLParseInfo* info, int32_t depth) {
  Clear();
  if (text == nullptr || info == nullptr) return nullptr;
  const char* p = text;
  for (;;) {
    p = std::strchr(p, '<');
    if (p == nullptr) return nullptr;
    if (p[1] == '/') return p;  // a closing tag of the caller
    bool done = false;
    const char* after = LoadOther(&done, p, info);
    if (done) return after;
    if (after == p) break;  // an element starts here
    p = after;
    // Text after a processing instruction belongs to the enclosing element.
    if (*p != '<' && InsideElement()) return p;
  }
  if (depth >= kXMLMaxDepth) {
    xml_record_error(info, XML_ERROR_NESTING_TOO_DEEP, p, "Elements nested too deeply.");
    return nullptr;
  }

  const char* name_end = FindAny(p + 1, nullptr, kElementNameEnds);
  if (name_end == nullptr) return nullptr;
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

  while (*p != '\0') {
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
    if (*p != '\0' && *p != '<' && ValueIsBlank()) p = LoadTextRun(p, info);
  }
  return p;  // an element left open at the end of the text is accepted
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
      if (*p == '\0') return nullptr;
      if (*p == '>' || *p == '/') return p;
    }
    const char* name_end = FindAny(p, end, " =");
    if (name_end == nullptr) {
      if (end == nullptr) {
        xml_record_error(info, XML_ERROR_ATTRIBUTE_NAME_UNTERMINATED, p, nullptr);
        return nullptr;
      }
      name_end = end;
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
      p = *value_end == *p && Before(value_end, end) ? value_end + 1 : value_end;
    } else {
      value_end = FindAny(p, end, " >");
      if (value_end == nullptr) value_end = end != nullptr ? end : p + std::strlen(p);
      p = value_end;
    }
    xml_set_range(value_begin, value_end, &attribute->value_, info->trim != 0, info->escape);
    DecodeValue(&attribute->value_, info);
  }
}

const char* CXMLNode::LoadProcessingInstruction(const char* text, XMLParseInfo* info) {
  if (text == nullptr || info == nullptr || !StartsWithNoCase(text, "<?")) return text;
  const char* name_begin = text + 2;
  const Match match = FindTerminator(name_begin, "?>", info->escape);
  if (document_ == nullptr) return match.end;
  const char* name_end = FindAny(name_begin, match.begin, " ?>");
  if (name_end == nullptr) name_end = match.begin;
  // A processing instruction without a target could not be written back.
  if (name_end == name_begin) return match.end;
  auto instruction = std::make_unique<CXMLNode>();
  instruction->type_ = XML_NODE_PI;
  instruction->document_ = document_;
  xml_set_range(name_begin, name_end, &instruction->name_, false, '\0');
  instruction->LoadAttributesUntil(name_end, match.begin, info);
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
    // A comment or CDATA section where a child element was expected is
    // stored in the element being read and ends the child's read.
    for (auto load : {&CXMLNode::LoadComment, &CXMLNode::LoadCDATA}) {
      p = SkipSpace(p);
      const char* after = (this->*load)(p, info);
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
  auto root = std::make_unique<CXMLNode>();
  root->parent_ = this;
  root->document_ = document_;
  const char* p = root->Load(text, info);
  if (p == nullptr || root->name_.empty()) return nullptr;
  CXMLNode* element = root.get();
  children_.push_back(std::move(root));
  bool done = false;
  const char* after = element->LoadOther(&done, p, info);
  return after != nullptr ? after : p;
}

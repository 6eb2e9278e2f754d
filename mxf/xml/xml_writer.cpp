// The XML writer: CR LF line breaks and tab indentation when asked for,
// entity encoding of values, names and values written up to their first NUL.
#include <algorithm>

#include "mxf/xml/xml_node.h"
#include "mxf/xml/xml_options.h"

namespace {

// What null options mean: one line, encoded, '"' quotes.
const XMLWriteOptions kPlainOptions{0, 1, '"', &xml_default_entities, 0};

const XMLWriteOptions& OptionsOr(const XMLWriteOptions* options) {
  return options != nullptr ? *options : kPlainOptions;
}

std::string EncodedValue(const std::string& value, const XMLWriteOptions& options) {
  if (options.encode != 0 && options.entities != nullptr) return options.entities->Encode(value.c_str());
  return value.c_str();
}

// Characters that XML 1.0 forbids (control characters but TAB, LF and CR,
// U+FFFE, U+FFFF) and bytes that are not UTF-8 cannot be written even as
// references, and a document holding one is refused by every conforming
// reader. They are dropped rather than replaced by U+FFFD: a title also goes
// into the "usAscii" attribute, which must stay ASCII, and such characters
// carry nothing printable. Dropped here, whatever the encode option says,
// for every value the markup holds.
std::string MarkupValue(const std::string& value, const XMLWriteOptions& options) {
  return EncodedValue(xml_drop_unwritable_characters(value.c_str()), options);
}

// A "]]>" inside the text would end the section early: it is split across
// two sections.
void AppendCDATA(std::string* out, const std::string& value) {
  static constexpr std::string_view kEnd = "]]>";
  *out += "<![CDATA[";
  const std::string text = xml_drop_unwritable_characters(value.c_str());
  std::string_view rest(text);
  for (size_t at = rest.find(kEnd); at != std::string_view::npos; at = rest.find(kEnd)) {
    *out += rest.substr(0, at);
    *out += "]]]]><![CDATA[>";
    rest.remove_prefix(at + kEnd.size());
  }
  *out += rest;
  *out += "]]>";
}

// A comment may hold neither "--" nor end in "-": a space goes between.
void AppendComment(std::string* out, const std::string& value) {
  *out += "<!--";
  bool after_dash = false;
  for (const char c : xml_drop_unwritable_characters(value.c_str())) {
    if (c == '-' && after_dash) *out += ' ';
    *out += c;
    after_dash = c == '-';
  }
  if (after_dash) *out += ' ';
  *out += "-->";
}

}  // namespace

std::string CXMLAttribute::GetXML(const XMLWriteOptions* options) const {
  const XMLWriteOptions& o = OptionsOr(options);
  std::string out = name_.c_str();
  out += '=';
  out += o.quote;
  out += MarkupValue(value_, o);
  out += o.quote;
  out += ' ';
  return out;
}

std::string CXMLNode::GetXML(const XMLWriteOptions* options) const {
  std::string out;
  const XMLWriteOptions& o = OptionsOr(options);
  AppendXML(&out, o, o.depth);
  return out;
}

void CXMLNode::AppendXML(std::string* out, const XMLWriteOptions& options, int32_t depth) const {
  const bool line_breaks = options.line_breaks != 0;
  // A document is no markup of its own, and its text starts with its first
  // child: an XML declaration is only allowed at the very start.
  if (type_ == XML_NODE_DOCUMENT) {
    for (const std::unique_ptr<CXMLNode>& child : children_) {
      const bool first = out->empty();
      child->AppendXML(out, options, depth);
      if (first && line_breaks && out->compare(0, 2, "\r\n") == 0) out->erase(0, 2);
    }
    return;
  }
  if (line_breaks) {
    *out += "\r\n";
    out->append(static_cast<size_t>(std::max(depth, 0)), '\t');
  }
  auto append_attributes = [&] {
    if (!attributes_.empty()) *out += ' ';
    for (const std::unique_ptr<CXMLAttribute>& attribute : attributes_) *out += attribute->GetXML(&options);
  };
  switch (type_) {
    case XML_NODE_DOCUMENT:  // written above
      return;
    case XML_NODE_PI:
      *out += "<?";
      *out += name_.c_str();
      append_attributes();
      *out += "?>";
      return;
    case XML_NODE_COMMENT:
      AppendComment(out, value_);
      return;
    case XML_NODE_CDATA:
      AppendCDATA(out, value_);
      return;
    case XML_NODE_ELEMENT:
      break;
  }
  *out += '<';
  *out += name_.c_str();
  append_attributes();
  if (children_.empty() && value_.empty()) {
    *out += "/>";
    return;
  }
  *out += '>';
  const int32_t inner = line_breaks && !children_.empty() ? depth + 1 : depth;
  for (const std::unique_ptr<CXMLNode>& child : children_) child->AppendXML(out, options, inner);
  if (!value_.empty()) {
    if (line_breaks && !children_.empty() && inner > 0) out->append(static_cast<size_t>(inner), '\t');
    *out += MarkupValue(value_, options);
  }
  *out += "</";
  *out += name_.c_str();
  *out += '>';
}

std::string CXMLNode::GetText(const XMLWriteOptions* options) const {
  std::string text;
  switch (type_) {
    case XML_NODE_DOCUMENT:
      for (const std::unique_ptr<CXMLNode>& child : children_) text += child->GetText(options);
      return text;
    case XML_NODE_PI:
    case XML_NODE_COMMENT:
      return text;
    case XML_NODE_CDATA:
      return value_;
    case XML_NODE_ELEMENT:
      break;
  }
  if (children_.empty() && value_.empty()) return text;
  for (const std::unique_ptr<CXMLNode>& child : children_) text += child->GetText(&xml_default_write_options);
  text += EncodedValue(value_, OptionsOr(options));
  return text;
}

std::string CXMLNode::GetChildText(const char* name, const XMLWriteOptions* options) const {
  const CXMLNode* child = FindChild(name);
  return child != nullptr ? child->GetText(options) : std::string();
}

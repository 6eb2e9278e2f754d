// The XML writer: CR LF line breaks and tab indentation when asked for,
// entity encoding of values, names and values written up to their first NUL.
#include <algorithm>
#include <utility>
#include <vector>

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

// A reader turns a CR into LF, and TAB, LF and CR in an attribute value
// into spaces: references keep them as they are.
std::string ReferenceLineBreaks(std::string text, bool in_attribute) {
  if (text.find_first_of(in_attribute ? "\t\n\r" : "\r") == std::string::npos) return text;
  std::string out;
  for (const char c : text) {
    if (c == '\r') {
      out += "&#xD;";
    } else if (in_attribute && c == '\n') {
      out += "&#xA;";
    } else if (in_attribute && c == '\t') {
      out += "&#x9;";
    } else {
      out += c;
    }
  }
  return out;
}

// Characters that XML 1.0 forbids (control characters but TAB, LF and CR,
// U+FFFE, U+FFFF) and bytes that are not UTF-8 cannot be written even as
// references, and a document holding one is refused by every conforming
// reader. They are dropped rather than replaced by U+FFFD: a title also goes
// into the "usAscii" attribute, which must stay ASCII, and such characters
// carry nothing printable. Dropped here, whatever the encode option says,
// for every value the markup holds. (The reader refuses them, so only
// values set through the API can hold any.)
std::string MarkupValue(const std::string& value, const XMLWriteOptions& options, bool in_attribute) {
  std::string text = EncodedValue(xml_drop_unwritable_characters(value.c_str()), options);
  if (options.encode == 0 || options.entities == nullptr) return text;
  return ReferenceLineBreaks(std::move(text), in_attribute);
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
  out += MarkupValue(value_, o, true);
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
  // The nodes whose children are being written, innermost last, with the
  // depth of those children: trees built through the API may be deeper
  // than the call stack allows recursion.
  struct Open {
    const CXMLNode* node;
    int32_t inner;
    size_t next;
  };
  std::vector<Open> open;
  auto enter = [&](const CXMLNode& node, int32_t at, bool starts_document) {
    if (node.type_ == XML_NODE_DOCUMENT) {
      open.push_back({&node, at, 0});
    } else if (node.AppendStart(out, options, at, starts_document)) {
      open.push_back({&node, options.line_breaks != 0 ? at + 1 : at, 0});
    }
  };
  enter(*this, depth, false);
  while (!open.empty()) {
    const Open top = open.back();
    if (top.next < top.node->children_.size()) {
      ++open.back().next;
      // A document's text starts with its first child, without a line
      // break: an XML declaration is only allowed at the very start.
      const bool starts_document = top.node->type_ == XML_NODE_DOCUMENT && out->empty();
      enter(*top.node->children_[top.next], top.inner, starts_document);
      continue;
    }
    if (top.node->type_ == XML_NODE_ELEMENT) top.node->AppendEnd(out, options, top.inner);
    open.pop_back();
  }
}

bool CXMLNode::AppendStart(std::string* out, const XMLWriteOptions& options, int32_t depth,
                           bool starts_document) const {
  if (options.line_breaks != 0) {
    if (!starts_document) *out += "\r\n";
    out->append(static_cast<size_t>(std::max(depth, 0)), '\t');
  }
  auto append_attributes = [&] {
    if (!attributes_.empty()) *out += ' ';
    for (const std::unique_ptr<CXMLAttribute>& attribute : attributes_) *out += attribute->GetXML(&options);
  };
  switch (type_) {
    case XML_NODE_DOCUMENT:  // no markup of its own
      return false;
    case XML_NODE_PI:
      *out += "<?";
      *out += name_.c_str();
      append_attributes();
      *out += "?>";
      return false;
    case XML_NODE_COMMENT:
      AppendComment(out, value_);
      return false;
    case XML_NODE_CDATA:
      AppendCDATA(out, value_);
      return false;
    case XML_NODE_ELEMENT:
      break;
  }
  *out += '<';
  *out += name_.c_str();
  append_attributes();
  if (children_.empty() && value_.empty()) {
    *out += "/>";
    return false;
  }
  *out += '>';
  if (!children_.empty()) return true;
  AppendEnd(out, options, depth);
  return false;
}

void CXMLNode::AppendEnd(std::string* out, const XMLWriteOptions& options, int32_t inner) const {
  if (!value_.empty()) {
    if (options.line_breaks != 0 && !children_.empty() && inner > 0) out->append(static_cast<size_t>(inner), '\t');
    *out += MarkupValue(value_, options, false);
  }
  *out += "</";
  *out += name_.c_str();
  *out += '>';
}

std::string CXMLNode::GetText(const XMLWriteOptions* options) const {
  // Each node's text follows its children's; walked without recursion,
  // like the writer. Below an element the default options apply.
  struct Open {
    const CXMLNode* node;
    const XMLWriteOptions* options;
    size_t next;
  };
  std::string text;
  std::vector<Open> open = {{this, options, 0}};
  while (!open.empty()) {
    const Open top = open.back();
    const CXMLNode& node = *top.node;
    if (node.type_ == XML_NODE_CDATA) text += node.value_;
    const bool has_text = node.type_ == XML_NODE_ELEMENT || node.type_ == XML_NODE_DOCUMENT;
    if (has_text && top.next < node.children_.size()) {
      ++open.back().next;
      const XMLWriteOptions* child_options = node.type_ == XML_NODE_DOCUMENT ? top.options : &xml_default_write_options;
      open.push_back({node.children_[top.next].get(), child_options, 0});
      continue;
    }
    if (node.type_ == XML_NODE_ELEMENT) text += EncodedValue(node.value_, OptionsOr(top.options));
    open.pop_back();
  }
  return text;
}

std::string CXMLNode::GetChildText(const char* name, const XMLWriteOptions* options) const {
  const CXMLNode* child = FindChild(name);
  return child != nullptr ? child->GetText(options) : std::string();
}

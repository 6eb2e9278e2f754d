// A document node: the top-level nodes of a parsed text (processing
// instructions, comments, the root element) are its children, and it
// carries the parse options its Load uses by default.
#pragma once

#include "mxf/xml/xml_node.h"
#include "mxf/xml/xml_options.h"

class CXMLDocument : public CXMLNode {
 public:
  CXMLDocument();

  // Reads text (see CXMLNode::LoadDocument) after clearing the document;
  // a null info uses the document's own parse info.
  const char* Load(const char* text, XMLParseInfo* info);

  XMLParseInfo* GetParseInfo() { return &parse_info_; }

 private:
  XMLParseInfo parse_info_;
};

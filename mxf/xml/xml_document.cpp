/*
 * Makes the node its own document and passes loading on to LoadDocument.
 */
#include "mxf/xml/xml_document.h"

CXMLDocument::CXMLDocument() {
  SetType(XML_NODE_DOCUMENT);
  SetDocument(this);
}

const char* CXMLDocument::Load(const char* text, XMLParseInfo* info) {
  return LoadDocument(text, info != nullptr ? info : &parse_info_);
}

// The XML pack: an MXF item whose value is an XML metadata document, with a
// built-in non-real-time metadata document whose title and description can
// be replaced before the item is written.
#pragma once

#include <cstdint>
#include <string>

#include "mxf/klv/klv_object.h"
#include "mxf/xml/xml_node.h"

// The document's root element is the node itself (no document reference,
// no parent). Its "Title" and "Description" elements are looked up when
// needed rather than remembered: any edit of the tree (RemoveChild, Clear,
// a copy over an ancestor) may destroy them, and a kept pointer would then
// dangle.
class CXMLPackDocument : public CXMLNode {
 public:
  // Reads text with a copy of the default parse info (an XML declaration in
  // front is passed over) and finds the title and description. 0, or -1
  // when the text is no well-formed document (the error goes to the
  // default parse info).
  int32_t Load(const char* text);
  // The length of the text Serialize writes.
  int32_t GetSize(uint64_t* size) const;
  // Writes the text (default write options, no NUL) into buffer, rendering
  // it once. -1 and nothing written when it does not fit in capacity.
  int32_t Serialize(uint8_t* buffer, uint64_t capacity, uint64_t* size) const;
  // Sets the CDATA section right below the description. -1 when there is
  // none (or no description), and nothing changes.
  int32_t SetDescription(const std::string& text);
  // Sets the title's "usAscii" attribute and the first CDATA section below
  // the title, and an empty alias to title. -1 when the title, its
  // attribute or its CDATA section is missing, and nothing changes.
  int32_t SetTitle(const std::string& title, std::string* alias);
  // Also forgets that a document was loaded: no title or description is
  // found until the next successful Load.
  void Clear() override;

  // The first element below the root named so, after a successful Load;
  // null before, after Clear and when no such element is left.
  CXMLNode* GetTitle() const;
  CXMLNode* GetDescription() const;

 private:
  bool loaded_ = false;
};

class CXMLPack : public CKLVObject {
 public:
  // An empty document: no title or description to set.
  explicit CXMLPack(CKLVObject* parent);
  // The built-in document with the placeholder title and description.
  CXMLPack(const uint8_t* key, CKLVObject* parent);

  void Prepare() override;
  void CalcSize(bool reset) override;
  int32_t Write(CBaseStream* stream) override;

  CXMLPackDocument* GetDocument() { return &document_; }

 private:
  CXMLPackDocument document_;
};

// The built-in metadata document and the text its title and description
// hold until they are set.
extern const char kXMLPackBuiltInDocument[];
extern const char kXMLPackPlaceholderText[];

// printf to standard output.
int32_t xml_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

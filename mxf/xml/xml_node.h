// The in-memory XML tree: one node class for elements, processing
// instructions, comments, CDATA sections and documents, and one attribute
// class. Nodes own their children and attributes.
//
// Names and values read from text may end in NUL characters (a decoded
// empty value is one NUL, which keeps "<a></a>" apart from "<a/>"); the
// writer stops at the first NUL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct XMLParseInfo;
struct XMLWriteOptions;

enum XMLNodeType : int32_t {
  XML_NODE_ELEMENT = 0,
  XML_NODE_PI = 1,
  XML_NODE_COMMENT = 2,
  XML_NODE_CDATA = 3,
  XML_NODE_DOCUMENT = 4,
};

class CXMLNode;

class CXMLAttribute {
 public:
  CXMLAttribute() = default;
  CXMLAttribute(const char* name, const char* value);
  CXMLAttribute(const CXMLAttribute&) = delete;
  CXMLAttribute& operator=(const CXMLAttribute&) = delete;

  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& GetValue() const { return value_; }
  void SetValue(std::string value) { value_ = std::move(value); }
  CXMLNode* GetParent() const { return parent_; }

  // name="value" and one space; null options as in CXMLNode::GetXML.
  std::string GetXML(const XMLWriteOptions* options) const;

 private:
  friend class CXMLNode;

  std::string name_;
  std::string value_;
  CXMLNode* parent_ = nullptr;
};

class CXMLNode {
 public:
  CXMLNode() = default;
  CXMLNode(const char* name, const char* value);
  CXMLNode(const CXMLNode&) = delete;
  CXMLNode& operator=(const CXMLNode&) = delete;
  virtual ~CXMLNode();

  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& GetValue() const { return value_; }
  void SetValue(std::string value) { value_ = std::move(value); }
  XMLNodeType GetType() const { return type_; }
  void SetType(XMLNodeType type) { type_ = type; }
  CXMLNode* GetParent() const { return parent_; }
  CXMLNode* GetDocument() const { return document_; }
  size_t GetChildCount() const { return children_.size(); }
  CXMLNode* GetChild(size_t index) const { return index < children_.size() ? children_[index].get() : nullptr; }
  size_t GetAttributeCount() const { return attributes_.size(); }
  CXMLAttribute* GetAttribute(size_t index) const {
    return index < attributes_.size() ? attributes_[index].get() : nullptr;
  }

  // Lookups compare as many characters as name has: an entry matches when
  // its name begins with name, and an empty name matches the first entry.
  // A null name matches nothing.
  CXMLNode* FindChild(const char* name) const;
  // Depth-first, pre-order below this node (never this node itself).
  CXMLNode* FindDescendant(const char* name) const;
  CXMLAttribute* FindAttribute(const char* name) const;
  std::vector<CXMLNode*> GetChildren() const;
  std::vector<CXMLNode*> GetChildrenByName(const char* name) const;
  std::vector<CXMLAttribute*> GetAttributesByName(const char* name) const;
  // Index of that very pointer, or the list's size when it is not there.
  size_t FindChildSlot(const CXMLNode* child) const;
  size_t FindAttributeSlot(const CXMLAttribute* attribute) const;

  // Takes ownership and returns node, which (with its subtree) now belongs
  // to this node's document. A node that has a parent is first taken out of
  // it. Refuses (null, nothing changed) a null node, this node and any of
  // its ancestors, which would make a cycle.
  CXMLNode* AppendChild(CXMLNode* node);
  // The same for an attribute (null: null).
  CXMLAttribute* AppendAttribute(CXMLAttribute* attribute);
  CXMLNode* AddChild(const char* name, const char* value);
  CXMLAttribute* AddAttribute(const char* name, const char* value);
  // 1 when the pointer was a child (destroyed with its subtree), else 0.
  int32_t RemoveChild(CXMLNode* node);
  int32_t RemoveAttribute(CXMLAttribute* attribute);
  // Destroys every child and attribute; name, value, type, parent and
  // document stay.
  virtual void Clear();

  // Copies take the source's name, value, type and attributes (and, deep,
  // its children, whose document becomes this node's); this node keeps its
  // own parent and document. The source is copied before anything here is
  // destroyed, so it may be this node or lie in its subtree.
  void CopyFrom(const CXMLNode& source);
  void DeepCopyFrom(const CXMLNode& source);
  void Assign(const CXMLNode& source) { DeepCopyFrom(source); }
  // Appends a deep copy of source (which may be this node) and returns it.
  CXMLNode* AppendCopy(const CXMLNode& source);

  // ---- Reading (info is required) ----
  // Every read of a whole text first checks its encoding (see XMLSource):
  // an ISO-8859-1 text is read as UTF-8, so the tree always holds UTF-8.
  // Failures return null with the error recorded in info (XMLErrorCode);
  // positions, error positions included, point into the caller's text.
  //
  // Reads one element, with the processing instructions, comments, CDATA
  // sections and document type in front of it, into this node. Returns the
  // position after it, the position of a closing tag that belongs to the
  // caller, or null on failure.
  const char* Load(const char* text, XMLParseInfo* info);
  // Reads the attributes of a start tag; returns the '>' or '/' that ends
  // it, or null.
  const char* LoadAttributes(const char* text, XMLParseInfo* info);
  // The same, but bounded by end (inside a processing instruction).
  const char* LoadAttributesUntil(const char* text, const char* end, XMLParseInfo* info);
  // Each returns the position after the construct at text (text itself
  // when none starts there), or null when it has no end or holds what
  // cannot be read.
  const char* LoadProcessingInstruction(const char* text, XMLParseInfo* info);
  const char* LoadComment(const char* text, XMLParseInfo* info);
  const char* LoadCDATA(const char* text, XMLParseInfo* info);
  // Reads processing instructions, comments and CDATA sections. Sets *done
  // when a comment or CDATA section ends the read of a child element. Null
  // when one of them fails.
  const char* LoadOther(bool* done, const char* text, XMLParseInfo* info);

  // ---- Writing ----
  // The node as XML text. Null options write no line breaks, encode with
  // the default entities and quote with '"'.
  std::string GetXML(const XMLWriteOptions* options) const;
  std::string GetText(const XMLWriteOptions* options) const;
  // GetText of the first direct child named name; empty when there is none.
  std::string GetChildText(const char* name, const XMLWriteOptions* options) const;

 protected:
  // Documents refer to themselves.
  void SetDocument(CXMLNode* document) { document_ = document; }
  // Reads a whole text into this node as a document: the processing
  // instructions, comments and CDATA sections around the root element and
  // the root element itself become its children. When the text was
  // converted from ISO-8859-1, its declaration now says UTF-8. Null when
  // the text is no well-formed document.
  const char* LoadDocument(const char* text, XMLParseInfo* info);
  // Reads a whole text whose root element becomes this node; what surrounds
  // it is passed over. Null when the text is no well-formed document.
  const char* LoadRoot(const char* text, XMLParseInfo* info);

 private:
  const char* LoadElement(const char* text, XMLParseInfo* info, int32_t depth);
  // LoadElement at the top of a text, which must hold an element.
  const char* LoadRootElement(const char* text, XMLParseInfo* info);
  // After the root element only markup outside it and white space may come.
  const char* LoadAfterRoot(const char* text, XMLParseInfo* info);
  const char* LoadAttributeList(const char* text, const char* end, XMLParseInfo* info);
  bool HasAttributeNamed(const char* begin, const char* end) const;
  const char* LoadTextRun(const char* text, XMLParseInfo* info);
  // Sets the encoding of this document's XML declaration to UTF-8.
  void DeclareUTF8();
  // Stores a comment or CDATA node read at text; returns the position after it.
  const char* LoadRawSection(const char* text, const char* opening, const char* terminator, XMLNodeType type,
                             const char* name, XMLParseInfo* info);
  // True when this node is read as a child of an element (not at document level).
  bool InsideElement() const;
  // True when the value, up to its first NUL and without outer tabs and spaces, is empty.
  bool ValueIsBlank() const;
  void AppendXML(std::string* out, const XMLWriteOptions& options, int32_t depth) const;
  // The node's line break and start tag (or, for a PI, comment or CDATA
  // section, its whole markup); true when its children come next.
  bool AppendStart(std::string* out, const XMLWriteOptions& options, int32_t depth, bool starts_document) const;
  // An element's value and end tag, after its children.
  void AppendEnd(std::string* out, const XMLWriteOptions& options, int32_t inner) const;
  // A detached copy of this node (and, when deep, its subtree) whose
  // children belong to document.
  std::unique_ptr<CXMLNode> CloneFor(CXMLNode* document, bool deep) const;
  // The node with its attributes but no children.
  std::unique_ptr<CXMLNode> CloneShallow(CXMLNode* document) const;
  // Takes over (moving) the name, value, type, attributes and children of
  // a detached copy.
  void TakeContents(CXMLNode* copy, bool with_children);
  void Detach();
  void AdoptSubtree(CXMLNode* document);

  std::string name_;
  std::string value_;
  CXMLNode* parent_ = nullptr;
  std::vector<std::unique_ptr<CXMLNode>> children_;
  std::vector<std::unique_ptr<CXMLAttribute>> attributes_;
  XMLNodeType type_ = XML_NODE_ELEMENT;
  CXMLNode* document_ = nullptr;
};

/*
 * Keeps the links of the XML tree consistent while nodes and attributes are looked up, attached,
 * detached, copied and destroyed. Ownership runs downward through lists of unique_ptr, while
 * parent_ and document_ are plain back pointers, so code that moves an entry into a list must set
 * them as well. The templates at the top serve both the child and the attribute lists. Copying
 * first builds a detached tree and then moves it in or appends it, and walks over whole subtrees
 * use an explicit stack in place of recursion.
 */
#include "mxf/xml/xml_node.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Compares as many characters as name has; an entry shorter than name
// (strncmp stops at its NUL) does not match.
bool NameMatches(const std::string& entry, const char* name) {
  // Only the length of name counts, so "LtcChange" also matches an entry called "LtcChangeTable";
  // where both occur, list or tree order decides which is found first.
  return std::strncmp(entry.c_str(), name, std::strlen(name)) == 0;
}

template <class T>
T* FindFirst(const std::vector<std::unique_ptr<T>>& list, const char* name) {
  // Must come before NameMatches, whose strlen needs a real string.
  if (name == nullptr) return nullptr;
  for (const std::unique_ptr<T>& entry : list) {
    if (NameMatches(entry->GetName(), name)) return entry.get();
  }
  return nullptr;
}

template <class T>
std::vector<T*> FindAll(const std::vector<std::unique_ptr<T>>& list, const char* name) {
  std::vector<T*> found;
  if (name == nullptr) return found;
  for (const std::unique_ptr<T>& entry : list) {
    if (NameMatches(entry->GetName(), name)) found.push_back(entry.get());
  }
  return found;
}

// Compares addresses without looking into item, so an equal name or value is not enough. The
// list's size means not found.
template <class T>
size_t SlotOf(const std::vector<std::unique_ptr<T>>& list, const T* item) {
  const auto it =
      std::find_if(list.begin(), list.end(), [item](const std::unique_ptr<T>& entry) { return entry.get() == item; });
  return static_cast<size_t>(it - list.begin());
}

// Takes item out of list without destroying it; false when it is not there.
template <class T>
bool Release(std::vector<std::unique_ptr<T>>* list, T* item) {
  const size_t slot = SlotOf(*list, item);
  if (slot == list->size()) return false;
  // Ownership is given up before the erase, because erasing a slot that still held the pointer
  // would delete the item.
  static_cast<void>((*list)[slot].release());
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(slot));
  return true;
}

template <class T>
int32_t Destroy(std::vector<std::unique_ptr<T>>* list, T* item) {
  const size_t slot = SlotOf(*list, item);
  if (slot == list->size()) return 0;
  // Erasing the slot deletes the item, and with a node its whole subtree, so pointers into it
  // dangle afterwards.
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(slot));
  return 1;
}

}  // namespace

CXMLAttribute::CXMLAttribute(const char* name, const char* value)
    : name_(name != nullptr ? name : ""), value_(value != nullptr ? value : "") {}

// The node starts as an element without parent or document; AppendChild sets both links.
CXMLNode::CXMLNode(const char* name, const char* value)
    : name_(name != nullptr ? name : ""), value_(value != nullptr ? value : "") {}

CXMLNode::~CXMLNode() {
  // Emptying the node here keeps the child list's own destructor from recursing through the
  // subtree. The qualified name states that no override runs at this point.
  CXMLNode::Clear();
}

CXMLNode* CXMLNode::FindChild(const char* name) const {
  return FindFirst(children_, name);
}

CXMLNode* CXMLNode::FindDescendant(const char* name) const {
  if (name == nullptr) return nullptr;
  // A stack of nodes still to test, the next one on top: trees built
  // through the API may be deeper than the call stack allows recursion.
  std::vector<CXMLNode*> pending;
  auto push_children = [&pending](const CXMLNode& node) {
    // Pushed last to first so that the first child is on top. With children A and B the stack
    // holds B, A; A is popped, and its own children then go above B, which gives pre-order.
    for (auto child = node.children_.rbegin(); child != node.children_.rend(); ++child) pending.push_back(child->get());
  };
  push_children(*this);
  while (!pending.empty()) {
    CXMLNode* node = pending.back();
    pending.pop_back();
    if (NameMatches(node->name_, name)) return node;
    push_children(*node);
  }
  return nullptr;
}

CXMLAttribute* CXMLNode::FindAttribute(const char* name) const {
  return FindFirst(attributes_, name);
}

// The list is a snapshot of non-owning pointers: later edits of the tree do not change it, but its
// entries dangle once their nodes are destroyed.
std::vector<CXMLNode*> CXMLNode::GetChildren() const {
  std::vector<CXMLNode*> list;
  list.reserve(children_.size());
  for (const std::unique_ptr<CXMLNode>& child : children_) list.push_back(child.get());
  return list;
}

std::vector<CXMLNode*> CXMLNode::GetChildrenByName(const char* name) const {
  return FindAll(children_, name);
}

std::vector<CXMLAttribute*> CXMLNode::GetAttributesByName(const char* name) const {
  return FindAll(attributes_, name);
}

size_t CXMLNode::FindChildSlot(const CXMLNode* child) const {
  return SlotOf(children_, child);
}

size_t CXMLNode::FindAttributeSlot(const CXMLAttribute* attribute) const {
  return SlotOf(attributes_, attribute);
}

// Passes ownership to the caller, who must store or delete the node. document_ keeps its old value
// until AppendChild adjusts it.
void CXMLNode::Detach() {
  if (parent_ != nullptr) Release(&parent_->children_, this);
  parent_ = nullptr;
}

void CXMLNode::AdoptSubtree(CXMLNode* document) {
  std::vector<CXMLNode*> pending = {this};
  while (!pending.empty()) {
    CXMLNode* node = pending.back();
    pending.pop_back();
    node->document_ = document;
    for (const std::unique_ptr<CXMLNode>& child : node->children_) pending.push_back(child.get());
  }
}

// The node must have been created with new and, if it has no parent, have no other owner, since
// the child list will delete it.
CXMLNode* CXMLNode::AppendChild(CXMLNode* node) {
  if (node == nullptr) return nullptr;
  // Runs before anything is changed, so a refused node stays where it was.
  for (const CXMLNode* ancestor = this; ancestor != nullptr; ancestor = ancestor->parent_) {
    if (ancestor == node) return nullptr;
  }
  // Without this two lists would own the node. It also means that appending a present child moves
  // it to the end: A, B, C becomes B, C, A.
  node->Detach();
  children_.emplace_back(node);
  node->parent_ = this;
  // A subtree shares its root's document, so one already in this document
  // needs no walk.
  if (node->document_ != document_) node->AdoptSubtree(document_);
  return node;
}

CXMLAttribute* CXMLNode::AppendAttribute(CXMLAttribute* attribute) {
  if (attribute == nullptr) return nullptr;
  // Names are not compared, so a second attribute of the same name is kept too and FindAttribute
  // goes on returning the earlier one.
  if (attribute->parent_ != nullptr) Release(&attribute->parent_->attributes_, attribute);
  attributes_.emplace_back(attribute);
  attribute->parent_ = this;
  return attribute;
}

CXMLNode* CXMLNode::AddChild(const char* name, const char* value) {
  // A new node is neither null nor an ancestor, so AppendChild cannot refuse it.
  return AppendChild(new CXMLNode(name, value));
}

CXMLAttribute* CXMLNode::AddAttribute(const char* name, const char* value) {
  return AppendAttribute(new CXMLAttribute(name, value));
}

int32_t CXMLNode::RemoveChild(CXMLNode* node) {
  // Looks at direct children only; a deeper descendant gives 0 and stays.
  return Destroy(&children_, node);
}

int32_t CXMLNode::RemoveAttribute(CXMLAttribute* attribute) {
  return Destroy(&attributes_, attribute);
}

void CXMLNode::Clear() {
  // Subtrees are taken apart level by level, so destroying a deep tree does
  // not recurse once per level.
  std::vector<std::unique_ptr<CXMLNode>> doomed = std::move(children_);
  children_.clear();
  while (!doomed.empty()) {
    std::unique_ptr<CXMLNode> node = std::move(doomed.back());
    doomed.pop_back();
    // The children move to the work list before node goes out of scope, so its destructor finds
    // nothing left to descend into.
    for (std::unique_ptr<CXMLNode>& child : node->children_) doomed.push_back(std::move(child));
    node->children_.clear();
  }
  attributes_.clear();
}

std::unique_ptr<CXMLNode> CXMLNode::CloneShallow(CXMLNode* document) const {
  // The copy is a plain CXMLNode even when the source is of a derived class, and it has no parent
  // yet.
  auto copy = std::make_unique<CXMLNode>();
  copy->name_ = name_;
  copy->value_ = value_;
  copy->type_ = type_;
  copy->document_ = document;
  for (const std::unique_ptr<CXMLAttribute>& attribute : attributes_) {
    auto attribute_copy = std::make_unique<CXMLAttribute>();
    attribute_copy->name_ = attribute->name_;
    attribute_copy->value_ = attribute->value_;
    // Attributes point back to their node, so each copy must name the new owner, not the source's.
    attribute_copy->parent_ = copy.get();
    copy->attributes_.push_back(std::move(attribute_copy));
  }
  return copy;
}

std::unique_ptr<CXMLNode> CXMLNode::CloneFor(CXMLNode* document, bool deep) const {
  std::unique_ptr<CXMLNode> copy = CloneShallow(document);
  if (!deep) return copy;
  // Copied level by level, so a deep tree does not recurse once per level.
  std::vector<std::pair<const CXMLNode*, CXMLNode*>> pending = {{this, copy.get()}};
  while (!pending.empty()) {
    const auto [source, target] = pending.back();
    pending.pop_back();
    for (const std::unique_ptr<CXMLNode>& child : source->children_) {
      std::unique_ptr<CXMLNode> child_copy = child->CloneShallow(document);
      child_copy->parent_ = target;
      // The raw pointer is taken before the move below empties child_copy; the node itself stays
      // at its address, so the entry remains valid.
      pending.emplace_back(child.get(), child_copy.get());
      target->children_.push_back(std::move(child_copy));
    }
  }
  return copy;
}

void CXMLNode::TakeContents(CXMLNode* copy, bool with_children) {
  // Clear is virtual, so a derived class also resets its own state here. Existing children go even
  // when none are taken over.
  Clear();
  name_ = std::move(copy->name_);
  value_ = std::move(copy->value_);
  type_ = copy->type_;
  attributes_ = std::move(copy->attributes_);
  // The moved attributes still point to the temporary copy, which is about to be destroyed.
  for (const std::unique_ptr<CXMLAttribute>& attribute : attributes_) attribute->parent_ = this;
  if (!with_children) return;
  children_ = std::move(copy->children_);
  for (const std::unique_ptr<CXMLNode>& child : children_) child->parent_ = this;
}

void CXMLNode::CopyFrom(const CXMLNode& source) {
  // The clone must be complete before TakeContents clears this node, because that may destroy
  // source. Since the copy is shallow, this node ends up without children.
  std::unique_ptr<CXMLNode> copy = source.CloneFor(document_, false);
  TakeContents(copy.get(), false);
}

void CXMLNode::DeepCopyFrom(const CXMLNode& source) {
  if (&source == this) return;  // already equal; pointers into the tree stay valid
  std::unique_ptr<CXMLNode> copy = source.CloneFor(document_, true);
  TakeContents(copy.get(), true);
}

CXMLNode* CXMLNode::AppendCopy(const CXMLNode& source) {
  // Finished before the list grows, so when source is this node the copy does not contain itself.
  std::unique_ptr<CXMLNode> copy = source.CloneFor(document_, true);
  copy->parent_ = this;
  children_.push_back(std::move(copy));
  return children_.back().get();
}

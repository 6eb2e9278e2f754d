/*
 * Links graph nodes in both directions and takes them apart again. Allocation and construction
 * work as a pair through the heap registry: the constructor's claim decides whether Release later
 * deletes the node.
 */
#include "parsing/core/relation.h"

#include "parsing/core/list_util.h"
#include "parsing/core/registry.h"

namespace SPL {

void* BaseRelation::operator new(std::size_t size) { return HeapRegistryAllocate(size); }

// Also reached when a constructor fails before any node claimed the
// allocation: the pending record goes with the memory.
void BaseRelation::operator delete(void* address) { HeapRegistryFree(address); }

BaseRelation::BaseRelation() : heapOwned_(HeapRegistryClaim(this) ? 1 : 0) {}

BaseRelation::~BaseRelation() {
  for (BaseRelation* parent : parents_) {
    parent->RemoveChild(this);
  }
  for (BaseRelation* child : children_) {
    child->RemoveParent(this);
  }
}

void BaseRelation::Release() {
  while (!children_.empty()) {
    BaseRelation* child = children_.back();
    // Unlinked before its release, so the loop advances whatever the child does. A child that has
    // other parents is released as well and removes itself from their lists.
    children_.pop_back();
    child->Release();
  }
  for (BaseRelation* parent : parents_) {
    parent->RemoveChild(this);
  }
  // Emptied before the deletion, so the destructor does not call RemoveChild on the parents a
  // second time.
  parents_.clear();
  if (heapOwned_) {
    delete this;
  }
}

void BaseRelation::RemoveChild(BaseRelation* child) { EraseFirst(children_, child); }

BaseRelation* BaseRelation::AddChild(BaseRelation* child) {
  if (Contains(children_, child)) {
    return child;
  }
  children_.push_back(child);
  return child->AddParent(this);
}

BaseRelation* BaseRelation::AddParent(BaseRelation* parent) {
  AppendOnce(parents_, parent);
  return parent;
}

void BaseRelation::RemoveParent(BaseRelation* parent) { EraseFirst(parents_, parent); }

}  // namespace SPL

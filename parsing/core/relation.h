// Node of the stream graph: a container node feeds the elementary-stream
// nodes it demultiplexes (its children). A node created with the graph's own
// allocation function owns itself and is deleted by its release; a node that
// is a member of another object or lives on the stack only detaches.
#pragma once

#include <cstddef>
#include <list>

namespace SPL {

class BaseRelation {
 public:
  static void* operator new(std::size_t size);
  static void operator delete(void* address);

  BaseRelation();
  // Detaches the node from its remaining relatives (without releasing them),
  // so no neighbour is left pointing at a destroyed node.
  virtual ~BaseRelation();
  BaseRelation(const BaseRelation&) = delete;
  BaseRelation& operator=(const BaseRelation&) = delete;

  // Releases the children (last added first), detaches this node from its
  // parents and, when heap-owned, deletes it: nothing may touch the node
  // afterwards.
  virtual void Release();
  virtual void RemoveChild(BaseRelation* child);
  // Links child below this node; a node stands at most once in each list.
  virtual BaseRelation* AddChild(BaseRelation* child);
  virtual BaseRelation* AddParent(BaseRelation* parent);

  bool IsHeapOwned() const { return heapOwned_ != 0; }
  const std::list<BaseRelation*>& GetChildren() const { return children_; }
  const std::list<BaseRelation*>& GetParents() const { return parents_; }

 private:
  void RemoveParent(BaseRelation* parent);

  std::list<BaseRelation*> children_;
  std::list<BaseRelation*> parents_;
  unsigned char heapOwned_ = 0;
};

}  // namespace SPL

// Stream graph links, release order and self-deletion of heap-created nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/core/codec_stream.h"
#include "parsing/core/registry.h"
#include "parsing/core/relation.h"
#include "parsing/elementary/aac/aac_parser.h"
#include "parsing/elementary/mpeg_audio/aes_parser.h"
#include "parsing/elementary/mpeg_video/ves_parser.h"

namespace {

// Log of destroyed nodes, in order of destruction. The Graph fixture points it at its own vector
// for the length of a test; while it is null, a Node dies without leaving a record.
std::vector<std::string>* g_deleted = nullptr;

class Node : public SPL::BaseRelation {
 public:
  explicit Node(std::string name) : name_(std::move(name)) {}
  ~Node() override {
    if (g_deleted) g_deleted->push_back(name_);
  }

 private:
  std::string name_;
};

// A node whose graph base does not start its object.
struct Padding {
  virtual ~Padding() = default;
  char bytes[40] = {};
};
// Padding has to stay the first base: it takes the start of the object, so the graph base lies at
// a higher address than the one operator new returned. Ownership and deletion must work from that
// shifted address too.
class ShiftedStream : public Padding, public SPL::CodecStream<int> {
 public:
  bool OnEvent(SPL::BaseEvent*, SPL::DataClaim*) override { return true; }
};

// A heap node that embeds another node, as a processor embeds its stream.
class Container : public SPL::BaseRelation {
 public:
  Node member{"member"};
};

// Throws once the graph base is already built, so the heap allocation has begun but no finished
// node ever comes out of it.
class ThrowingNode : public SPL::BaseRelation {
 public:
  ThrowingNode() { throw 7; }
};

class Graph : public ::testing::Test {
 protected:
  void SetUp() override { g_deleted = &deleted; }
  // The log pointer is cleared before the vector it points to goes away. The pending count is
  // checked here so that each test of the fixture, even one whose constructor threw, must leave no
  // heap record open.
  void TearDown() override {
    g_deleted = nullptr;
    EXPECT_EQ(SPL::HeapRegistryPendingCount(), 0u);
  }
  std::vector<std::string> deleted;
};

TEST_F(Graph, HeapNodesOwnThemselvesAndOthersDoNot) {
  Node stack("stack");
  EXPECT_FALSE(stack.IsHeapOwned());
  Node* heap = new Node("heap");
  EXPECT_TRUE(heap->IsHeapOwned());
  auto* shifted = new ShiftedStream;
  EXPECT_NE(static_cast<void*>(static_cast<SPL::BaseRelation*>(shifted)),
            static_cast<void*>(shifted));
  EXPECT_TRUE(shifted->IsHeapOwned());
  auto* container = new Container;
  EXPECT_TRUE(container->IsHeapOwned());
  // The member lies inside a heap block but was not allocated by itself, so deleting it separately
  // would be wrong; only the container owns itself.
  EXPECT_FALSE(container->member.IsHeapOwned());
  EXPECT_EQ(SPL::HeapRegistryPendingCount(), 0u);

  stack.AddChild(heap);
  stack.AddChild(shifted);
  stack.AddChild(container);
  stack.Release();
  EXPECT_TRUE(stack.GetChildren().empty());
  // The container was added last and goes first, which logs its member, then the shifted stream,
  // which logs nothing because it is no Node, then heap. The stack node is released but not
  // destroyed, so its name is absent.
  EXPECT_EQ(deleted, (std::vector<std::string>{"member", "heap"}));
}

TEST_F(Graph, ReleaseDeletesLastAddedChildFirstAndDetachesEverything) {
  Node* root = new Node("root");
  Node* children[3] = {new Node("a"), new Node("b"), new Node("c")};
  for (Node* child : children) {
    root->AddChild(child);
    EXPECT_EQ(child->GetParents().front(), root);
  }
  Node survivor("survivor");
  Node* grandchild = new Node("grandchild");
  survivor.AddChild(grandchild);
  root->AddChild(&survivor);
  Node other_parent("other");
  // Node a now has two parents. Releasing root deletes it all the same, so the link from the
  // second parent has to be removed as well.
  other_parent.AddChild(children[0]);

  root->Release();
  // The survivor is the last child, so its branch goes first: its heap grandchild is deleted while
  // the survivor itself, on the stack, is only detached. Then come c, b and a, and root last.
  EXPECT_EQ(deleted, (std::vector<std::string>{"grandchild", "c", "b", "a", "root"}));
  // The stack child survived, with no dangling parent or child left.
  EXPECT_TRUE(survivor.GetParents().empty());
  EXPECT_TRUE(survivor.GetChildren().empty());
  EXPECT_TRUE(other_parent.GetChildren().empty());
}

TEST_F(Graph, AddChildTwiceChangesNothing) {
  Node parent("p"), child("c");
  parent.AddChild(&child);
  parent.AddChild(&child);
  EXPECT_EQ(parent.GetChildren().size(), 1u);
  EXPECT_EQ(child.GetParents().size(), 1u);
}

TEST_F(Graph, DestroyingALinkedNodeDetachesItFromItsRelatives) {
  Node parent("p"), grandchild("g");
  {
    // The inner scope destroys the middle node while its parent and its child are both alive, so
    // each side can be checked for a leftover pointer.
    Node child("c");
    parent.AddChild(&child);
    child.AddChild(&grandchild);
  }
  EXPECT_TRUE(parent.GetChildren().empty());
  EXPECT_TRUE(grandchild.GetParents().empty());
}

TEST_F(Graph, FailedConstructionLeavesNoRecord) {
  // The rest of this test is in TearDown, which expects a pending count of zero after the throw.
  EXPECT_THROW(new ThrowingNode, int);
}

}  // namespace

// Every stream class of the library owns itself when created on the heap
// and not when embedded.
namespace {

template <typename Stream>
class StreamOwnership : public ::testing::Test {};
using StreamClasses = ::testing::Types<SPL_VES::VESStream, SPL_AES::AESStream, SPL_AAC::AACStream>;
TYPED_TEST_SUITE(StreamOwnership, StreamClasses);

TYPED_TEST(StreamOwnership, HeapStreamsDeleteThemselvesEmbeddedOnesSurvive) {
  SPL::StreamKey key;
  key.Set(1, 0xC0, 0, 0, 0);
  auto* heap = new TypeParam(key, new SPL::BaseStreamDetector);
  EXPECT_TRUE(heap->IsHeapOwned());
  EXPECT_EQ(SPL::HeapRegistryPendingCount(), 0u);
  TypeParam embedded;
  EXPECT_FALSE(embedded.IsHeapOwned());
  embedded.AddChild(heap);
  embedded.Release();  // deletes the heap child (and its descriptor)
  EXPECT_TRUE(embedded.GetChildren().empty());
  EXPECT_EQ(SPL::HeapRegistryPendingCount(), 0u);
}

}  // namespace

// Graphs created and released on many threads at once leave the registry
// empty and each node owning exactly what it should.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "parsing/core/registry.h"
#include "parsing/core/relation.h"

namespace {

// Counts live nodes across all threads while each builds small graphs mixing heap nodes with one
// on the stack, then releases the root. Once the threads are joined, the count and the registry's
// pending entries must both be zero.
std::atomic<int> g_live{0};

class CountedNode : public SPL::BaseRelation {
 public:
  CountedNode() { ++g_live; }
  ~CountedNode() override { --g_live; }
};

TEST(RegistryThreads, EightThreadsBuildAndReleaseGraphs) {
  std::atomic<int> wrong_ownership{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 300; ++round) {
        auto* root = new CountedNode;
        CountedNode embedded;
        if (!root->IsHeapOwned() || embedded.IsHeapOwned()) ++wrong_ownership;
        for (int i = 0; i < 5; ++i) {
          auto* child = new CountedNode;
          if (!child->IsHeapOwned()) ++wrong_ownership;
          root->AddChild(child);
          child->AddChild(new CountedNode);
        }
        root->AddChild(&embedded);
        // Must free the root and its ten heap descendants but leave embedded alone, whose
        // destructor runs at the end of the round; deleting it here would destroy it twice.
        root->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong_ownership.load(), 0);
  EXPECT_EQ(g_live.load(), 0);
  EXPECT_EQ(SPL::HeapRegistryPendingCount(), 0u);
}

}  // namespace

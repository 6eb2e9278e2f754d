/*
 * Calls the identifier generators from four threads at once and checks that no result occurs
 * twice. Each thread fills its own vector, and the main thread merges them into one set after
 * joining, so the generators are the only state the threads share.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mxf/klv/identifiers.h"
#include "mxf/klv/unique_ids.h"

namespace {

TEST(UniqueIdsThreads, ConcurrentIdentifiersNeverRepeat) {
  constexpr int kThreads = 4;
  // Four threads make 160000 identifiers in all, so the shared sequence passes the end of a block
  // at least twice.
  constexpr int kPerThread = 40000;  // crosses a 65536-identifier block
  std::vector<std::vector<MXF_UUID>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      made[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(mxf_new_uuid());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const auto& list : made) {
    for (const MXF_UUID& uuid : list) {
      // The explicit length keeps zero bytes in the comparison. A false second means the
      // identifier was already there.
      EXPECT_TRUE(seen.emplace(reinterpret_cast<const char*>(uuid.Data()), 16).second);
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(UniqueIdsThreads, ConcurrentUmidsNeverRepeat) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<UMID>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Odd threads use one generator and even threads the other, so each runs on two threads
        // and their results must also differ from one another.
        made[t].push_back(t % 2 ? mxf_make_umid(5, 13, 2) : mxf_make_umid_from_uuid(nullptr, 0));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const auto& list : made) {
    for (const UMID& umid : list) seen.emplace(reinterpret_cast<const char*>(umid.Data()), 32);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace

/*
 * Builds 400 edit units on each of two threads at once, then checks that no two packages carry the
 * same pair of UMID number bytes. The set drops repeats, so its final size tells whether all 800
 * were distinct.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "mxf/file/edit_unit.h"

namespace {

// Two multiplexers on two threads share the package UMID counters.
TEST(EditUnitThreads, ConcurrentContentPackagesGetDistinctUmids) {
  constexpr int kThreads = 2;
  constexpr int kPerThread = 400;  // within one cycle of the UMID counters
  std::vector<std::vector<std::unique_ptr<CEditUnit>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own list and the outer vector never grows, so no lock is
    // needed; the lists are read after the joins.
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(std::make_unique<CEditUnit>(nullptr));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::pair<uint8_t, uint8_t>> umid_numbers;
  for (const auto& list : made) {
    for (const auto& unit : list) {
      CSystemMetadataPack* system = unit->GetSystemItem();
      const uint8_t* umid = system->GetPackageMetadata()->GetUMID().Data();
      umid_numbers.emplace(umid[32], umid[33]);
    }
  }
  EXPECT_EQ(umid_numbers.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace

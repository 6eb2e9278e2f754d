// Eight workers fetching from one converter at once, each into its own
// macroblock buffer, get what one thread gets.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "dv/core/placement.h"
#include "dv/input/input_converters.h"

namespace {

TEST(InputFetchThreads, ConcurrentFetchesMatchOneThread) {
  constexpr int kWorkers = 8;
  // The type picks both the converter's stream type and its placement table, so the two must stay
  // the same value.
  for (uint32_t type : {0u, 4u}) {
    std::vector<uint8_t> picture(720 * 576 * 4);
    std::mt19937 random(type + 1);
    for (uint8_t& b : picture) b = static_cast<uint8_t>(random());
    DVInputConverter* conv = dv_create_input_converter_bgra_over_black(0, type);
    ASSERT_NE(conv, nullptr);
    ASSERT_EQ(conv->configure(conv, picture.data(), 720 * 4, 720, 576), 0u);

    const DVMacroblockPosition* placement = kDVMacroblockPlacement[type];
    const uint32_t count = dv_placement_set_size(type);
    std::vector<DVMacroblock> alone(count), together(count);
    // The reference is finished before any worker starts, so these fetches never overlap with the
    // concurrent ones.
    for (uint32_t i = 0; i < count; ++i) {
      conv->fetch_macroblock(conv, placement[i].x, placement[i].y, &alone[i]);
    }
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        DVMacroblock mb;  // each worker's own buffer
        // Worker 3 takes 3, 11, 19 and so on. Each index belongs to exactly one worker, so the
        // writes to together need no lock.
        for (uint32_t i = w; i < count; i += kWorkers) {
          conv->fetch_macroblock(conv, placement[i].x, placement[i].y, &mb);
          together[i] = mb;
        }
      });
    }
    for (std::thread& t : workers) t.join();
    conv->destroy(conv);
    for (uint32_t i = 0; i < count; ++i) {
      // Compares the first kDVMacroblockBytesSD bytes of the block data only; other parts of the
      // structure may differ without failing the test.
      ASSERT_EQ(std::memcmp(alone[i].block, together[i].block, kDVMacroblockBytesSD), 0) << i;
    }
  }
}

}  // namespace

// The macroblock placement tables follow the DV shuffle: their first entries
// are the known ones, and each set covers every pixel of its coded picture
// exactly once. The DIF block offsets skip header, subcode, VAUX and audio
// blocks.
#include <gtest/gtest.h>

#include <vector>

#include "dv/core/coder.h"
#include "dv/core/placement.h"

namespace {

// Expected values for one stream type. The second list stays empty for types with a single
// placement set, and an empty list checks nothing.
struct PlacementCase {
  uint32_t type;
  uint32_t valid_entries;  // per set
  std::vector<DVMacroblockPosition> first_five;
  std::vector<DVMacroblockPosition> second_set_first_five;
};

// The extent of a macroblock at (x, y) in a stream type's coded picture.
std::pair<uint32_t, uint32_t> macroblock_size(uint32_t type, uint32_t x, uint32_t y) {
  switch (type) {
    case 0: return {16, 16};
    case 2:
    case 3: return x == 704 ? std::pair{16u, 16u} : std::pair{32u, 8u};
    case 4:
    case 5: return {16, 8};
    default: return y == 1072 ? std::pair{32u, 8u} : std::pair{16u, 16u};
  }
}

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// Walks each placement set of a type, compares its first entries, then paints each macroblock into
// a per-pixel counter, so that gaps and overlaps both show up.
TEST_P(Placement, FirstEntriesCountsAndExactCoverage) {
  const PlacementCase& c = GetParam();
  const DVStreamGeometry* geometry = dv_stream_geometry(c.type);
  ASSERT_NE(geometry, nullptr);
  const DVMacroblockPosition* table = kDVMacroblockPlacement[c.type];
  ASSERT_NE(table, nullptr);

  for (uint32_t set = 0; set < geometry->placement_sets; ++set) {
    // Sets lie back to back in one table, so set 1 of type 21 starts at entry 2700.
    const DVMacroblockPosition* entries = table + set * geometry->macroblocks;
    const auto& expected = set == 0 ? c.first_five : c.second_set_first_five;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(entries[i].x, expected[i].x) << "set " << set << " entry " << i;
      EXPECT_EQ(entries[i].y, expected[i].y) << "set " << set << " entry " << i;
    }

    std::vector<uint8_t> covered(size_t{geometry->coded_width} * geometry->coded_height, 0);
    uint32_t valid = 0;
    for (uint32_t n = 0; n < geometry->macroblocks; ++n) {
      const auto [x, y] = entries[n];
      // Entries without picture have no position to paint. Five consecutive entries form a
      // segment: for n = 1352 the check looks at entry 1350.
      if (x == kDVNoPicture) {
        // A segment carries picture or not as a whole.
        EXPECT_EQ(entries[n - n % 5].x, kDVNoPicture) << n;
        continue;
      }
      ++valid;
      const auto [w, h] = macroblock_size(c.type, x, y);
      // These must stop the test, because a macroblock beyond the picture would write outside the
      // counter array.
      ASSERT_LE(x + w, geometry->coded_width) << n;
      ASSERT_LE(y + h, geometry->coded_height) << n;
      for (uint32_t row = y; row < y + h; ++row) {
        for (uint32_t col = x; col < x + w; ++col) ++covered[size_t{row} * geometry->coded_width + col];
      }
    }
    EXPECT_EQ(valid, c.valid_entries) << "set " << set;
    size_t wrong = 0;
    // Counts pixels left at 0 as well as those hit twice or more, and reports one total per set
    // instead of a failure per pixel.
    for (uint8_t count : covered) wrong += count != 1;
    EXPECT_EQ(wrong, 0u) << "pixels not covered exactly once in set " << set;
  }
}

// The entry counts are picture area over macroblock area: 720 x 576 / 256 = 1620 for type 0, and
// 720 x 480 / 128 = 2700 for type 5.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, Placement,
    ::testing::Values(
        PlacementCase{0, 1620, {{288, 96}, {144, 288}, {432, 384}, {0, 0}, {576, 192}}, {}},
        PlacementCase{2, 1620, {{288, 96}, {128, 312}, {416, 408}, {0, 0}, {576, 192}}, {}},
        PlacementCase{3, 1350, {{288, 96}, {128, 312}, {416, 408}, {0, 0}, {576, 192}}, {}},
        PlacementCase{4, 3240, {{288, 96}, {144, 288}, {432, 384}, {0, 0}, {576, 192}}, {}},
        PlacementCase{5, 2700, {{288, 96}, {144, 288}, {432, 384}, {0, 0}, {576, 192}}, {}},
        PlacementCase{20, 2700, {{384, 144}, {192, 432}, {576, 576}, {0, 0}, {768, 288}},
                      {{384, 0}, {192, 288}, {576, 432}, {0, 576}, {768, 144}}},
        PlacementCase{21, 2700, {{384, 144}, {192, 432}, {576, 576}, {0, 0}, {768, 288}},
                      {{384, 0}, {192, 288}, {576, 432}, {0, 576}, {768, 144}}},
        PlacementCase{36, 6075, {{576, 208}, {288, 592}, {864, 784}, {0, 16}, {1152, 400}}, {}},
        PlacementCase{37, 5400, {{576, 256}, {288, 640}, {864, 832}, {0, 64}, {1152, 448}}, {}}),
    [](const auto& info) { return "type" + std::to_string(info.param.type); });

TEST(Placement, SegmentsWithoutPictureAreWholeSequences) {
  auto empty_sequences = [](uint32_t type) {
    const DVStreamGeometry* g = dv_stream_geometry(type);
    std::vector<uint32_t> found;
    for (uint32_t s = 0; s < g->sequences; ++s) {
      // A sequence holds 135 macroblocks, and its first entry stands for the rest. For type 36, 48
      // x 135 = 6480 entries less 3 x 135 without picture leaves the 6075 expected above.
      if (kDVMacroblockPlacement[type][s * 135].x == kDVNoPicture) found.push_back(s);
    }
    return found;
  };
  EXPECT_EQ(empty_sequences(20), (std::vector<uint32_t>{10, 11, 22, 23}));
  EXPECT_EQ(empty_sequences(36), (std::vector<uint32_t>{23, 35, 47}));
  EXPECT_TRUE(empty_sequences(21).empty());
  EXPECT_TRUE(empty_sequences(37).empty());
}

TEST(Placement, InvalidTypesHaveNoTable) {
  // Includes 1, the low byte detection gives for an unknown HD STYPE, and direct neighbours of
  // valid types.
  for (uint32_t type : {1u, 6u, 19u, 22u, 35u})
    EXPECT_EQ(kDVMacroblockPlacement[type], nullptr) << type;
}

TEST(VideoBlockOffsets, SkipNonVideoBlocks) {
  // Video blocks 7-21, 23-37, ... of a 150-block sequence; one block earlier
  // without the header block.
  EXPECT_EQ(kDVVideoBlockOffsets150[0], 7u * 80 + 3);
  // Offsets point at the payload: 80 bytes per block plus 3 for the block ID. Entries 14 and 15
  // are two blocks apart because audio block 22 lies between them.
  EXPECT_EQ(kDVVideoBlockOffsets150[14], 21u * 80 + 3);
  EXPECT_EQ(kDVVideoBlockOffsets150[15], 23u * 80 + 3);
  EXPECT_EQ(kDVVideoBlockOffsets150[134], 149u * 80 + 3);
  EXPECT_EQ(kDVVideoBlockOffsets150[135], 12000u + 7 * 80 + 3);
  EXPECT_EQ(kDVVideoBlockOffsets149[0], 6u * 80 + 3);
  // Entry 150 is video block 15 of the second sequence, and that sequence starts at 149 x 80 =
  // 11920.
  EXPECT_EQ(kDVVideoBlockOffsets149[135 + 15], 11920u + 22 * 80 + 3);
  // The table reaches the last block of 48 sequences, the 576000-byte frame of type 36.
  EXPECT_EQ(kDVVideoBlockOffsets150.back(), 47u * 12000 + 149 * 80 + 3);
}

TEST(CoderSetMode, TakesValidTypesOnly) {
  CDVCoder coder;
  EXPECT_FALSE(coder.valid());
  EXPECT_TRUE(coder.SetMode(0x4000 | 37));  // only the low byte counts
  EXPECT_EQ(coder.system(), 37u);
  EXPECT_EQ(coder.sequences(), 40u);
  EXPECT_EQ(coder.macroblocks(), 5400u);
  // The coder hands out the shared table itself, not a copy.
  EXPECT_EQ(coder.placement(), kDVMacroblockPlacement[37]);
  EXPECT_FALSE(coder.SetMode(1));
  // 0x101 has low byte 1 and is refused just as 1 is. A refused call keeps the previous mode, so
  // callers must look at the result.
  EXPECT_FALSE(coder.SetMode(0x101));
  EXPECT_EQ(coder.sequences(), 40u);  // unchanged
  EXPECT_TRUE(coder.SetMode(3));
  EXPECT_EQ(coder.system(), 1u);
  EXPECT_EQ(coder.macroblocks(), 1350u);
}

}  // namespace

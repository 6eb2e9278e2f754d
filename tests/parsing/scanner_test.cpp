// The start-code scanner: hits, retained tail, skips and steps.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/core/parser.h"

namespace {

// 00 00 01 start codes, as the MPEG video scanner.
class StartCodeScanner : public SPL::BaseParserSimple {
 public:
  StartCodeScanner(uint32_t step = 1, uint32_t lookAhead = 10) : BaseParserSimple(step, lookAhead) {}
  bool IsHeaderStart(const uint8_t* p) const override { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
};

// Accepts any position, so its hits show exactly which offsets the scanner tests.
class EveryByteScanner : public SPL::BaseParserSimple {
 public:
  EveryByteScanner(uint32_t step, uint32_t lookAhead) : BaseParserSimple(step, lookAhead) {}
  bool IsHeaderStart(const uint8_t*) const override { return true; }
};

TEST(Scanner, ThreeBytesAreNeverScanned) {
  const uint8_t block[3] = {0, 0, 1};
  // With no look-ahead and a test that always succeeds, only the block's length can prevent a hit
  // here.
  EveryByteScanner scanner(0, 0);
  scanner.SetData(block, 3);
  EXPECT_EQ(scanner.FindNextHeader(), nullptr);
  EXPECT_EQ(scanner.GetPosition(), 0u);
  EXPECT_EQ(scanner.GetBytesFromHeader(), 3u);
}

TEST(Scanner, BlockOfLookAheadPlusOneIsTestedAtOffsetZeroOnly) {
  // With 11 bytes and a look-ahead of 10, offset 0 is the only one with more than 10 bytes from it
  // to the end. The scan then stops at 1 and leaves 10 bytes as the tail.
  std::vector<uint8_t> block(11, 0xFF);
  EveryByteScanner scanner(1, 10);
  scanner.SetData(block.data(), 11);
  EXPECT_EQ(scanner.FindNextHeader(), block.data());
  EXPECT_EQ(scanner.FindNextHeader(), nullptr);
  EXPECT_EQ(scanner.GetPosition(), 1u);
}

TEST(Scanner, StepZeroStillAdvances) {
  std::vector<uint8_t> block(8, 0xFF);
  EveryByteScanner scanner(0, 0);
  scanner.SetData(block.data(), 8);
  std::vector<long> hits;
  while (const uint8_t* hit = scanner.FindNextHeader()) hits.push_back(hit - block.data());
  // The last hit, at 4, still has 4 bytes from it to the end; offset 5 would have 3, which is too
  // few to scan.
  EXPECT_EQ(hits, (std::vector<long>{0, 1, 2, 3, 4}));
}

TEST(Scanner, StartCodeSplitAcrossBlocksIsFoundInTheRetainedTail) {
  std::vector<uint8_t> first(20, 0xFF);
  first[18] = 0;
  first[19] = 0;
  StartCodeScanner scanner;
  scanner.SetData(first.data(), 20);
  EXPECT_EQ(scanner.FindNextHeader(), nullptr);
  // Bytes 10 to 19 are the tail that the caller must put in front of the next block. The two zeros
  // at 18 and 19 move to 8 and 9 there, and the 1 that follows completes the start code at offset
  // 8.
  EXPECT_EQ(scanner.GetPosition(), 10u);
  std::vector<uint8_t> joined(first.begin() + 10, first.end());
  joined.insert(joined.end(), {1, 0xB3, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  scanner.SetData(joined.data(), static_cast<uint32_t>(joined.size()));
  EXPECT_EQ(scanner.FindNextHeader(), joined.data() + 8);
}

TEST(Scanner, SkipCountsFromTheHitAndStopsAtTheEnd) {
  std::vector<uint8_t> block(40, 0xFF);
  block[5] = 0;
  block[6] = 0;
  block[7] = 1;
  StartCodeScanner scanner(4, 10);
  scanner.SetData(block.data(), 40);
  ASSERT_EQ(scanner.FindNextHeader(), block.data() + 5);
  // The hit is at 5 and the step is 4, so scanning would go on at 9, while the bytes from the
  // header still count from the hit: 40 - 5 = 35.
  EXPECT_EQ(scanner.GetPosition(), 9u);
  EXPECT_EQ(scanner.GetBytesFromHeader(), 35u);
  scanner.Skip(20);
  // 5 + 20, not 9 + 20: the step already taken after the hit does not add to the skip.
  EXPECT_EQ(scanner.GetPosition(), 25u);
  // A skip to just before the end lands there: the last bytes of the unit
  // are not left to be scanned again.
  scanner.Skip(34);
  EXPECT_EQ(scanner.GetPosition(), 39u);
  scanner.Skip(1000);
  EXPECT_EQ(scanner.GetPosition(), 40u);
  EXPECT_EQ(scanner.FindNextHeader(), nullptr);
  EXPECT_EQ(scanner.Advance(5), 0u);
}

TEST(Scanner, AdvanceMovesOnAndReportsWhatWasLeft) {
  std::vector<uint8_t> block(12, 0xFF);
  StartCodeScanner scanner;
  scanner.SetData(block.data(), 12);
  // The result is the count before the move: 12 are left, 5 are passed, 7 remain. The next call
  // asks for 50, reports those 7 and stops at the end.
  EXPECT_EQ(scanner.Advance(5), 12u);
  EXPECT_EQ(scanner.GetBytesLeft(), 7u);
  EXPECT_EQ(scanner.Advance(50), 7u);
  EXPECT_EQ(scanner.GetBytesLeft(), 0u);
}

}  // namespace

/*
 * Checks the low-level helpers that item writing rests on: BER lengths of a fixed width, rounding
 * up to an alignment, and byte comparison. The encoder is tried both on a plain buffer and through
 * a stream, and a refused value must leave either one untouched.
 */
#include "mxf/klv/klv_coding.h"

#include <gtest/gtest.h>

#include <vector>

#include "mxf/klv/base_stream.h"
#include "mxf/klv/mxf_errors.h"

namespace {

TEST(KLVCoding, BerLongForm) {
  struct Case {
    uint64_t value;
    uint32_t size;
    std::vector<uint8_t> bytes;
  };
  // The first byte is 0x80 plus the number of length bytes that follow, and the value fills those
  // bytes big-endian with leading zeros. Size 4 gives 0x83 and three bytes; size 1 leaves no value
  // bytes, so it can hold just zero.
  const std::vector<Case> cases = {
      {0x1234, 4, {0x83, 0x00, 0x12, 0x34}},
      {0x1234, 8, {0x87, 0, 0, 0, 0, 0, 0x12, 0x34}},
      {0xFFFFFF, 4, {0x83, 0xFF, 0xFF, 0xFF}},
      {0, 1, {0x80}},
      {0x0102030405060708, 9, {0x88, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    uint8_t out[9] = {};
    ASSERT_EQ(mxf_ber_encode(out, c.value, c.size), 0) << c.value;
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.size), c.bytes) << c.value;
  }
}

TEST(KLVCoding, BerRefusesWhatDoesNotFit) {
  uint8_t out[9] = {0xEE};
  // Four bytes in total leave three for the value, whose limit is 0xFFFFFF, one less than this.
  EXPECT_EQ(mxf_ber_encode(out, 0x1000000, 4), kMXFWriteError);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(mxf_ber_encode(out, 1, 1), kMXFWriteError);
  EXPECT_EQ(mxf_ber_encode(out, 1, 0), kMXFBadArgument);
  EXPECT_EQ(mxf_ber_encode(out, 1, 10), kMXFBadArgument);

  CBaseStream stream;
  ASSERT_EQ(stream.Allocate(8), 0);
  EXPECT_EQ(mxf_write_ber(&stream, 0x1000000, 4), kMXFWriteError);
  EXPECT_EQ(stream.GetBytesWritten(), 0u);
}

TEST(KLVCoding, RoundUp) {
  EXPECT_EQ(mxf_round_up(140, 512), 512u);
  EXPECT_EQ(mxf_round_up(512, 512), 512u);
  EXPECT_EQ(mxf_round_up(513, 512), 1024u);
  // Alignments 0 and 1 both mean no rounding, so zero must not reach a division.
  EXPECT_EQ(mxf_round_up(7, 0), 7u);
  EXPECT_EQ(mxf_round_up(7, 1), 7u);
  EXPECT_EQ(mxf_round_up(0x100000001ull, 512), 0x100000200ull);  // past 4 GiB
}

TEST(KLVCoding, FillableRoundingLeavesNoUnfillableGap) {
  struct Case {
    uint64_t used;
    uint32_t alignment;
    uint64_t total;
  };
  // A gap must be zero or at least the smallest fill item. 492 leaves 20 bytes and fits, 493
  // leaves 19 and moves on to 1024. With 10 and 8, the gaps at 16 and 24 are 6 and 14, so the
  // result is 32.
  const std::vector<Case> cases = {
      {140, 512, 512}, {492, 512, 512}, {493, 512, 1024}, {511, 512, 1024}, {512, 512, 512},
      {0, 512, 0},     {7, 1, 7},       {7, 0, 7},        {10, 8, 32},  // a small alignment may need several
                                                                        // steps
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mxf_round_up_fillable(c.used, c.alignment, kMXFFillItemMinimum), c.total)
        << c.used << " / " << c.alignment;
  }
}

TEST(KLVCoding, BytesEqual) {
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {1, 2, 4};
  EXPECT_EQ(mxf_bytes_equal(a, b, 2), 1);
  EXPECT_EQ(mxf_bytes_equal(a, b, 3), 0);
  EXPECT_EQ(mxf_bytes_equal(a, b, 0), 1);
}

}  // namespace

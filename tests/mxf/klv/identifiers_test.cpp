/*
 * Checks the fixed-size value types that carry identifiers, text and identifier lists into the
 * written file. Identifiers and strings are filled in memory and read back byte by byte, while a
 * batch is sent through a stream sized by its own ByteSize. Out-of-range, null, empty and
 * oversized inputs are covered along with the normal ones.
 */
#include "mxf/klv/identifiers.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "mxf/klv/base_stream.h"

namespace {

// Trivial copying lets these values be copied as plain bytes.
static_assert(std::is_trivially_copyable_v<Identifier<16u>>);
static_assert(std::is_trivially_copyable_v<UMID>);
static_assert(!std::is_polymorphic_v<UTFString>);

TEST(Identifier, AssignAndSetByte) {
  Identifier<16u> id;
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(id.Data()[i], 0);
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  id.Assign(bytes);
  id.SetByte(16, 0xFF);  // out of range: ignored
  EXPECT_EQ(id.Data()[15], 16);
  id.SetByte(15, 0xAA);
  EXPECT_EQ(id.Data()[15], 0xAA);
  // Null clears the identifier to zeros instead of keeping the old bytes.
  id.Assign(nullptr);
  EXPECT_EQ(id, Identifier<16u>());
  EXPECT_EQ(id.Size(), 16u);
  EXPECT_EQ(Identifier<9u>().Size(), 9u);
}

TEST(UTFString, SetAsciiWritesBigEndianUtf16) {
  UTFString text;
  text.SetAscii("P2", 16);
  EXPECT_EQ(text.Size(), 16u);
  const std::vector<uint8_t> expected = {0x00, 0x50, 0x00, 0x32, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(text.Data(), text.Data() + 8), expected);

  UTFString long_text;
  long_text.SetAscii("ABCDEFGHIJKLMNOPQRST", 32);
  EXPECT_EQ(long_text.Data()[31], 'P');  // the 16th character ends the 32 bytes

  UTFString capped;
  capped.SetAscii("x", 64);
  // The requested 64 bytes are cut to the 32-byte capacity.
  EXPECT_EQ(capped.Size(), 32u);

  UTFString kept = text;
  // An empty string changes the size but leaves the earlier characters in place.
  kept.SetAscii("", 8);
  EXPECT_EQ(kept.Data()[1], 0x50);
  EXPECT_EQ(kept.Size(), 8u);
}

TEST(MXFBatch, WritesCountItemSizeAndItems) {
  MXFBatch batch;
  const uint8_t a[16] = {0xA1};
  const uint8_t b[16] = {0xB1};
  batch.items.emplace_back();
  batch.items.back().Assign(a);
  batch.items.emplace_back();
  batch.items.back().Assign(b);
  CBaseStream stream;
  // 4 bytes of count, 4 of item size and 2 x 16 of items make 40, so the items start at offsets 8
  // and 24.
  ASSERT_EQ(stream.Allocate(batch.ByteSize()), 0);
  ASSERT_EQ(batch.Write(&stream), 0);
  const uint8_t* out = stream.GetBuffer();
  EXPECT_EQ(stream.GetBytesWritten(), 40u);
  EXPECT_EQ(out[3], 2);
  EXPECT_EQ(out[7], 16);
  EXPECT_EQ(out[8], 0xA1);
  EXPECT_EQ(out[24], 0xB1);
}

}  // namespace

// Bit reader (with emulation-prevention removal), Exp-Golomb codes and the
// bit writer.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "parsing/core/bitstream_reader.h"
#include "parsing/core/bitstream_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs bit fields most significant first, as the reader should read them.
class BitPacker {
 public:
  // Goes from the highest requested bit down and adds a zero byte whenever used_ reaches a
  // multiple of 8, so the last byte is zero-padded. A count of 0 adds nothing, which PutUE relies
  // on for the value 0.
  void Put(uint64_t value, uint32_t count) {
    for (int bit = static_cast<int>(count) - 1; bit >= 0; --bit) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> bit) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  // Writes value + 1 in binary after one zero fewer than it has digits: 6 becomes 7, or 111, and
  // is sent as 00111.
  void PutUE(uint32_t value) {
    // The sum is made in 64 bits so that the largest 32-bit value does not wrap to 0, for which
    // __builtin_clzll is undefined.
    const uint64_t code = uint64_t{value} + 1;
    const uint32_t bits = 64 - __builtin_clzll(code);
    Put(0, bits - 1);
    Put(code, bits);
  }
  Bytes bytes_;
  uint64_t used_ = 0;
};

// H.264 7.4.1: an 03 goes in after two zero bytes when the next byte is 0-3,
// and after a payload that ends in two zero bytes.
Bytes Escape(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      // The run starts again after an inserted 03, and the byte itself is counted next. Four zero
      // bytes thus become 00 00 03 00 00 03, the last 03 coming from the check after the loop.
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  if (zeros >= 2) out.push_back(3);
  return out;
}

TEST(BitReader, SmallBlocksReadExactlyTheirBitsAndNoMore) {
  // For size 0 the vector's data() may be null, so SetData must take that with a length of 0.
  for (uint32_t size = 0; size <= 7; ++size) {
    // Exact-size heap blocks let the address sanitizer catch any read past.
    Bytes block;
    for (uint32_t i = 0; i < size; ++i) block.push_back(static_cast<uint8_t>(0xA1 + i));
    SPL::BitstreamReader reader;
    reader.SetData(block.data(), size);
    for (uint32_t i = 0; i < size; ++i) EXPECT_EQ(reader.ReadBits(8), 0xA1 + i) << size;
    EXPECT_FALSE(reader.IsOverrun());
    // Reading up to the last bit is not an overrun; the flag comes with the first bit beyond it,
    // and a new SetData clears it.
    EXPECT_EQ(reader.GetBitsLeft(), 0);
    EXPECT_EQ(reader.ReadBits(1), 0u);
    EXPECT_TRUE(reader.IsOverrun());
    reader.SetData(block.data(), size);
    EXPECT_FALSE(reader.IsOverrun());
  }
}

TEST(BitReader, OverrunDeliversTheRealBitsThenZeros) {
  const Bytes block = {0xB5};
  SPL::BitstreamReader reader;
  reader.SetData(block.data(), 1);
  // Eight real bits and one zero: 0xB5 shifted left by one is 0x16A. The bits left then go
  // negative, and later reads give 0.
  EXPECT_EQ(reader.ReadBits(9), 0xB5u << 1);
  EXPECT_TRUE(reader.IsOverrun());
  EXPECT_EQ(reader.GetBitsLeft(), -1);
  EXPECT_EQ(reader.ReadBitsChecked(3), 0u);
  EXPECT_EQ(reader.ReadBit(), 0u);
  EXPECT_EQ(reader.ReadUE(), 0u);
}

TEST(BitReader, WideReadsCrossWordBoundaries) {
  const Bytes block = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
  SPL::BitstreamReader reader;
  reader.SetData(block.data(), 9);
  EXPECT_EQ(reader.ReadBits(4), 0x1u);
  // Starting four bits into the data, these 32 bits touch five bytes.
  EXPECT_EQ(reader.ReadBits(32), 0x23456789u);
  // 4 + 32 + 12 = 48 bits, so the reader stands at byte 6, and the empty read below must not move
  // it.
  reader.SkipBits(12);
  EXPECT_EQ(reader.GetBytePosition(), 6u);
  EXPECT_EQ(reader.ReadBits(0), 0u);
  EXPECT_EQ(reader.ReadBits(24), 0xDEF011u);
  EXPECT_FALSE(reader.IsOverrun());
}

TEST(BitReader, EscapesAreRemovedAfterTheFirstFourBytes) {
  // The 03 among the first four bytes stays. The later 00 00 03 02 7F loses its 03, so 64 bits
  // remain out of nine bytes.
  const Bytes block = {0, 0, 3, 1, 0, 0, 3, 2, 0x7F};
  SPL::BitstreamReader reader(true);
  reader.SetData(block.data(), 9);
  EXPECT_EQ(reader.ReadBits(32), 0x00000301u);
  EXPECT_EQ(reader.ReadBits(32), 0x0000027Fu);
  EXPECT_FALSE(reader.IsOverrun());
  // The removed byte is counted: the data really ends here.
  EXPECT_EQ(reader.GetBitsLeft(), 0);
  reader.ReadBits(1);
  EXPECT_TRUE(reader.IsOverrun());
  // The position counts source bytes, including the one removed.
  EXPECT_EQ(reader.GetBytePosition(), 9u);

  const Bytes across = {0, 0, 1, 0x65, 0x80, 0, 0, 3, 1};  // 00 | 00 03 over a word edge
  reader.SetData(across.data(), 9);
  reader.SkipBits(32);
  EXPECT_EQ(reader.ReadBits(32), 0x80000001u);
  SPL::BitstreamReader plain;
  plain.SetData(across.data(), 9);
  plain.SkipBits(32);
  EXPECT_EQ(plain.ReadBits(32), 0x80000003u);
}

TEST(BitReader, EscapedRandomPayloadReadsBackUnchanged) {
  // A fixed seed gives the same payloads on each run, so a failing round can be repeated.
  std::mt19937 random(1234);
  for (int round = 0; round < 300; ++round) {
    // Zero-heavy payloads make escapes frequent.
    const size_t length = random() % 200;
    Bytes rbsp(length);
    for (auto& byte : rbsp) byte = (random() % 3 == 0) ? static_cast<uint8_t>(random() % 4) : 0;
    // The reader leaves the first four bytes unescaped; this start code and type byte fill them
    // and are skipped before comparing.
    Bytes nal = {0, 0, 1, 0x67};
    const Bytes escaped = Escape(rbsp);
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    SPL::BitstreamReader reader(true);
    reader.SetData(nal.data(), static_cast<uint32_t>(nal.size()));
    reader.SkipBits(32);
    size_t bit = 0;
    while (bit < length * 8) {
      // Widths run from 1 to 32 bits and are clipped at the end, so reads fall at all kinds of
      // offsets to the removed bytes.
      const uint32_t width = std::min<uint32_t>(1 + random() % 32, length * 8 - bit);
      uint32_t expected = 0;
      for (uint32_t i = 0; i < width; ++i, ++bit) {
        expected = (expected << 1) | ((rbsp[bit / 8] >> (7 - bit % 8)) & 1);
      }
      ASSERT_EQ(reader.ReadBits(width), expected) << "round " << round << " bit " << bit;
    }
    EXPECT_FALSE(reader.IsOverrun());
    // The bit after the payload must overrun even when Escape closed the data with an extra 03,
    // which is not payload.
    reader.ReadBits(1);
    EXPECT_TRUE(reader.IsOverrun()) << "round " << round;
  }
}

TEST(ExpGolomb, SpecifiedCodes) {
  struct Case {
    // The signed value comes from the unsigned code: odd codes are positive, (3 + 1) / 2 = 2, and
    // even ones negative, 6 giving -3.
    Bytes bits;
    uint32_t ue;
    int32_t se;
  };
  // 1 -> 0; 010 -> 1; 011 -> 2; 00111 -> 6; 00100 -> 3 (se 2).
  const Case cases[] = {{{0x80}, 0, 0},
                        {{0x40}, 1, 1},
                        {{0x60}, 2, -1},
                        {{0x38}, 6, -3},
                        {{0x20}, 3, 2}};
  for (const Case& c : cases) {
    SPL::BitstreamReader reader;
    reader.SetData(c.bits.data(), 1);
    EXPECT_EQ(reader.ReadUE(), c.ue);
    reader.SetData(c.bits.data(), 1);
    EXPECT_EQ(reader.ReadSE(), c.se);
  }
}

TEST(ExpGolomb, TableOfValuesUpToThirtyOneLeadingZeros) {
  std::vector<uint32_t> values;
  for (uint32_t v = 0; v < 2000; ++v) values.push_back(v);
  // The values below 2000 need at most ten leading zeros. From 11 on, the smallest and the largest
  // value of each code length are added; for 31 zeros these are 2147483647 and 4294967294. The
  // largest is computed in 64 bits, since 2 to the power of 32 does not fit in 32.
  for (uint32_t zeros = 11; zeros <= 31; ++zeros) {
    values.push_back((uint32_t{1} << zeros) - 1);
    values.push_back(static_cast<uint32_t>((uint64_t{1} << zeros) * 2 - 2));
  }
  BitPacker packer;
  for (uint32_t v : values) packer.PutUE(v);
  SPL::BitstreamReader reader;
  reader.SetData(packer.bytes_.data(), static_cast<uint32_t>(packer.bytes_.size()));
  // The codes lie back to back, so one wrong length would shift all later values; the assertion
  // stops at the first.
  for (uint32_t v : values) ASSERT_EQ(reader.ReadUE(), v);
  EXPECT_FALSE(reader.IsOverrun());
}

TEST(ExpGolomb, ThirtyTwoLeadingZerosOrTheEndOfDataSetOverrun) {
  BitPacker packer;
  // With 32 leading zeros the value no longer fits in 32 bits, so the reader must give 0 and set
  // the overrun flag although data is left.
  packer.Put(0, 32);
  packer.Put(0xFFFFFFFF, 32);
  SPL::BitstreamReader reader;
  reader.SetData(packer.bytes_.data(), 8);
  EXPECT_EQ(reader.ReadUE(), 0u);
  EXPECT_TRUE(reader.IsOverrun());
  reader.SetData(packer.bytes_.data(), 3);  // only zeros
  EXPECT_EQ(reader.ReadSE(), 0);
  EXPECT_TRUE(reader.IsOverrun());
}

TEST(UnescapingBitReader, RemovesEscapesFromTheThirdByteOn) {
  // Unlike the reader above, this one drops an 03 already at the third byte. In the second group
  // the first 03 is removed and the second is data.
  const Bytes block = {0, 0, 3, 0x81, 0, 0, 3, 3};
  SPL::UnescapingBitReader reader;
  reader.SetData(block.data(), 8);
  EXPECT_EQ(reader.ReadBits(24), 0x000081u);
  EXPECT_EQ(reader.ReadBits(24), 0x000003u);
  EXPECT_FALSE(reader.IsOverrun());
  // 0x81 starts with a 1 bit, the code for 0. Seven bits are left, so reading eight overruns.
  reader.SetData(block.data() + 3, 1);
  EXPECT_EQ(reader.ReadUE(), 0u);
  reader.ReadBits(8);
  EXPECT_TRUE(reader.IsOverrun());
}

TEST(BitWriter, BitsBytesAndBackPatching) {
  uint8_t buffer[4] = {0xFF, 0x00, 0xFF, 0xFF};
  SPL::BitstreamWriter writer(buffer, 4);
  writer.WriteBits(0, 6);
  // The value 101 is split: 10 ends byte 0, giving 0x02, and the last 1 tops byte 1, giving 0x80.
  // The old 0xFF in byte 0 shows that bits are replaced, not merged.
  writer.WriteBits(0x5, 3);  // bits 1 and 0 of byte 0, then bit 7 of byte 1
  EXPECT_EQ(buffer[0], 0x02);
  EXPECT_EQ(buffer[1], 0x80);
  EXPECT_EQ(writer.GetPosition(), 1u);

  uint8_t descriptor[8] = {};
  writer.SetBuffer(descriptor, 8);
  writer.WriteByte(0x03);
  // Remembers where the length byte belongs, because its value is known only after the body is
  // written. Here it becomes 6 - 1 - 1 = 4.
  const uint32_t at = writer.GetPosition();
  writer.SkipBytes(1);
  writer.WriteWord(0x1234);
  writer.WriteBytes(reinterpret_cast<const uint8_t*>("ab"), 2);
  const uint32_t end = writer.GetPosition();
  writer.SetPosition(at);
  writer.WriteByte(static_cast<uint8_t>(end - at - 1));
  // Without moving back to the end, later writes would overwrite the body.
  writer.SetPosition(end);
  EXPECT_EQ(Bytes(descriptor, descriptor + 6), (Bytes{0x03, 4, 0x12, 0x34, 'a', 'b'}));
  EXPECT_EQ(writer.WriteBytes(reinterpret_cast<const uint8_t*>("xyz"), 3), -1);
  EXPECT_TRUE(writer.HasOverflowed());
  // The refused three bytes used no space, so a word still fits in the last two even with the
  // overflow flag set. After it the buffer is full, and a single bit fails.
  EXPECT_EQ(writer.WriteWord(1), 0);
  EXPECT_EQ(writer.WriteBits(1, 1), -1);
  EXPECT_EQ(descriptor[7], 1);
}

}  // namespace

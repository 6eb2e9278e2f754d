/*
 * Exercises the byte stream that the KLV code writes to and reads from. Writes go to an allocated
 * buffer, while reads come from attached memory, a FILE or an IByteSource, and both work on bytes
 * or single bits in big-endian order. A stream needs Allocate or one of the Attach calls before
 * use. The tests pin down when the cursor moves, what a failed call leaves unchanged, and who owns
 * the buffer after it is handed over.
 */
#include "mxf/klv/base_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "mxf/klv/mxf_errors.h"

namespace {

// Copies the bytes up to the write position, so unused room in the buffer does not enter the
// comparison.
std::vector<uint8_t> Written(CBaseStream& stream) {
  return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetBytesWritten());
}

struct WriteCase {
  const char* name;
  // Returns the status of the write, which the loop expects to be 0.
  std::function<int32_t(CBaseStream&)> write;
  std::vector<uint8_t> bytes;
};

TEST(BaseStream, FixedWidthWritesAreBigEndian) {
  // WriteU24 drops the top byte of its argument. Fixed-point writes keep the whole part and
  // truncate toward zero: 1.5 gives 01 00, -1.5 gives FF 00 (-1.0) and 300.75 gives 01 2C 00 00. A
  // value far out of range is written as zero.
  const std::vector<WriteCase> cases = {
      {"u8", [](CBaseStream& s) { return s.WriteU8(0xAB); }, {0xAB}},
      {"u16", [](CBaseStream& s) { return s.WriteU16(0x1234); }, {0x12, 0x34}},
      {"u24", [](CBaseStream& s) { return s.WriteU24(0xFF123456); }, {0x12, 0x34, 0x56}},
      {"u32", [](CBaseStream& s) { return s.WriteU32(0x12345678); }, {0x12, 0x34, 0x56, 0x78}},
      {"u64", [](CBaseStream& s) { return s.WriteU64(0x0102030405060708); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"fixed8.8", [](CBaseStream& s) { return s.WriteFixed8_8(1.5f); }, {0x01, 0x00}},
      {"fixed8.8 negative", [](CBaseStream& s) { return s.WriteFixed8_8(-1.5f); }, {0xFF, 0x00}},
      {"fixed8.8 huge", [](CBaseStream& s) { return s.WriteFixed8_8(1e30f); }, {0x00, 0x00}},
      {"fixed16.16", [](CBaseStream& s) { return s.WriteFixed16_16(300.75f); }, {0x01, 0x2C, 0, 0}},
      {"null bytes", [](CBaseStream& s) { return s.WriteBytes(nullptr, 4); }, {0, 0, 0, 0}},
      {"bits",
       [](CBaseStream& s) {
         // Bits fill a byte from the top: 101 followed by 00001 is 10100001, or 0xA1. A failure of
         // the first write is passed on instead of being hidden by the second.
         const int32_t first = s.WriteBits(3, 5);
         return first < 0 ? first : s.WriteBits(5, 1);
       },
       {0xA1}},
      {"bits aligned",
       [](CBaseStream& s) {
         // Aligning pads 101 with zeros to 10100000, or 0xA0.
         const int32_t first = s.WriteBits(3, 5);
         return first < 0 ? first : s.AlignWrite();
       },
       {0xA0}},
  };
  for (const WriteCase& c : cases) {
    CBaseStream stream;
    ASSERT_EQ(stream.Allocate(16), 0);
    // If the old bits of 0xEE stayed in place, the aligned case would end as 0xAE.
    std::memset(stream.GetBuffer(), 0xEE, 16);  // bit writes must not depend on old contents
    EXPECT_EQ(c.write(stream), 0) << c.name;
    EXPECT_EQ(Written(stream), c.bytes) << c.name;
  }
}

TEST(BaseStream, NullBytesAndAlignCountBits) {
  CBaseStream stream;
  ASSERT_EQ(stream.Allocate(32), 0);
  // A null source stands for zeros: the call succeeds and moves the position by the full count.
  EXPECT_EQ(stream.WriteBytes(nullptr, 16), 0);
  EXPECT_EQ(stream.GetBytesWritten(), 16u);
  EXPECT_EQ(stream.WriteBits(3, 5), 0);
  EXPECT_EQ(stream.AlignWrite(), 0);
  EXPECT_EQ(stream.GetBytesWritten(), 17u);
  // Already on a byte boundary, so a second alignment adds nothing.
  EXPECT_EQ(stream.AlignWrite(), 0);
  EXPECT_EQ(stream.GetBytesWritten(), 17u);
}

TEST(BaseStream, WritesNeedABufferAndRoom) {
  CBaseStream empty;
  EXPECT_EQ(empty.WriteU8(1), kMXFWriteError);
  EXPECT_EQ(empty.WriteBit(1), kMXFWriteError);
  EXPECT_EQ(empty.WriteBytes(nullptr, 1), kMXFWriteError);

  CBaseStream stream;
  ASSERT_EQ(stream.Allocate(3), 0);
  EXPECT_EQ(stream.WriteU16(0x0102), 0);
  EXPECT_EQ(stream.WriteU16(0x0304), kMXFWriteError);  // one byte left
  EXPECT_EQ(stream.GetBytesWritten(), 2u);
  // The refused WriteU16 did not use up the last byte, so eight bits still fit. After them even a
  // single bit has no room.
  EXPECT_EQ(stream.WriteBits(8, 0xFF), 0);
  EXPECT_EQ(stream.WriteBit(1), kMXFWriteError);
  EXPECT_EQ(stream.WriteU64(0), kMXFWriteError);
  EXPECT_EQ(Written(stream), (std::vector<uint8_t>{1, 2, 0xFF}));
}

TEST(BaseStream, ReadsAreBigEndianAndBounded) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x80};
  CBaseStream stream;
  ASSERT_EQ(stream.AttachMemory(bytes, sizeof(bytes)), 0);
  uint64_t u64 = 0;
  EXPECT_EQ(stream.ReadU64(&u64), 0);
  EXPECT_EQ(u64, 0x0102030405060708u);
  float fixed = 0;
  EXPECT_EQ(stream.ReadFixed8_8(&fixed), 0);
  // Bytes 01 80 are 384, and 384 / 256 = 1.5; reading keeps the fraction.
  EXPECT_FLOAT_EQ(fixed, 1.5f);
  // GetSize gives what is left to read, not the length that was attached.
  EXPECT_EQ(stream.GetSize(), 0u);
  uint8_t u8 = 0;
  EXPECT_EQ(stream.ReadU8(&u8), kMXFReadError);

  CBaseStream again;
  ASSERT_EQ(again.AttachMemory(bytes, sizeof(bytes)), 0);
  uint32_t u32 = 0;
  ASSERT_EQ(again.ReadU24(&u32), 0);
  EXPECT_EQ(u32, 0x010203u);
  // Offset 0 reads at the cursor, not at the start.
  uint8_t two[2] = {};
  ASSERT_EQ(again.Read(two, 2, 0), 0);
  EXPECT_EQ(two[0], 4);
  EXPECT_EQ(again.GetReadPosition(), 5u);
  // Too much for what is left: nothing moves.
  uint8_t many[16] = {};
  // Five of the ten bytes remain, so six are refused as a whole instead of being read in part.
  EXPECT_EQ(again.Read(many, 6, 0), kMXFReadError);
  EXPECT_EQ(again.GetReadPosition(), 5u);
  EXPECT_EQ(again.GetSize(), 5u);
  // Positional reads move nothing and stay within the buffer.
  ASSERT_EQ(again.Read(two, 2, 8), 0);
  EXPECT_EQ(two[0], 0x01);
  EXPECT_EQ(two[1], 0x80);
  // Byte 9 exists but byte 10 does not, so a two-byte read from there fails.
  EXPECT_EQ(again.Read(two, 2, 9), kMXFReadError);
  // Adding the count to this offset would wrap round to 0 and look in range, so the bounds check
  // must hold without such a sum.
  EXPECT_EQ(again.Read(two, 1, ~uint64_t{0}), kMXFReadError);
  EXPECT_EQ(again.GetReadPosition(), 5u);
}

TEST(BaseStream, BitReads) {
  // In bits: 10100101 00111100.
  const uint8_t bytes[] = {0xA5, 0x3C};
  CBaseStream stream;
  ASSERT_EQ(stream.AttachMemory(bytes, 2), 0);
  uint32_t value = 0;
  ASSERT_EQ(stream.ReadBits(3, &value), 0);
  EXPECT_EQ(value, 5u);
  // The first read took 101. The next seven bits are 00101 from the first byte and 00 from the
  // second, giving 0010100, or 0x14. The last six, 111100, are 0x3C.
  ASSERT_EQ(stream.ReadBits(7, &value), 0);  // crosses into the second byte
  EXPECT_EQ(value, 0x14u);
  ASSERT_EQ(stream.ReadBits(6, &value), 0);
  EXPECT_EQ(value, 0x3Cu);
  uint8_t bit = 0;
  EXPECT_EQ(stream.ReadBit(&bit), kMXFReadError);
  EXPECT_EQ(stream.ReadBits(1, &value), kMXFReadError);

  CBaseStream whole;
  ASSERT_EQ(whole.AttachMemory(bytes, 2), 0);
  ASSERT_EQ(whole.ReadBits(8, &value), 0);
  EXPECT_EQ(value, 0xA5u);
  EXPECT_EQ(whole.GetReadPosition(), 1u);
  // Eight bits are left, one fewer than asked for.
  EXPECT_EQ(whole.ReadBits(9, &value), kMXFReadError);
}

TEST(BaseStream, ResetHandsOverOrFreesTheBuffer) {
  CBaseStream stream;
  ASSERT_EQ(stream.Allocate(4), 0);
  ASSERT_EQ(stream.WriteU32(0xDEADBEEF), 0);
  uint8_t* taken = stream.GetBuffer();
  // With false the stream lets go of the buffer without freeing it. The caller owns it from here
  // and must pass it to ReleaseBlock.
  stream.Reset(false);
  EXPECT_EQ(stream.GetBuffer(), nullptr);
  EXPECT_EQ(taken[0], 0xDE);
  EXPECT_EQ(taken[3], 0xEF);
  ReleaseBlock(taken);

  ASSERT_EQ(stream.Allocate(4), 0);
  ASSERT_EQ(stream.WriteU16(0x0102), 0);
  BlockPtr released = stream.ReleaseBuffer();
  EXPECT_EQ(released[1], 0x02);
  // The stream has no buffer after ReleaseBuffer, so writes fail until Allocate is called again.
  EXPECT_EQ(stream.WriteU8(0), kMXFWriteError);

  ASSERT_EQ(stream.Allocate(4), 0);
  stream.Reset(true);  // the sanitizer build checks the buffer is freed once
  EXPECT_EQ(stream.GetSize(), 0u);
}

TEST(BaseStream, RewindKeepsSizeAndRestartsWriting) {
  CBaseStream stream;
  ASSERT_EQ(stream.Allocate(2), 0);
  ASSERT_EQ(stream.WriteU16(0x1111), 0);
  stream.Rewind();
  EXPECT_EQ(stream.GetBytesWritten(), 0u);
  // The two-byte buffer was full, so this write succeeds only because Rewind put the position back
  // to the start.
  ASSERT_EQ(stream.WriteU16(0x2222), 0);
  EXPECT_EQ(stream.GetBuffer()[0], 0x22);
}

TEST(BaseStream, ReadsFromAFile) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  const uint8_t bytes[] = {0x10, 0x20, 0x30, 0x40, 0x50};
  ASSERT_EQ(fwrite(bytes, 1, sizeof(bytes), file), sizeof(bytes));
  CBaseStream stream;
  EXPECT_EQ(stream.AttachFile(nullptr), kMXFBadArgument);
  // The file position is at the end after fwrite, yet reading must start at the first byte; no
  // rewind is needed from the caller.
  ASSERT_EQ(stream.AttachFile(file), 0);
  EXPECT_EQ(stream.GetSize(), 5u);
  uint16_t u16 = 0;
  ASSERT_EQ(stream.ReadU16(&u16), 0);
  EXPECT_EQ(u16, 0x1020);
  uint8_t two[2] = {};
  // A nonzero offset reads from that place and leaves the cursor at 2, where the bit read below
  // picks up.
  ASSERT_EQ(stream.Read(two, 2, 3), 0);
  EXPECT_EQ(two[0], 0x40);
  EXPECT_EQ(stream.Read(two, 2, 4), kMXFReadError);  // short read
  uint8_t bit = 0;
  ASSERT_EQ(stream.ReadBit(&bit), 0);  // the next byte, 0x30
  EXPECT_EQ(bit, 0);
  uint32_t value = 0;
  // 0x30 is 00110000. After its top bit the other seven, 0110000, still make 0x30, and the byte is
  // then used up.
  ASSERT_EQ(stream.ReadBits(7, &value), 0);
  EXPECT_EQ(value, 0x30u);
  EXPECT_EQ(stream.GetReadPosition(), 3u);
  // Closed after the last read, as the stream reads from this handle; closing also deletes the
  // temporary file.
  fclose(file);
}

// Serves a request in full or refuses it: a range past the end returns 1 and leaves dst and *out
// as they were.
class VectorSource : public IByteSource {
 public:
  explicit VectorSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t GetTotalSize() override { return bytes_.size(); }
  int32_t ReadAt(void* dst, uint32_t count, uint64_t position, uint32_t* out) override {
    if (position + count > bytes_.size()) return 1;
    std::memcpy(dst, bytes_.data() + position, count);
    *out = count;
    return 0;
  }

 private:
  std::vector<uint8_t> bytes_;
};

TEST(BaseStream, ReadsFromASource) {
  // A local object that outlives the stream, which borrows it and must not delete it.
  VectorSource source({0xCA, 0xFE, 0xBA, 0xBE});
  CBaseStream stream;
  ASSERT_EQ(stream.AttachSource(&source), 0);
  uint32_t u32 = 0;
  ASSERT_EQ(stream.ReadU32(&u32), 0);
  EXPECT_EQ(u32, 0xCAFEBABEu);
  uint8_t byte = 0;
  // Offset 0 means the cursor, now at the end, so this fails although byte 0 exists. Offset 2 is
  // positional and still works.
  EXPECT_EQ(stream.Read(&byte, 1, 0), kMXFReadError);
  ASSERT_EQ(stream.Read(&byte, 1, 2), 0);
  EXPECT_EQ(byte, 0xBA);
  EXPECT_EQ(stream.Read(&byte, 1, 4), kMXFReadError);
}

}  // namespace

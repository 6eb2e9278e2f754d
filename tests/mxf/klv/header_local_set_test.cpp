// The local-item writer under the header-metadata sets: measuring equals
// writing, and failures stop the write instead of corrupting it.
#include <gtest/gtest.h>

#include "mxf/klv/base_stream.h"
#include "mxf/klv/local_set.h"
#include "mxf/klv/mxf_errors.h"
#include "mxf/metadata/package_set.h"
#include "mxf/klv/ul_dictionary.h"
#include "tests/mxf/support/local_set_reader.h"

namespace {

using namespace hmtest;
using Bytes = std::vector<uint8_t>;

// Shared by the measuring pass and the writing pass, so both make identical calls and any
// difference in length comes from the writer itself.
void WriteEveryKind(CLocalItems& items, const MXFBatch& batch) {
  items.U8(0x0001, 0xAB);
  items.U16(0x0002, 0x1234);
  items.U32(0x0003, 0x12345678);
  items.U64(0x0004, 0x0102030405060708);
  items.Rational(0x0005, 30000, 1001);
  items.Id(0x0006, UL(mxf_ul_by_name("PictureData")));
  items.Batch(0x0007, batch);
  items.Batch(0x0008, MXFBatch{});
  items.Batch(0x0009, MXFBatch{}, 16);
}

TEST(HeaderLocalSet, MeasuringMatchesWriting) {
  MXFBatch batch;
  batch.items.resize(2);
  batch.items[1].SetByte(15, 7);
  CLocalItems measure;
  WriteEveryKind(measure, batch);
  // Each term is a 2-byte tag, a 2-byte length and the value. The two-item batch takes 4 + 8 + 2 x
  // 16 = 44 bytes, and an empty batch still takes 4 + 8 = 12 for its count and item size.
  EXPECT_EQ(measure.Length(), 5u + 6 + 8 + 12 + 12 + 20 + 44 + 12 + 12);

  CBaseStream stream;
  ASSERT_EQ(stream.Allocate(measure.Length()), 0);
  CLocalItems items(&stream);
  WriteEveryKind(items, batch);
  EXPECT_EQ(items.Result(), 0);
  EXPECT_EQ(items.Length(), measure.Length());
  ASSERT_EQ(stream.GetBytesWritten(), measure.Length());
  const Bytes bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetBytesWritten());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 11), (Bytes{0, 1, 0, 1, 0xAB, 0, 2, 0, 2, 0x12, 0x34}));
  // The rational starts after the four integers, at 5 + 6 + 8 + 12 = 31. Its value is two 32-bit
  // big-endian numbers, 30000 = 0x7530 and 1001 = 0x3E9.
  EXPECT_EQ(Bytes(bytes.begin() + 31, bytes.begin() + 43),
            (Bytes{0, 5, 0, 8, 0, 0, 0x75, 0x30, 0, 0, 0x03, 0xE9}));
  const Bytes tail(bytes.end() - 24, bytes.end());
  // Both empty batches have a count of 0. They differ in the item size, which is 0 by default and
  // 16 when passed as the third argument.
  EXPECT_EQ(tail, (Bytes{0, 8, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 8, 0, 0, 0, 0, 0, 0, 0, 16}));
}

TEST(HeaderLocalSet, ValueTooLongForItsLengthIsRefused) {
  MXFBatch batch;
  batch.items.resize(4095);  // 8 + 16 x 4095 = 65528 bytes: still fits
  CLocalItems measure;
  measure.Batch(0x1001, batch);
  CBaseStream stream;
  // The 20 spare bytes make room for the larger batch below, so its refusal comes from the 16-bit
  // length (8 + 16 x 4096 = 65544) and not from a full stream.
  ASSERT_EQ(stream.Allocate(measure.Length() + 16 + 4), 0);
  CLocalItems fits(&stream);
  fits.Batch(0x1001, batch);
  EXPECT_EQ(fits.Result(), 0);

  batch.items.resize(4096);
  stream.Rewind();
  CLocalItems refused(&stream);
  refused.Batch(0x1001, batch);
  // This small item would fit, but the earlier failure sticks: nothing is written after it and the
  // result stays an error.
  refused.U32(0x4801, 1);
  EXPECT_EQ(refused.Result(), kMXFWriteError);
  EXPECT_EQ(stream.GetBytesWritten(), 0u);
}

TEST(HeaderLocalSet, WriteStopsAtTheFirstStreamFailure) {
  CPackageSet package("FilePackageSet", nullptr);
  const CMXFCodingSettings settings = ProfileSettings(0);
  package.SetCodingSettings(&settings);
  MXFTrackInfo track;
  track.track_id = 1;
  ASSERT_EQ(package.AddTrack(&track), 0);
  package.CalcSize(true);
  // Room for the package's own set and part of its track.
  CBaseStream stream;
  // CalcSize must run after AddTrack so that the total includes the track; the stream is then 50
  // bytes short of it.
  ASSERT_EQ(stream.Allocate(package.GetTotalSize() - 50), 0);
  EXPECT_EQ(package.Write(&stream), kMXFWriteError);
  EXPECT_LE(stream.GetBytesWritten(), package.GetTotalSize() - 50);
}

}  // namespace

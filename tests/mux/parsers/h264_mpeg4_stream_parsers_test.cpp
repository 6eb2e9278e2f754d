// H.264 and MPEG-4 parsers on streams they cannot cut: without parameter
// sets or a layer they fail with an error code instead of buffering without
// bound or handing out the stream as one sample, and an empty tail gives
// nothing. (Cutting real streams is checked against ffprobe in interop.)
#include <gtest/gtest.h>

#include <vector>

#include "mux/engine/muxer_records.h"
#include "mux/engine/sample_buffer.h"
#include "tests/mux/support/parser_feed.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kNoStreamHeaders = -30;

Bytes repeated(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

struct Case {
  const char* name;
  uint32_t codec;
  Bytes unit;
};

class UncuttableStream : public ::testing::TestWithParam<Case> {};

TEST_P(UncuttableStream, FailsInsteadOfBufferingOrEmittingItWhole) {
  CBuffersManager manager;
  CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerVideo, GetParam().codec, 25000), 400000);
  ASSERT_NE(buffer, nullptr);
  // Many tiny units in one chunk: cut in a loop, never one call per unit.
  const Bytes data = repeated(GetParam().unit, 70000);
  int32_t result = manager.AddData(1, data.data(), static_cast<uint32_t>(data.size()), 0, 400000);
  EXPECT_EQ(result, kNoStreamHeaders);
  EXPECT_EQ(buffer->TakeFront(), nullptr);
}

TEST_P(UncuttableStream, FlushFailsAndDeliversNothing) {
  CBuffersManager manager;
  CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerVideo, GetParam().codec, 25000), 400000);
  ASSERT_NE(buffer, nullptr);
  const Bytes data = GetParam().unit;
  ASSERT_EQ(manager.AddData(1, data.data(), static_cast<uint32_t>(data.size()), 0, 400000), kMuxOk);
  EXPECT_EQ(buffer->TakeFront(), nullptr);
  EXPECT_EQ(manager.FlushAll(), kNoStreamHeaders);
  EXPECT_EQ(buffer->TakeFront(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, UncuttableStream,
    ::testing::Values(
        // IDR slices (and an SEI) with no parameter sets before them.
        Case{"h264_slices_without_parameter_sets", kCodecH264, {0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x06, 0x05, 0x01, 0x80}},
        Case{"avc_slices_without_parameter_sets", kCodecAVC, {0, 0, 1, 0x65, 0x88, 0x84, 0x21}},
        // I-VOPs with no video object layer to time them by.
        Case{"mpeg4_vops_without_layer", kCodecMPEG4, {0, 0, 1, 0xB6, 0x10, 0x60, 0x51, 0x82}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoStreamParsers, EmptyTailDeliversNothing) {
  for (uint32_t codec : {kCodecH264, kCodecMPEG4}) {
    CBuffersManager manager;
    CBuffer* buffer = manager.SetUpTrack(test::track_of(kHandlerVideo, codec, 25000), 400000);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(manager.FlushAll(), kMuxOk);
    EXPECT_EQ(buffer->TakeFront(), nullptr);
  }
}

}  // namespace

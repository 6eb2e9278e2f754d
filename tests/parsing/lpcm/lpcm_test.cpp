// The LPCM header of private stream 1 and the LPCM stream.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/elementary/lpcm/lpcm_stream.h"
#include "tests/parsing/support/position_recorder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sub-stream id, then the six header bytes.
Bytes Payload(uint8_t frames, uint8_t quantisation, uint8_t rateCode, uint8_t channelCode) {
  // The fixed 0x9E splits into emphasis 1, mute 0 and frame number 0x1E, and 0x80 is the dynamic
  // range. The sixth byte packs the three codes: quantisation 1, rate 1 and channel code 5 give
  // 0x40 | 0x10 | 5 = 0x55. Two sample bytes follow, making nine in all.
  return {0xA0, frames, 0x01, 0x23, 0x9E,
          static_cast<uint8_t>(quantisation << 6 | rateCode << 4 | channelCode), 0x80, 0x11, 0x22};
}

TEST(LPCMHeader, CodesRatesAndDurations) {
  struct Case {
    Bytes payload;
    uint32_t bits, rate;
    uint8_t channels;
    uint64_t duration;
  };
  // The channel count is the code plus one. A duration is the frame count times 16666, already
  // rounded down, so three frames give 49998 and not 50000.
  const Case cases[] = {
      {Payload(2, 0, 0, 1), 16, 48000, 2, 33332},
      {Payload(1, 1, 1, 5), 20, 96000, 6, 16666},
      {Payload(3, 2, 2, 7), 24, 44100, 8, 49998},
      {Payload(0, 3, 3, 0), 24, 32000, 1, 0},  // quantisation 3 reads as 24 bits
  };
  for (const Case& c : cases) {
    SPL_LPCM::LPCMHdr header;
    // Parse starts behind the sub-stream id, hence the + 1.
    ASSERT_TRUE(header.Parse(c.payload.data() + 1, SPL_LPCM::kLPCMHeaderSize));
    EXPECT_EQ(header.bitsPerSample, c.bits);
    EXPECT_EQ(header.sampleRate, c.rate);
    EXPECT_EQ(header.channels, c.channels);
    EXPECT_EQ(header.duration, c.duration);
    EXPECT_EQ(header.firstAccessUnitPointer, 0x0123);
    EXPECT_EQ(header.emphasis, 1);
    EXPECT_EQ(header.mute, 0);
    EXPECT_EQ(header.frameNumber, 0x1E);
    EXPECT_EQ(header.dynamicRange, 0x80);
    // The missing byte is still in the buffer, so it is the size argument that must make this
    // fail.
    EXPECT_FALSE(header.Parse(c.payload.data() + 1, SPL_LPCM::kLPCMHeaderSize - 1));
  }
}

// LPCM has no sync word, so even zeros count as a possible header at every offset the scan can
// reach.
TEST(LPCMParser, AdvancesOneByteAfterEachHit) {
  const Bytes block(12, 0);
  SPL_LPCM::LPCMParser parser;
  parser.SetData(block.data(), 12);
  std::vector<const uint8_t*> hits;
  while (const uint8_t* hit = parser.FindNextHeader()) hits.push_back(hit);
  // Offsets 0 to 8 qualify: at 8 four of the twelve bytes are left, at 9 just three.
  ASSERT_EQ(hits.size(), 9u);  // a scan needs four bytes left
  for (size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i], block.data() + i);
}

// The last argument of Process marks a payload that starts a packet; without it a complete header
// is refused too.
TEST(LPCMStream, ReportsTheHeaderAtPacketStartsOnly) {
  SPL_LPCM::LPCMStream stream;
  test_parsing::PositionRecorder<SPL_LPCM::LPCMStream> listener;
  stream.AddListener(&listener);
  const Bytes payload = Payload(2, 2, 0, 5);
  EXPECT_TRUE(stream.Process(100, payload.data(), static_cast<uint32_t>(payload.size()), 1));
  EXPECT_FALSE(stream.Process(200, payload.data(), static_cast<uint32_t>(payload.size()), 0));
  EXPECT_FALSE(stream.Process(300, payload.data(), 3, 1));
  // The header must lie inside the payload: id and six bytes.
  EXPECT_FALSE(stream.Process(400, payload.data(), 6, 1));
  EXPECT_TRUE(stream.Process(500, payload.data(), 7, 1));
  // The refused calls at 200, 300 and 400 must not reach the listener.
  EXPECT_EQ(listener.positions, (std::vector<uint64_t>{100, 500}));
  // The current event still belongs to the accepted call at 500, whose seven bytes hold the id and
  // the header and no samples.
  const auto* header = SPL_LPCM::LPCMStream::HeaderOf<SPL_LPCM::LPCMHdr>(stream.GetCurrentEvent());
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->channels, 6);
  EXPECT_EQ(header->bitsPerSample, 24u);
  EXPECT_EQ(&stream.GetStream(), &stream);
  EXPECT_EQ(stream.GetProcessedOffset(), 0u);
  EXPECT_FALSE(stream.OnEvent(nullptr, nullptr));
}

// A container elementary stream that publishes each packet whole as a
// payload that starts a unit, and other data as its continuation.
class WholePacketES : public SPL::CodecStream<int> {
 public:
  using CodecStream::CodecStream;
  bool OnEvent(SPL::BaseEvent*, SPL::DataClaim*) override { return false; }
  // The last argument is ignored: the payload is always published with start flag 0.
  bool OnData(uint64_t position, const uint8_t* data, uint32_t size, SPL::DataClaim*, uint8_t) override {
    payload_.Set(position, data, size, 0);
    return true;
  }
  virtual bool OnPacket(SPL::BaseEvent* packet, SPL::DataClaim*) {
    payload_.Set(packet->GetPosition(), packet->GetData(), packet->GetSize(), 1);
    return true;
  }
  // The reference is to the one member that OnData and OnPacket overwrite, so it shows the latest
  // payload.
  const SPL::BaseEvent& GetPayloadEvent() const { return payload_; }
  virtual void OnEndOfStream() {}

 private:
  SPL::BaseEvent payload_;
};

TEST(LPCMStream, RunsAsTheProcessorOfAContainerStream) {
  SPL::BaseStreamTemplate<SPL_LPCM::LPCMStream, WholePacketES> es(SPL::StreamKey{}, nullptr);
  auto* codec = static_cast<SPL_LPCM::LPCMStream*>(es.GetCodecStream());
  ASSERT_EQ(codec, es.GetProcessor());
  test_parsing::PositionRecorder<SPL_LPCM::LPCMStream> listener;
  codec->AddListener(&listener);
  const Bytes payload = Payload(1, 1, 0, 1);
  SPL::BaseEvent packet;
  // The packet's own flag is 0. The start flag the codec sees is the 1 that OnPacket sets.
  packet.Set(2048, payload.data(), static_cast<uint32_t>(payload.size()), 0);
  SPL::DataClaim claim;
  EXPECT_TRUE(es.OnPacket(&packet, &claim));
  EXPECT_TRUE(es.OnData(4096, payload.data(), static_cast<uint32_t>(payload.size()), &claim, 1));
  // OnData returns true as well, but its payload is a continuation, so 4096 is not reported.
  EXPECT_EQ(listener.positions, (std::vector<uint64_t>{2048}));
  es.Reset();
  es.FreeBuffers();
}

TEST(LPCMStreamDescriptor, DescribesByOneHeaderAndCopies) {
  const Bytes payload = Payload(1, 0, 1, 1);
  SPL_LPCM::LPCMStreamDescriptor descriptor;
  // Detect takes the header without the sub-stream id, and a failed try leaves the descriptor
  // undetected.
  EXPECT_FALSE(descriptor.Detect(payload.data() + 1, 5));
  EXPECT_FALSE(descriptor.IsDetected());
  ASSERT_TRUE(descriptor.Detect(payload.data() + 1, 6));
  EXPECT_TRUE(descriptor.IsDetected());
  // The second object starts undetected, so what it reports below can come from the assignment
  // alone.
  SPL_LPCM::LPCMStreamDescriptor copy(descriptor), assigned;
  assigned = descriptor;
  for (const auto* d : {&copy, &assigned}) {
    EXPECT_TRUE(d->IsDetected());
    EXPECT_EQ(d->GetHeader().sampleRate, 96000u);
    EXPECT_EQ(d->GetHeader().channels, 2);
  }
}

}  // namespace

// PES packets carrying SL packets: the SL header is read with the stream's
// configuration, its composition time kept, and only the SL payload
// published; a packet whose SL header does not parse publishes nothing.
#include <gtest/gtest.h>

#include "parsing/core/ps/pes_listener.h"
#include "parsing/core/ps/ps_pes_stream_sl.h"
#include "tests/parsing/support/ps_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_parsing::PsWriter;

class PayloadCollector : public SPL_PS::PesPayloadListener {
 public:
  void OnStreamAdded(SPL_PS::PSPESStream&) override {}
  void OnPayload(const SPL_PS::PSPESStream&, const SPL_PS::PesPayload& payload) override {
    if (payload.packetStart) starts.push_back(payload.position);
    bytes.insert(bytes.end(), payload.data, payload.data + payload.size);
  }
  std::vector<uint64_t> starts;
  Bytes bytes;
};

struct PesEvent {
  SPL_PS::PSPesPacket header;
  SPL::BaseEventParser<SPL_PS::PSPesPacket> event;
  PesEvent(uint64_t position, const uint8_t* data, uint32_t size) {
    EXPECT_TRUE(header.Parse(data, size, 1));
    event.Set(position, data, size, 0);
    event.SetHeader(&header);
  }
};

// Access-unit start flag, the two time-stamp flags and 32-bit stamps.
SPL_MPEG4::MPEG4DescriptorSLConfig StampConfig() {
  SPL_MPEG4::MPEG4DescriptorSLConfig config;
  config.useAccessUnitStartFlag = 1;
  config.useTimeStampsFlag = 1;
  config.timeStampLength = 32;
  config.valid = 1;
  return config;
}

// An SL header of StampConfig: access-unit start, no DTS, a CTS; 35 bits
// in 5 bytes.
Bytes SLHeaderWithCTS(uint32_t cts) {
  const uint64_t bits = ((uint64_t{1} << 34) | (uint64_t{1} << 32) | cts) << 5;
  Bytes header;
  for (int shift = 32; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(bits >> shift));
  return header;
}

Bytes Counting(size_t size, uint8_t first) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

struct SLStream {
  SLStream() : stream(SPL::StreamKey{}, nullptr), relay(&collector) {
    stream.SetSLConfig(StampConfig());
    stream.AddListener(&relay);
  }
  SPL_PS::PSPESStreamSL stream;
  PayloadCollector collector;
  SPL_PS::PesPayloadRelay relay;
};

// A CTS of 900000 (10 s at 90 kHz) is 100000000 in 100 ns; the payload
// starts behind the SL header, in the packet's first block and in its
// continuation alike.
TEST(PSPESStreamSL, PublishesThePayloadBehindTheSLHeaderWithItsCTS) {
  const Bytes payload = Counting(200, 0x10);
  Bytes sl = SLHeaderWithCTS(900000);
  sl.insert(sl.end(), payload.begin(), payload.end());
  PsWriter writer;
  writer.Pes({0xE0, sl, 9000});
  SLStream s;
  PesEvent first(500, writer.bytes.data(), 60);
  SPL::DataClaim claim;
  ASSERT_TRUE(s.stream.OnPacket(&first.event, &claim));
  EXPECT_EQ(claim.claimed, 60u);
  EXPECT_EQ(s.stream.GetCTS(), 100000000);
  EXPECT_EQ(s.stream.GetSyncLayerHeader().headerLength, 5u);
  ASSERT_TRUE(s.stream.OnData(560, writer.bytes.data() + 60, static_cast<uint32_t>(writer.bytes.size() - 60),
                              &claim, 0));
  EXPECT_EQ(claim.expected, 0u);
  EXPECT_EQ(s.collector.bytes, payload);
  EXPECT_EQ(s.collector.starts, std::vector<uint64_t>{500 + writer.packets[0].payloadPosition + 5});
}

// An SL header without a CTS leaves none; the stream's PES time stamp is
// still the packet's.
TEST(PSPESStreamSL, HeaderWithoutCTSLeavesNone) {
  PsWriter writer;
  writer.Pes({0xE0, {0x00, 0x41, 0x42}, 9000});  // access-unit start, DTS and CTS flags clear
  SLStream s;
  PesEvent event(0, writer.bytes.data(), static_cast<uint32_t>(writer.bytes.size()));
  SPL::DataClaim claim;
  ASSERT_TRUE(s.stream.OnPacket(&event.event, &claim));
  EXPECT_EQ(s.stream.GetCTS(), SPL_PS::PSPESStreamSL::kNoCTS);
  EXPECT_EQ(s.collector.bytes, (Bytes{0x41, 0x42}));
  EXPECT_EQ(s.stream.GetPacketPTS(), 9000u);
}

// An SL header longer than the packet, or one that does not lie in the
// packet's first block: the packet is claimed whole and nothing of it is
// published, its continuation included; the next packet is published.
TEST(PSPESStreamSL, PacketWhoseSLHeaderDoesNotParsePublishesNothing) {
  struct Case {
    const char* name;
    Bytes sl;          // the bad packet's payload
    uint32_t inFirst;  // bytes of it in its first block
  };
  const Bytes good = Counting(50, 0x80);
  Bytes goodSl = SLHeaderWithCTS(1800);
  goodSl.insert(goodSl.end(), good.begin(), good.end());
  const Case cases[] = {{"header past the packet", {0xA0, 0x00}, 2},
                        {"header past the first block", SLHeaderWithCTS(90000), 2},
                        {"no payload in the first block", goodSl, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PsWriter writer;
    writer.Pes({0xE0, c.sl, 9000});
    writer.Pes({0xE0, goodSl, 9000});
    SLStream s;
    const uint32_t headerEnd = static_cast<uint32_t>(writer.packets[0].payloadPosition);
    const uint32_t split = headerEnd + c.inFirst;
    PesEvent bad(0, writer.bytes.data(), split);
    SPL::DataClaim claim;
    s.stream.OnPacket(&bad.event, &claim);
    EXPECT_EQ(s.stream.GetPayloadEvent().GetSize(), 0u);
    const uint32_t second = static_cast<uint32_t>(writer.packets[1].position);
    if (split < second) {
      EXPECT_EQ(claim.claimed, split);
      EXPECT_TRUE(s.stream.OnData(split, writer.bytes.data() + split, second - split, &claim, 0));
      EXPECT_EQ(claim.claimed, second - split);
    }
    EXPECT_EQ(claim.expected, 0u);
    EXPECT_TRUE(s.collector.bytes.empty());
    PesEvent next(second, writer.bytes.data() + second, static_cast<uint32_t>(writer.bytes.size() - second));
    ASSERT_TRUE(s.stream.OnPacket(&next.event, &claim));
    EXPECT_EQ(s.stream.GetCTS(), 200000);
    EXPECT_EQ(s.collector.bytes, good);
  }
}

// The started flag is set again by a unit start and by a reset.
TEST(PSPESStreamSL, UnitStartAndResetSetTheStartedFlag) {
  PsWriter writer;
  writer.Pes({0xE0, Bytes(40, 0), 9000});
  SLStream s;
  EXPECT_TRUE(s.stream.IsStarted());
  s.stream.ClearStarted();
  SPL::DataClaim claim;
  s.stream.OnData(0, writer.bytes.data(), 10, &claim, 0);
  EXPECT_FALSE(s.stream.IsStarted());
  s.stream.OnData(10, writer.bytes.data() + 10, 10, &claim, 1);
  EXPECT_TRUE(s.stream.IsStarted());
  s.stream.ClearStarted();
  s.stream.Reset();
  EXPECT_TRUE(s.stream.IsStarted());
}

}  // namespace

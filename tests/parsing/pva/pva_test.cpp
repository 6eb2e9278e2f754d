// PVA headers, probe and demultiplexer over hand-made packets.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/core/pva/pva_stream.h"
#include "tests/parsing/support/demux_recorder.h"
#include "tests/parsing/support/pva_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the fixed 8 bytes of a packet header, with the length in big-endian order. Nothing ties
// that length to the bytes a case really appends, so a header may announce 1000 bytes and stand
// alone.
Bytes Header(uint8_t streamId, uint8_t flags, uint16_t length) {
  return {'A', 'V', streamId, 0, 0x55, flags, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

TEST(PVAHdr, LengthsWithAndWithoutPts) {
  struct Case {
    Bytes bytes;
    bool parses;
    uint32_t headerLength, payloadLength, packetLength;
    uint64_t pts;
  };
  // The length field counts the 4 time-stamp bytes: 1000 gives 996 of payload behind a 12-byte
  // header, while the packet stays 8 + 1000 = 1008. The bytes 00 0D BB A0 are 900000.
  Bytes withPts = Header(1, 0x10, 1000);
  withPts.insert(withPts.end(), {0, 0x0D, 0xBB, 0xA0});
  // On stream 2 the same flag adds no time stamp, so the header stays at 8 bytes and the four
  // extra bytes count as payload.
  Bytes audioFlag = Header(2, 0x10, 1000);
  audioFlag.insert(audioFlag.end(), {0, 0x0D, 0xBB, 0xA0});
  // A length of 3 cannot hold the 4-byte time stamp that the flag announces, so the header is
  // refused although the bytes are there.
  Bytes shortPts = Header(1, 0x10, 3);
  shortPts.insert(shortPts.end(), {1, 2, 3, 4});
  const Case cases[] = {
      {withPts, true, 12, 996, 1008, 900000},
      {Header(1, 0, 1000), true, 8, 1000, 1008, 0},
      {audioFlag, true, 8, 1000, 1008, 0},
      {shortPts, false, 0, 0, 0, 0},
      {Header(1, 0x10, 1000), false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SPL_PVA::PVAHdr header;
    ASSERT_EQ(header.Parse(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.parses);
    // The zeros in the refused rows are never compared.
    if (!c.parses) continue;
    EXPECT_EQ(header.headerLength, c.headerLength);
    EXPECT_EQ(header.payloadLength, c.payloadLength);
    EXPECT_EQ(header.packetLength, c.packetLength);
    EXPECT_EQ(header.pts, c.pts);
  }
  // 900000 ticks at 90 kHz are 10 s, or 100000000 units of 100 ns.
  EXPECT_EQ(SPL_PVA::PtsToTime(900000), 100000000);
}

TEST(PVAStreamDescriptor, PacketsBackToBack) {
  // Each packet takes 8 + 100 = 108 bytes, the unit of the offsets below.
  Bytes six;
  for (int i = 0; i < 6; ++i) {
    test_parsing::AppendPvaPacket(&six, {1, false, 0, Bytes(100, 0x11)}, static_cast<uint8_t>(i));
  }
  const Bytes tail(1000, 0x22);
  Bytes stream = six;
  stream.insert(stream.end(), tail.begin(), tail.end());
  SPL_PVA::PVAStreamDescriptor descriptor;
  EXPECT_TRUE(descriptor.Detect(stream.data(), static_cast<uint32_t>(stream.size())));
  EXPECT_TRUE(descriptor.IsDetected());
  // Two packets suffice when the data ends within two packet lengths.
  Bytes two(six.begin(), six.begin() + 2 * 108);
  // These 100 bytes are no header, but they are fewer than the 108 of one more packet.
  two.insert(two.end(), 100, 0x33);
  SPL_PVA::PVAStreamDescriptor shortData;
  EXPECT_TRUE(shortData.Detect(two.data(), static_cast<uint32_t>(two.size())));
  // A byte between the second and third packet.
  Bytes gap(six.begin(), six.begin() + 2 * 108);
  gap.push_back(0);
  gap.insert(gap.end(), six.begin() + 2 * 108, six.end());
  // With the tail, far more than two packet lengths follow the gap, so the allowance for short
  // data cannot accept this stream.
  gap.insert(gap.end(), tail.begin(), tail.end());
  SPL_PVA::PVAStreamDescriptor refused;
  EXPECT_FALSE(refused.Detect(gap.data(), static_cast<uint32_t>(gap.size())));
}

TEST(PVAStream, EveryStreamIdGetsADetector) {
  SPL_PVA::PVAStream pva;
  SPL::StreamKey key;
  key.Set(0, 7, 0, 0, 0);
  auto* detector = pva.CreateDetector(key);
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(detector->GetRequestedType(), SPL::ST_Unknown);
  detector->Release();
}

// Audio payloads shorter than their PES header, and PES headers cut by
// the block, lose no sound byte and give no header byte as payload.
TEST(PVADemuxer, ShortAudioPayloadsAndCutPesHeaders) {
  // The first three bytes of a frame header, cut before the fourth.
  const Bytes shortPayload = {0xFF, 0xFD, 0x44};
  Bytes audio;
  for (int frame = 0; frame < 20; ++frame) {
    // Filling each frame with its own number makes a lost, repeated or swapped piece show up in
    // the comparison.
    Bytes bytes(576, static_cast<uint8_t>(frame));
    bytes[0] = 0xFF;
    bytes[1] = 0xFD;
    bytes[2] = 0x44;
    bytes[3] = 0xC4;
    audio.insert(audio.end(), bytes.begin(), bytes.end());
  }
  std::vector<test_parsing::PvaPacket> written;
  Bytes pva = test_parsing::WritePva({}, audio, 0, 100, &written);
  written.push_back({2, true, 450000, shortPayload, 3});
  test_parsing::AppendPvaPacket(&pva, written.back(), 0);
  // The expected sound must grow by the same three bytes as the stream.
  audio.insert(audio.end(), shortPayload.begin(), shortPayload.end());
  // Blocks of 1 and 5 bytes are shorter than the 8-byte packet header, so every header arrives in
  // pieces.
  for (uint32_t blockSize : {1u, 5u, 13u, 600u, 1u << 20}) {
    test_parsing::DemuxRecorder recorder;
    SPL_PVA::PVADemuxer demuxer(&recorder);
    for (size_t at = 0; at < pva.size(); at += blockSize) {
      demuxer.Push(pva.data() + at, static_cast<uint32_t>(std::min<size_t>(blockSize, pva.size() - at)));
    }
    demuxer.Finish();
    ASSERT_EQ(recorder.streams.count(0x102), 1u) << blockSize;
    const auto& sound = recorder.streams.at(0x102);
    EXPECT_EQ(sound.type, SPL::ST_MPEGAudio);
    EXPECT_TRUE(sound.Payload() == audio) << blockSize;
    // One recorded packet for each written one; the loop below pairs them by index and relies on
    // this.
    ASSERT_EQ(sound.packets.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(sound.packets[i].hasPts, written[i].hasPts) << i;
      if (written[i].hasPts) {
        EXPECT_EQ(sound.packets[i].pts, written[i].pts) << i;
      }
    }
  }
}

}  // namespace

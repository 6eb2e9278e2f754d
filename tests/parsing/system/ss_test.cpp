// MPEG-1 system stream headers, probes and demultiplexer over hand-made
// packets.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/core/system/ss_demuxer.h"
#include "parsing/core/system/ss_descriptor.h"
#include "parsing/core/system/ss_headers.h"
#include "tests/parsing/support/demux_recorder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An MPEG-1 pack header with SCR 0 and mux rate 1.
Bytes Pack() { return {0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x03}; }

// PTS 90000 coded after the code nibble.
Bytes Pts(uint8_t code) { return {static_cast<uint8_t>(code << 4 | 0x01), 0x00, 0x05, 0xBF, 0x21}; }

// A packet: header fields, then payload; the length covers both.
Bytes Packet(uint8_t id, const Bytes& fields, const Bytes& payload) {
  // With one field byte and 20 payload bytes the length is 21, written as 0x00 0x15, and the whole
  // packet takes 6 + 21 = 27 bytes. The length has 16 bits, so fields and payload together must
  // stay below 65536 bytes.
  const size_t length = fields.size() + payload.size();
  Bytes out = {0, 0, 1, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  out.insert(out.end(), fields.begin(), fields.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The list holds copies of its parts, so a caller may assign the result to one of them, as the
// loops below do to grow a stream.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(SSHeaders, PackHeaderIsMpeg1Only) {
  SPL_SS::SSHdrPack pack;
  const Bytes mpeg1 = Pack();
  ASSERT_TRUE(pack.Parse(mpeg1.data(), static_cast<uint32_t>(mpeg1.size())));
  EXPECT_EQ(pack.scr, 0u);
  EXPECT_EQ(pack.muxRate, 1u);
  // The byte after the start code tells the two kinds apart: MPEG-2 begins with the bits 01
  // (0x44), MPEG-1 with 0010 (0x21).
  const Bytes mpeg2 = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8};
  EXPECT_FALSE(pack.Parse(mpeg2.data(), static_cast<uint32_t>(mpeg2.size())));
  SPL_SS::SSHdrPacket packet;
  EXPECT_FALSE(packet.Parse(mpeg2.data(), static_cast<uint32_t>(mpeg2.size())));
  // One byte short of the 12-byte header.
  EXPECT_FALSE(pack.Parse(mpeg1.data(), 11));
}

TEST(SSHeaders, PacketHeaderFields) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool parses;
    // Counted from the start code: 6 bytes, 2 of stuffing, 2 of STD fields and 5 of PTS make 15 in
    // the first case.
    uint32_t headerLength;
    bool hasPts, hasDts;
  };
  const Bytes stdFields = {0x60, 0x20};
  // Two cases turn on the packet length. A zero length ends the header after 6 bytes, so the bad
  // byte behind it does no harm. In the last case the length covers 3 of the 5 PTS bytes; the
  // other two do follow in the block, yet must not be used.
  const Case cases[] = {
      {"stuffing, STD, PTS", Packet(0xC0, Join({{0xFF, 0xFF}, stdFields, Pts(2)}), {1, 2}), true, 15, true, false},
      {"PTS and DTS", Packet(0xE0, Join({Pts(3), Pts(1)}), {1}), true, 16, true, true},
      {"no time stamp", Packet(0xE0, {0x0F}, {1}), true, 7, false, false},
      {"sixteen stuffing bytes", Packet(0xC0, Join({Bytes(16, 0xFF), {0x0F}}), {1}), true, 23, false, false},
      {"seventeen stuffing bytes", Packet(0xC0, Join({Bytes(17, 0xFF), {0x0F}}), {1}), false, 0, false, false},
      {"bad time-stamp byte", Packet(0xC0, {0x85, 0x11}, {1}), false, 0, false, false},
      {"bad time-stamp byte, no length", {0, 0, 1, 0xC0, 0, 0, 0x85, 0x11}, true, 6, false, false},
      {"PTS marker 0", Packet(0xC0, {0x21, 0, 0x04, 0, 1}, {1}), false, 0, false, false},
      {"stream id 0xFF", Packet(0xFF, {0x0F}, {1}), false, 0, false, false},
      {"PTS past the packet", Join({Packet(0xC0, {0x21, 0, 1}, {}), {0, 1}}), false, 0, false, false},
  };
  for (const Case& c : cases) {
    // A new header for each case, so that IsValid cannot report the result of an earlier parse.
    SPL_SS::SSHdrPacket header;
    EXPECT_EQ(header.Parse(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.parses) << c.what;
    EXPECT_EQ(header.IsValid(), c.parses) << c.what;
    if (!c.parses) continue;
    EXPECT_EQ(header.GetHeaderLength(), c.headerLength) << c.what;
    EXPECT_EQ(header.hasPts != 0, c.hasPts) << c.what;
    EXPECT_EQ(header.hasDts != 0, c.hasDts) << c.what;
    if (c.hasPts) {
      // The time stamps all come from Pts, whose 15-bit groups hold 2 and 24464: 2 * 32768 + 24464
      // = 90000.
      EXPECT_EQ(header.pts, 90000u) << c.what;
    }
  }
}

// Stuffing, STD fields and time stamps are read only inside the block.
TEST(SSHeaders, HeaderCutByTheBlockFails) {
  const Bytes packet = Packet(0xC0, Join({{0xFF, 0xFF, 0x60, 0x20}, Pts(2)}), {1, 2});
  // The header ends at byte 15, so each size from 6 to 14 cuts it somewhere after the packet
  // length.
  for (uint32_t size = 6; size < 15; ++size) {
    // A copy of just these bytes, so a read past the cut leaves the vector instead of finding the
    // rest of the packet.
    const Bytes cut(packet.begin(), packet.begin() + size);
    SPL_SS::SSHdrPacket header;
    EXPECT_FALSE(header.Parse(cut.data(), size)) << size;
  }
}

TEST(SSDescriptor, SixPacksDetect) {
  Bytes five;
  // Filler between the packs shows that they need not follow each other directly.
  for (int i = 0; i < 5; ++i) five = Join({five, Pack(), Bytes(10, 0x55)});
  SPL_SS::SSSystemStreamDescriptor descriptor;
  EXPECT_FALSE(descriptor.DetectPacks(five.data(), static_cast<uint32_t>(five.size())));
  const Bytes six = Join({five, Pack(), Bytes(40, 0x55)});
  EXPECT_TRUE(descriptor.DetectPacks(six.data(), static_cast<uint32_t>(six.size())));
  EXPECT_TRUE(descriptor.IsDetected());
}

TEST(SSDescriptor, PacketsBackToBackDetect) {
  const Bytes packet = Packet(0xC0, {0x0F}, Bytes(20, 0x11));
  Bytes five;
  for (int i = 0; i < 5; ++i) five = Join({five, packet});
  const Bytes tail(40, 0x22);
  SPL_SS::SSSystemStreamDescriptor descriptor;
  // Each packet is 27 bytes long, so the next start code lies exactly where the length points, up
  // to the fifth packet at byte 108.
  const Bytes good = Join({five, tail});
  EXPECT_TRUE(descriptor.DetectPackets(good.data(), static_cast<uint32_t>(good.size())));
  // One byte between the third and the fourth packet.
  const Bytes gap = Join({packet, packet, packet, {0}, packet, packet, tail});
  // The fourth packet starts at byte 82, while the third one's length leads to byte 81.
  SPL_SS::SSSystemStreamDescriptor refused;
  EXPECT_FALSE(refused.DetectPackets(gap.data(), static_cast<uint32_t>(gap.size())));
  EXPECT_FALSE(refused.IsDetected());
  // Here the place of a fifth start code holds tail bytes.
  const Bytes four = Join({packet, packet, packet, packet, tail});
  EXPECT_FALSE(refused.DetectPackets(four.data(), static_cast<uint32_t>(four.size())));
}

// Two MPEG audio layer II frames (48 kHz, 64 kbit/s, 576 bytes), zeros after
// a valid header.
Bytes AudioFrames(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Bytes frame(576, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFD;
    frame[2] = 0x44;
    frame[3] = 0xC4;
    out = Join({out, frame});
  }
  return out;
}

void Demux(const Bytes& bytes, uint32_t blockSize, test_parsing::DemuxRecorder* recorder) {
  SPL_SS::SSDemuxer demuxer(recorder);
  // The last block may be shorter. Finish comes once, after all blocks; blockSize must not be 0,
  // or the loop would not advance.
  for (size_t at = 0; at < bytes.size(); at += blockSize) {
    demuxer.Push(bytes.data() + at, static_cast<uint32_t>(std::min<size_t>(blockSize, bytes.size() - at)));
  }
  demuxer.Finish();
}

// A private stream 1 packet gets no stream and is skipped whole by its
// length: an audio packet header inside it is no packet.
TEST(SSDemuxer, PrivatePacketsAreSkippedWhole) {
  // 6912 bytes, cut below into six pieces of 1000 and one of 912, so frames run across packets.
  const Bytes audio = AudioFrames(12);
  const Bytes fake = Packet(0xC0, {0x0F}, Bytes(8, 0xAA));
  Bytes stream = Pack();
  Bytes expected;
  for (size_t at = 0; at < audio.size(); at += 1000) {
    const Bytes piece(audio.begin() + static_cast<long>(at),
                      audio.begin() + static_cast<long>(std::min(audio.size(), at + 1000)));
    // The private packet's length is 17: one field byte, the 0x80 and the 15 bytes of the fake
    // packet. A search for start codes inside it would find the fake and mix its 0xAA bytes into
    // the audio.
    stream = Join({stream, Packet(0xBD, {0x0F}, Join({{0x80}, fake})), Packet(0xC0, {0x0F}, piece)});
  }
  // Blocks of 1 and 13 bytes split headers and start codes between pushes; the largest takes the
  // whole stream in one push.
  for (uint32_t blockSize : {1u, 13u, 4096u, 1u << 20}) {
    test_parsing::DemuxRecorder recorder;
    Demux(stream, blockSize, &recorder);
    // One stream means that the private packets added none. The lookup below needs this to hold,
    // so the test stops here otherwise.
    ASSERT_EQ(recorder.streams.size(), 1u) << blockSize;
    const auto& sound = recorder.streams.at(0x1C0);
    EXPECT_EQ(sound.type, SPL::ST_MPEGAudio);
    // Compared as a condition, so a mismatch reports the block size and not thousands of bytes.
    EXPECT_TRUE(sound.Payload() == audio) << blockSize;
  }
}

TEST(SSSystemStream, DetectorsOnlyForVideoAndAudio) {
  SPL_SS::SSSystemStream system;
  SPL::StreamKey key;
  key.Set(0, 0xBD, 0, 0, 0);
  EXPECT_EQ(system.CreateDetector(key), nullptr);
  // A video id other than the first, 0xE0, so the whole range has to be recognised.
  key.Set(0, 0xE3, 0, 0, 0);
  SPL_SS::SSESStreamDetector* detector = system.CreateDetector(key);
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(detector->GetRequestedType(), SPL::ST_MPEGVideo);
  // The test gives up the detector itself, through Release and not delete.
  detector->Release();
}

// A released stream leaves the stream map: FindStream never returns it.
TEST(SSSystemStream, ReleasedStreamLeavesTheMap) {
  SPL_SS::SSSystemStream system;
  SPL::StreamKey key;
  key.Set(0, 0xC0, 0, 0, 0);
  auto* stream = new SPL_SS::SSESStream(key, nullptr);
  system.AddElementaryStream(stream);
  EXPECT_EQ(system.FindStream(key), stream);
  EXPECT_EQ(system.GetCurrentStream(), stream);
  // From here on the pointer is not used again; the lookups go by key and through the system
  // stream, which has to forget the stream in both places.
  stream->Release();
  EXPECT_EQ(system.FindStream(key), nullptr);
  EXPECT_EQ(system.GetCurrentStream(), nullptr);
}

}  // namespace

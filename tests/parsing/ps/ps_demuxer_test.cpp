// The program-stream demultiplexer over hand-made streams whose packets we
// know: every packet of every stream reaches the listener with its
// position, time stamp and payload, for any block size, through padding,
// navigation packets, unbounded packets, late streams and streams that
// never detect.
#include "parsing/core/ps/ps_demuxer.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/parsing/support/demux_recorder.h"
#include "tests/parsing/support/es_fixtures.h"
#include "tests/parsing/support/ps_writer.h"

namespace {

using test_parsing::DemuxRecorder;
using test_parsing::PesFields;
using test_parsing::PsWriter;
using test_parsing::RecordedPacket;

void Demux(const std::vector<uint8_t>& bytes, uint32_t blockSize, uint32_t seed, DemuxRecorder* recorder) {
  SPL_PS::PSDemuxer demuxer(recorder);
  std::mt19937 random(seed);
  for (size_t offset = 0; offset < bytes.size();) {
    const uint32_t size = static_cast<uint32_t>(
        std::min<size_t>(blockSize ? blockSize : 1 + random() % 3000, bytes.size() - offset));
    demuxer.Push(bytes.data() + offset, size);
    offset += size;
  }
  demuxer.Finish();
}

// The packets written for a stream id, as the recorder keys them.
std::map<uint32_t, std::vector<RecordedPacket>> Written(const PsWriter& writer) {
  std::map<uint32_t, std::vector<RecordedPacket>> out;
  for (const auto& packet : writer.packets) {
    if (packet.payload.empty()) continue;
    out[packet.streamId == 0xBD ? packet.payload[0] : 0x100u | packet.streamId].push_back(
        {packet.position, packet.pts.has_value(), packet.pts.value_or(0), packet.payload});
  }
  return out;
}

// keep: the streams that are to be delivered (all when empty).
void ExpectDelivered(const PsWriter& writer, const DemuxRecorder& recorder, const std::string& what,
                     const std::set<uint32_t>& keep = {}) {
  auto written = Written(writer);
  std::erase_if(written, [&](const auto& entry) { return !keep.empty() && !keep.count(entry.first); });
  EXPECT_EQ(recorder.streams.size(), written.size()) << what;
  for (const auto& [id, packets] : written) {
    const auto found = recorder.streams.find(id);
    ASSERT_NE(found, recorder.streams.end()) << what << " stream " << id;
    EXPECT_TRUE(found->second.packets == packets) << what << " stream " << id;
  }
}

// Long enough to be fed block by block after detection has run over its
// first 64 KiB: video in unbounded packets, audio in bounded ones with header stuffing,
// padding, navigation packets of three sub-stream ids, a system header,
// and a second audio stream that starts once the first ones are detected.
PsWriter MixedStream() {
  PsWriter writer;
  const auto video = test_parsing::Mpeg1VideoSequence(300000);
  const auto audio = test_parsing::Mp2Frames(400);
  const auto late = test_parsing::Mp2Frames(40, 3);
  size_t videoAt = 0, audioAt = 0, lateAt = 0;
  uint64_t pts = 90000;
  for (int pack = 0; audioAt < audio.size() || lateAt < late.size(); ++pack) {
    writer.Pack();
    if (pack % 9 == 0) {
      writer.Put({0, 0, 1, 0xBB, 0, 6, 0x80, 0x01, 0x01, 0x04, 0xE1, 0xFF});
      writer.Private2({0x00, 1, 2, 3});
      writer.Private2({0x01, 4, 5, 6, 0, 0});
      writer.Private2({0x07});
    }
    const size_t videoPiece = std::min<size_t>(700 + pack % 13, video.size() - videoAt);
    if (videoPiece > 0) {
      writer.Pes({0xE0,
                  {video.begin() + videoAt, video.begin() + videoAt + videoPiece},
                  pack % 2 ? std::optional<uint64_t>(pts) : std::nullopt,
                  true});
      videoAt += videoPiece;
    }
    const size_t audioPiece = std::min<size_t>(1000 + pack % 7, audio.size() - audioAt);
    if (audioPiece > 0) {
      writer.Pes({0xC0,
                  {audio.begin() + audioAt, audio.begin() + audioAt + audioPiece},
                  pts,
                  false,
                  static_cast<uint8_t>(pack % 3 ? 0 : 20)});
      audioAt += audioPiece;
    }
    writer.Padding(static_cast<uint16_t>(pack % 50));
    if (audioAt > 200 * 1024 && lateAt < late.size()) {
      const size_t piece = std::min<size_t>(900, late.size() - lateAt);
      writer.Pes({0xC1, {late.begin() + lateAt, late.begin() + lateAt + piece}, pts});
      lateAt += piece;
    }
    pts += 3600;
  }
  // The stream ends in a short unbounded packet whose last bytes look like
  // the start of a start code.
  writer.Pes({0xE0, {0x40, 0x41, 0, 0}, std::nullopt, true});
  return writer;
}

TEST(PSDemuxer, EveryPacketReachesItsStreamForAnyBlockSize) {
  const PsWriter writer = MixedStream();
  DemuxRecorder whole;
  Demux(writer.bytes, static_cast<uint32_t>(writer.bytes.size()), 0, &whole);
  ExpectDelivered(writer, whole, "whole");
  EXPECT_EQ(whole.streams[0x1E0].type, SPL::ST_MPEGVideo);
  EXPECT_EQ(whole.streams[0x1C0].type, SPL::ST_MPEGAudio);
  EXPECT_EQ(whole.streams[0x1C1].type, SPL::ST_MPEGAudio);
  EXPECT_EQ(whole.streams[0x1BF].type, SPL::ST_PassThrough);
  uint32_t seed = 0;
  for (uint32_t blockSize : {1u, 2u, 3u, 4u, 5u, 7u, 188u, 2048u, 65536u, 0u, 0u}) {
    DemuxRecorder recorder;
    Demux(writer.bytes, blockSize, ++seed, &recorder);
    ExpectDelivered(writer, recorder, "block size " + std::to_string(blockSize));
  }
}

// Every navigation packet reaches the one pass-through stream, whatever
// its sub-stream id.
TEST(PSDemuxer, NavigationPacketsOfEverySubStreamArrive) {
  PsWriter writer;
  for (int i = 0; i < 6; ++i) {
    writer.Pack();
    writer.Private2({static_cast<uint8_t>(i % 3), static_cast<uint8_t>(i)});
  }
  DemuxRecorder recorder;
  Demux(writer.bytes, 100, 0, &recorder);
  ExpectDelivered(writer, recorder, "navigation");
}

// Packets whose sub-stream id their payload does not show (an unbounded
// navigation packet that a packet start overlaps, a private-stream-1 packet
// too short for an id) reach a detector that never sees that id: the id is
// given up with it, so detection does not start over on it each time it
// ends, and the demultiplexer finishes.
TEST(PSDemuxer, SubStreamIdsWithoutPayloadEndDetection) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {0x06, 0x01, 0x06, 0x00, 0x00, 0x01, 0xBF, 0x00, 0x00, 0x01, 0xC0, 0xED, 0x3B, 0xB1, 0x00, 0x03,
       0x01, 0x06, 0x00, 0xE0, 0x06, 0xFF, 0xB1, 0x12, 0x00, 0x01, 0xBF, 0x00, 0x00, 0xE0, 0x04},
      {0x00, 0x5B, 0x01, 0x2B, 0xFF, 0x00, 0x00, 0x00, 0xBC, 0x00, 0x40, 0x06, 0x21, 0x00, 0x00, 0x00,
       0x60, 0x08, 0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x9C, 0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x83,
       0x00, 0x00, 0x00, 0x00, 0xBC, 0x00, 0x40, 0x06, 0x21, 0x00, 0x00, 0x00, 0x60, 0x08, 0x00, 0x00,
       0x01, 0xBD, 0x00, 0x00, 0x83, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  for (const auto& bytes : inputs) {
    for (uint32_t blockSize : {1u, 3u, 7u, static_cast<uint32_t>(bytes.size())}) {
      DemuxRecorder recorder;
      Demux(bytes, blockSize, 0, &recorder);
      EXPECT_EQ(recorder.streams.count(0x1BF), 0u) << blockSize;
    }
  }
}

// A stream that never detects (no MPEG audio in it) is finished with what
// was found once the detection limit has passed: the others are delivered
// from their first packet on, long before the end.
TEST(PSDemuxer, UndetectableStreamsDoNotStallDetection) {
  PsWriter writer;
  const auto audio = test_parsing::Mp2Frames(9000);
  ASSERT_GT(audio.size(), SPL_PS::PSDemuxer::kDetectionLimit);
  std::vector<uint8_t> junk(600, 0x55);
  for (size_t at = 0; at < audio.size(); at += 2000) {
    writer.Pack();
    writer.Pes({0xC0, {audio.begin() + at, audio.begin() + std::min(at + 2000, audio.size())}, std::nullopt});
    writer.Pes({0xC1, junk, std::nullopt});
  }
  struct Recorder : DemuxRecorder {
    void OnPayload(const SPL_PS::PSPESStream& stream, const SPL_PS::PesPayload& payload) override {
      if (!firstAt) firstAt = pushed;
      DemuxRecorder::OnPayload(stream, payload);
    }
    size_t pushed = 0;
    size_t firstAt = 0;
  } recorder;
  {
    SPL_PS::PSDemuxer demuxer(&recorder);
    for (size_t offset = 0; offset < writer.bytes.size(); offset += 4096) {
      recorder.pushed = offset + 1;
      demuxer.Push(writer.bytes.data() + offset,
                   static_cast<uint32_t>(std::min<size_t>(4096, writer.bytes.size() - offset)));
    }
    demuxer.Finish();
  }
  ASSERT_EQ(recorder.streams.count(0x1C1), 0u);
  ASSERT_EQ(recorder.streams.count(0x1C0), 1u);
  EXPECT_TRUE(recorder.streams[0x1C0].Payload() == audio);
  EXPECT_LT(recorder.firstAt, SPL_PS::PSDemuxer::kDetectionLimit + 2u * 4096);
}

// Private stream 1 split by sub-stream id: two LPCM sub-streams get their
// streams; sub-pictures are detected without one; a sub-stream that never
// detects (in the AC-3 range) and one outside every range are skipped.
// None holds up the others.
TEST(PSDemuxer, PrivateSubStreamsGoToTheirOwnStreams) {
  PsWriter writer;
  const auto lpcm = [](uint8_t id, int packet) {
    std::vector<uint8_t> payload = {id, 1, 0, 4, 0, 0x01, 0x80};
    for (int i = 0; i < 1500; ++i) payload.push_back(static_cast<uint8_t>(i * 3 + packet + id));
    return payload;
  };
  for (int packet = 0; packet < 80; ++packet) {
    writer.Pack();
    writer.Pes({0xBD, lpcm(0xA0, packet), 9000u * packet});
    writer.Pes({0xBD, lpcm(0xA1, packet), 9000u * packet});
    if (packet % 10 == 3) writer.Pes({0xBD, {0x20, 0x00, 0x40, 0x00, 0x20, 0x11, 0x22}, 9000u * packet});
    if (packet % 7 == 1) writer.Pes({0xBD, {0x88, 0x01, 0x00, 0x01, 0x7F, 0xFE}, std::nullopt});
    if (packet % 9 == 2) writer.Pes({0xBD, {0x50, 0x01, 0x02}, std::nullopt});
  }
  uint32_t seed = 0;
  for (uint32_t blockSize : {1u, 5u, 2048u, 0u}) {
    DemuxRecorder recorder;
    Demux(writer.bytes, blockSize, ++seed, &recorder);
    ExpectDelivered(writer, recorder, "block size " + std::to_string(blockSize), {0xA0, 0xA1});
    EXPECT_EQ(recorder.streams[0xA0].type, SPL::ST_PrivateSubStreams);
  }
}

}  // namespace

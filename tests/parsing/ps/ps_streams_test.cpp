// The elementary-stream and program-stream nodes driven event by event:
// headers that run past their block, start codes split across blocks, and
// detectors released while a packet is in progress.
#include <gtest/gtest.h>

#include "parsing/core/ps/ps_demuxer.h"
#include "tests/parsing/ps/pes_stream_fixtures.h"
#include "tests/parsing/support/demux_recorder.h"
#include "tests/parsing/support/es_fixtures.h"
#include "tests/parsing/support/ps_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_parsing::PayloadCollector;
using test_parsing::PesEvent;
using test_parsing::PsWriter;

// The header bytes that lie in the next block are not payload.
TEST(PSPESStream, HeaderLongerThanItsBlockIsNotPublished) {
  PsWriter writer;
  Bytes payload(100);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  writer.Pes({0xC0, payload, 9000, false, 40});
  SPL_PS::PSPESStream stream(SPL::StreamKey{}, nullptr);
  PayloadCollector collector;
  SPL_PS::PesPayloadRelay relay(&collector);
  stream.AddListener(&relay);
  PesEvent first(1000, writer.bytes.data(), 20);
  SPL::DataClaim claim;
  ASSERT_TRUE(stream.OnPacket(&first.event, &claim));
  EXPECT_EQ(claim.claimed, 20u);
  EXPECT_TRUE(collector.bytes.empty());
  // The rest comes in two blocks, the first ending inside the header.
  ASSERT_TRUE(stream.OnData(1020, writer.bytes.data() + 20, 10, &claim, 0));
  EXPECT_TRUE(collector.bytes.empty());
  ASSERT_TRUE(stream.OnData(1030, writer.bytes.data() + 30, static_cast<uint32_t>(writer.bytes.size() - 30),
                            &claim, 0));
  EXPECT_EQ(claim.expected, 0u);
  EXPECT_EQ(collector.bytes, payload);
  EXPECT_EQ(collector.starts, std::vector<uint64_t>{1000 + 54});
}

// An unbounded packet keeps back the bytes that may begin the next start
// code, and ends where the next block completes it.
TEST(PSPESStream, UnboundedPacketEndsAtAStartCodeSplitAcrossBlocks) {
  PsWriter writer;
  const Bytes payload = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49};
  writer.Pes({0xE0, payload, std::nullopt, true});
  writer.Pes({0xC0, {1, 2, 3}, std::nullopt});
  for (uint32_t split = 9 + 1; split < 9 + payload.size() + 4; ++split) {
    SPL_PS::PSPESStream stream(SPL::StreamKey{}, nullptr);
    PayloadCollector collector;
    SPL_PS::PesPayloadRelay relay(&collector);
    stream.AddListener(&relay);
    PesEvent first(0, writer.bytes.data(), split);
    SPL::DataClaim claim;
    stream.OnPacket(&first.event, &claim);
    EXPECT_EQ(claim.expected, SPL_PS::PSPESStream::kUnbounded);
    const uint32_t taken = claim.claimed;
    stream.OnData(taken, writer.bytes.data() + taken, static_cast<uint32_t>(writer.bytes.size() - taken),
                  &claim, 0);
    EXPECT_EQ(claim.expected, 0u) << split;
    EXPECT_EQ(taken + claim.claimed, 9 + payload.size()) << split;
    EXPECT_EQ(collector.bytes, payload) << split;
  }
}

// In a transport-stream PID an unbounded packet takes every byte offered,
// start codes or not.
TEST(PSPESStream, UnboundedPacketOfATransportStreamKeyTakesEverything) {
  PsWriter writer;
  writer.Pes({0xE0, {0x40, 0x41}, std::nullopt, true});
  writer.Pes({0xC0, {1, 2, 3}, std::nullopt});
  SPL::StreamKey key;
  key.Set(1, 0xE0, 0, 0x100, 1);
  SPL_PS::PSPESStream stream(key, nullptr);
  PesEvent first(0, writer.bytes.data(), static_cast<uint32_t>(writer.bytes.size()));
  SPL::DataClaim claim;
  stream.OnPacket(&first.event, &claim);
  EXPECT_EQ(claim.claimed, writer.bytes.size());
  stream.OnData(claim.claimed, writer.bytes.data(), static_cast<uint32_t>(writer.bytes.size()), &claim, 0);
  EXPECT_EQ(claim.claimed, writer.bytes.size());
  EXPECT_EQ(claim.expected, SPL_PS::PSPESStream::kUnbounded);
}

// Bytes offered again are claimed without being published again; a packet
// offered again is measured and refused.
TEST(PSPESStream, BytesOfferedAgainAreDropped) {
  PsWriter writer;
  Bytes payload(300);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  writer.Pes({0xC0, payload, std::nullopt});
  SPL_PS::PSPESStream stream(SPL::StreamKey{}, nullptr);
  PayloadCollector collector;
  SPL_PS::PesPayloadRelay relay(&collector);
  stream.AddListener(&relay);
  PesEvent first(0, writer.bytes.data(), 100);
  SPL::DataClaim claim;
  ASSERT_TRUE(stream.OnPacket(&first.event, &claim));
  ASSERT_TRUE(stream.OnData(100, writer.bytes.data() + 100, 100, &claim, 0));
  EXPECT_FALSE(stream.OnData(50, writer.bytes.data() + 50, 100, &claim, 0));
  EXPECT_EQ(claim.claimed, 100u);
  ASSERT_TRUE(stream.OnData(150, writer.bytes.data() + 150, static_cast<uint32_t>(writer.bytes.size() - 150),
                            &claim, 0));
  EXPECT_EQ(claim.claimed, writer.bytes.size() - 150);
  EXPECT_EQ(claim.expected, 0u);
  EXPECT_EQ(collector.bytes, payload);
  EXPECT_FALSE(stream.OnPacket(&first.event, &claim));
  EXPECT_EQ(claim.claimed, 100u);
  EXPECT_EQ(collector.bytes, payload);
}

// Detectors released while one of them has a packet in progress: the typed
// stream of the same key takes the rest of the packet; a detector that
// found nothing leaves no stream current. Nothing names a freed stream.
TEST(PSProgramStream, ReleasingDetectorsMidPacketHandsThePacketOver) {
  PsWriter writer;
  writer.Pack();
  const Bytes audio = test_parsing::Mp2Frames(8);
  writer.Pes({0xC0, audio, 90000});
  writer.Pes({0xC1, Bytes(3000, 0x55), std::nullopt});
  writer.Pack();
  writer.Pes({0xC0, audio, 180000});
  const uint32_t splits[] = {static_cast<uint32_t>(writer.packets[0].position + 2000),
                             static_cast<uint32_t>(writer.packets[1].position + 1000)};
  for (uint32_t split : splits) {
    SPL_PS::PSDemuxProcessor processor;
    SPL_PS::PSProgramStream& program = processor.GetStream();
    ASSERT_EQ(processor.ProcessBlock(0, writer.bytes.data(), split), split);
    ASSERT_TRUE(program.HasDetectors());
    program.ReleaseStreams();
    EXPECT_FALSE(program.HasDetectors());
    SPL_PS::PSPESStream* audioStream = program.GetStreams().begin()->second;
    ASSERT_EQ(program.GetStreams().size(), 1u);
    PayloadCollector collector;
    SPL_PS::PesPayloadRelay relay(&collector);
    audioStream->AddListener(&relay);
    const uint32_t rest = static_cast<uint32_t>(writer.bytes.size() - split);
    processor.SetFlushing(SPL_PS::PSDemuxParser::kFlushLookAhead);
    program.SetEndOfStream(true);
    processor.ProcessBlock(split, writer.bytes.data() + split, rest);
    // The second audio packet whole; of the first, what followed the split.
    const size_t firstRest = split < writer.packets[1].position ? writer.packets[1].position - split : 0;
    EXPECT_EQ(collector.bytes.size(), firstRest + audio.size()) << split;
  }
}

}  // namespace

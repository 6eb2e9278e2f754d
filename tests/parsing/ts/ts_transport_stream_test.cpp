// The transport stream's graph node fed packet by packet: continuity per
// PID and the rules that end detection.
#include <gtest/gtest.h>

#include "parsing/core/ts/ts_transport_stream.h"
#include "tests/parsing/support/es_fixtures.h"
#include "tests/parsing/ts/ts_writer.h"

namespace {

using namespace test_parsing;
using SPL_TS::TSTransportStream;

class TransportFeeder {
 public:
  // Every packet claims 188 bytes.
  bool Feed(const Bytes& packet) {
    SPL::BaseEvent* event = consumer_.OnHeader(position_, packet.data(), static_cast<uint32_t>(packet.size()));
    EXPECT_NE(event, nullptr);
    SPL::DataClaim claim;
    const bool result = event && stream.OnEvent(event, &claim);
    EXPECT_EQ(claim.claimed, 188u);
    position_ += packet.size();
    return result;
  }

  TSTransportStream stream;

 private:
  SPL_TS::TSTransportStreamParserConsumer consumer_;
  uint64_t position_ = 0;
};

// Programs 1 and 2 are listed, but only program 1's PMT ever comes: its
// PID must repeat 11 PMTs before detection may end without program 2.
TEST(TSTransportStream, DetectionWaitsForAMissingPMTUntilElevenPMTs) {
  TransportFeeder feeder;
  EXPECT_FALSE(feeder.stream.FinishDetection(0));  // no PID stream yet
  const Bytes pat = Section(0, 1, {0, 1, 0xE1, 0x00, 0, 2, 0xE2, 0x00});
  const Bytes pmt = Packet(0x100, true, 0, WithPointer(PMT(1, PMTEntry(3, 0x101))));
  ASSERT_TRUE(feeder.Feed(Packet(0, true, 0, WithPointer(pat))));
  ASSERT_TRUE(feeder.Feed(pmt));
  const Bytes pes = Join({Pes(0xC0, static_cast<uint16_t>(3 * kMp2FrameSize)), Mp2Frames(3)});
  uint8_t counter = 0;
  for (size_t offset = 0; offset < pes.size(); offset += 184) {
    const Bytes piece(pes.begin() + static_cast<long>(offset),
                      pes.begin() + static_cast<long>(std::min(pes.size(), offset + 184)));
    ASSERT_TRUE(feeder.Feed(Packet(0x101, offset == 0, counter++, piece, true)));
  }
  for (uint8_t repeat = 1; repeat < 11; ++repeat) {
    EXPECT_FALSE(feeder.stream.FinishDetection(0)) << int{repeat};
    Bytes again = pmt;
    again[3] = static_cast<uint8_t>(0x10 | (repeat & 15));
    ASSERT_TRUE(feeder.Feed(again));
  }
  EXPECT_EQ(feeder.stream.GetPIDStates().at(0x100).pmtCount, 11u);
  EXPECT_TRUE(feeder.stream.FinishDetection(0));
  EXPECT_TRUE(feeder.stream.FinishDetection(1));
}

TEST(TSTransportStream, ContinuityIsCheckedPerPIDExceptForNullPackets) {
  TransportFeeder feeder;
  const auto withCounter = [](uint16_t pid, uint8_t counter, uint8_t control = 0x10) {
    Bytes packet = Packet(pid, false, counter, {});
    packet[3] = static_cast<uint8_t>(control | counter);
    return packet;
  };
  // Null packets repeat their counter freely.
  for (int i = 0; i < 3; ++i) feeder.Feed(withCounter(SPL_TS::kPidNull, 5));
  // PID 0x300: 0, 0 (repeated), adaptation field only (does not count), 1,
  // then 3 (one lost).
  feeder.Feed(withCounter(0x300, 0));
  feeder.Feed(withCounter(0x300, 0));
  Bytes fieldOnly = withCounter(0x300, 0, 0x20);
  fieldOnly[4] = 183;
  fieldOnly[5] = 0;
  feeder.Feed(fieldOnly);
  feeder.Feed(withCounter(0x300, 1));
  feeder.Feed(withCounter(0x300, 3));
  EXPECT_EQ(feeder.stream.GetDuplicates(), 1u);
  EXPECT_EQ(feeder.stream.GetContinuityErrors(), 1u);
  // A packet whose adaptation field flags a discontinuity starts afresh.
  Bytes restart = withCounter(0x300, 9, 0x30);
  restart[4] = 1;
  restart[5] = 0x80;
  feeder.Feed(restart);
  EXPECT_EQ(feeder.stream.GetContinuityErrors(), 1u);
}

}  // namespace

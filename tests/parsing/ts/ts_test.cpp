// Transport stream packet headers, adaptation fields, PSI sections and the
// demultiplexer over hand-made packets: the cases ffmpeg does not write
// (damaged tables, split headers, odd pointer fields).
#include <gtest/gtest.h>

#include "parsing/core/ts/ts_demuxer.h"
#include "parsing/core/ts/ts_headers.h"
#include "tests/parsing/support/byte_builder.h"
#include "tests/parsing/support/es_fixtures.h"
#include "tests/parsing/ts/ts_recorder.h"
#include "tests/parsing/ts/ts_writer.h"

namespace {

using test_parsing::Bytes;
using test_parsing::Join;
using test_parsing::Packet;
using test_parsing::Padded;
using test_parsing::PAT;
using test_parsing::Pes;
using test_parsing::PMT;
using test_parsing::PMTEntry;
using test_parsing::Section;
using test_parsing::Stream;
using test_parsing::WithPointer;
using namespace SPL_TS;


TEST(TSAdaptationField, ClocksAreReadOnlyWhenTheFieldHoldsThem) {
  TSAdaptationField field;
  // Length 0 has no flags byte, whatever follows.
  EXPECT_TRUE(field.Parse(Bytes{0, 0x18}.data(), 2));
  EXPECT_FALSE(field.HasPCR());
  EXPECT_FALSE(field.HasOPCR());
  // PCR base 1, extension 5; OPCR base 2.
  const Bytes both{13, 0x18, 0, 0, 0, 0, 0x80 | 0x7E, 5, 0, 0, 0, 1, 0x7E, 0};
  ASSERT_TRUE(field.Parse(both.data(), static_cast<uint32_t>(both.size())));
  EXPECT_EQ(field.pcr, 305u);
  EXPECT_EQ(field.opcrBase, 2u);
  // A PCR flag in a field too short for it.
  EXPECT_FALSE(field.Parse(Bytes{3, 0x10, 0, 0, 0, 0, 0, 0}.data(), 8));
  EXPECT_FALSE(field.Parse(Bytes{184, 0}.data(), 2));
}

TEST(TSPacketHdr, PayloadFollowsTheAdaptationField) {
  TSPacketHdr header;
  Bytes packet(188, 0);
  packet[0] = 0x47;
  packet[3] = 0x00;  // reserved control
  ASSERT_TRUE(header.Parse(packet.data(), 188));
  EXPECT_FALSE(header.HasPayload());
  EXPECT_EQ(header.GetPayloadOffset(), 4u);
  EXPECT_EQ(header.GetPayloadSize(), 184u);
  packet[3] = 0x30;
  packet[4] = 183;
  ASSERT_TRUE(header.Parse(packet.data(), 188));
  EXPECT_EQ(header.GetPayloadSize(), 0u);
  packet[4] = 184;
  EXPECT_FALSE(header.Parse(packet.data(), 188));
  packet[0] = 0x48;
  EXPECT_FALSE(header.Parse(packet.data(), 188));
}

TEST(TSTable, PatCrcIsCheckedPmtCrcIsNot) {
  Bytes pat = PAT(1, 0x100);
  TSTablePAT table;
  ASSERT_TRUE(table.Parse(pat.data(), static_cast<uint32_t>(pat.size())));
  ASSERT_EQ(table.programs.size(), 1u);
  EXPECT_EQ(table.programs[0].pid, 0x100);
  pat.back() ^= 1;
  EXPECT_FALSE(table.Parse(pat.data(), static_cast<uint32_t>(pat.size())));
  Bytes pmt = PMT(1, PMTEntry(2, 0x101));
  pmt.back() ^= 1;
  TSTablePMT map;
  ASSERT_TRUE(map.Parse(pmt.data(), static_cast<uint32_t>(pmt.size())));
  ASSERT_EQ(map.streams.size(), 1u);
  EXPECT_EQ(map.streams[0].pid, 0x101);
}

TEST(TSTable, PmtLengthsBeyondTheSectionFail) {
  TSTablePMT map;
  // program_info_length beyond the section.
  Bytes pmt = PMT(1, PMTEntry(2, 0x101), Bytes(4, 0));
  pmt[11] = 0xFF;
  EXPECT_FALSE(map.Parse(pmt.data(), static_cast<uint32_t>(pmt.size())));
  // ES_info_length beyond the section.
  pmt = PMT(1, PMTEntry(2, 0x101, {5, 4, 'A', 'C', '-', '3'}));
  pmt[12 + 4] = 0x40;
  EXPECT_FALSE(map.Parse(pmt.data(), static_cast<uint32_t>(pmt.size())));
  // A header of fewer than 8 bytes.
  EXPECT_FALSE(map.Parse(pmt.data(), 7));
}

TEST(TSTable, SectionAssemblesAcrossAppends) {
  const Bytes pmt = PMT(1, Join({PMTEntry(2, 0x101), PMTEntry(3, 0x102), PMTEntry(4, 0x103)}));
  TSTable table;
  uint32_t size = 0;
  EXPECT_FALSE(table.Append(pmt.data(), size, 0));  // nothing started
  size = 5;  // part of the header only
  ASSERT_TRUE(table.Append(pmt.data(), size, 1));
  EXPECT_FALSE(table.IsComplete());
  size = 15;
  ASSERT_TRUE(table.Append(pmt.data() + 5, size, 0));
  EXPECT_EQ(size, 15u);
  EXPECT_FALSE(table.IsComplete());
  size = 100;
  ASSERT_TRUE(table.Append(pmt.data() + 20, size, 0));
  EXPECT_EQ(size, pmt.size() - 20);
  ASSERT_TRUE(table.IsComplete());
  EXPECT_TRUE(CheckCRC32(table.GetSection(), table.GetSectionSize()));
}

TEST(TSTablePMTDescriptors, RegistrationsAndTags) {
  struct Case {
    Bytes info;
    bool ok;
    std::vector<uint32_t> codes;
  };
  const Case cases[] = {
      {{5, 4, 'A', 'C', '-', '3'}, true, {DescriptorAC3Registration}},
      {{5, 4, 'D', 'T', 'S', '2'}, true, {DescriptorDTSRegistration}},
      {{5, 4, 'B', 'S', 'S', 'D', 0x6A, 1, 0}, true, {DescriptorAES3Registration, DescriptorAC3}},
      {{0x0A, 4, 'e', 'n', 'g', 0, 0x59, 0}, true, {DescriptorSubtitling}},
      {{5, 5, 'A', 'C', '-', '3', 0}, false, {}},
      {{0x6A, 3, 0}, false, {}},
      {{0x6A}, false, {}},
  };
  for (const Case& c : cases) {
    TSTablePMTDescriptors descriptors;
    EXPECT_EQ(descriptors.Parse(c.info.data(), static_cast<uint32_t>(c.info.size())), c.ok);
    if (c.ok) {
      EXPECT_EQ(descriptors.codes, c.codes);
    }
  }
}

TEST(TSStreamDescriptor, ProbesPacketSizes) {
  for (uint32_t size : {188u, 192u, 204u}) {
    Bytes stream;
    for (int i = 0; i < 7; ++i) {
      Bytes unit(size, 0);  // a sync byte somewhere in each prefix and parity block
      if (size > 188) unit[(size == 192 ? 0 : 188) + static_cast<size_t>(i) % 4] = 0x47;
      const Bytes packet = Packet(0x100, false, static_cast<uint8_t>(i), {});
      std::copy(packet.begin(), packet.end(), unit.begin() + (size == 192 ? 4 : 0));
      stream = Join({stream, unit});
    }
    TSStreamDescriptor descriptor;
    ASSERT_TRUE(descriptor.Detect(stream.data(), static_cast<uint32_t>(stream.size())));
    EXPECT_TRUE(descriptor.IsDetected());
    EXPECT_EQ(descriptor.packetSize, size);
    EXPECT_EQ(descriptor.firstSync, size == 192 ? 4u : 0u);
  }
}

// A transport-stream packet in a unit of 188, 192 (time-code prefix) or
// 204 (parity behind) bytes.
Bytes InUnit(const Bytes& packet, uint32_t unit) {
  Bytes out(unit, 0);
  std::copy(packet.begin(), packet.end(), out.begin() + (unit == 192 ? 4 : 0));
  return out;
}

// Three MPEG audio frames in one PES packet of the PID, behind the stream
// and its counter going on from the PID's last packet: the PID's stream is
// then detected as MPEG audio and every payload before them handed out.
const Bytes kPrimer = test_parsing::Mp2Frames(3);

Bytes Primed(const Bytes& stream, uint16_t pid, uint32_t unit) {
  uint8_t counter = 0;
  const uint32_t at = unit == 192 ? 4 : 0;
  for (size_t offset = at; offset + 188 <= stream.size(); offset += unit) {
    if (stream[offset] == 0x47 && ((stream[offset + 1] & 0x1F) << 8 | stream[offset + 2]) == pid) {
      counter = static_cast<uint8_t>(stream[offset + 3] + 1);
    }
  }
  const Bytes pes = Join({Pes(0xC0, static_cast<uint16_t>(kPrimer.size())), kPrimer});
  Bytes out = stream;
  for (size_t offset = 0; offset < pes.size(); offset += 184) {
    const size_t end = std::min(pes.size(), offset + 184);
    const Bytes packet = Packet(pid, offset == 0, counter++, Bytes(pes.begin() + static_cast<long>(offset),
                                                                    pes.begin() + static_cast<long>(end)), true);
    out = Join({out, InUnit(packet, unit)});
  }
  return out;
}

class TSDemux : public ::testing::Test {
 protected:
  // Demuxes at every block size, all of which must agree, with PID 0x101
  // primed; its primer is taken off the result.
  test_parsing::TSRecorder Run(const Bytes& stream, uint64_t* errors = nullptr, uint32_t unit = 188) {
    const Bytes primed = Primed(stream, 0x101, unit);
    test_parsing::TSRecorder reference;
    test_parsing::DemuxTS(primed, 100000, 0, &reference, [&](const TSDemuxer& demuxer) {
      if (errors) *errors = demuxer.GetContinuityErrors();
    });
    for (uint32_t block : {1u, 188u, 0u}) {
      test_parsing::TSRecorder other;
      test_parsing::DemuxTS(primed, block, block, &other);
      EXPECT_TRUE(other.pids == reference.pids) << block;
    }
    const auto found = reference.pids.find(0x101);
    if (found != reference.pids.end()) {
      auto& pid = found->second;
      EXPECT_EQ(pid.kind, SPL::ST_MPEGAudio);
      EXPECT_TRUE(pid.bytes.size() >= kPrimer.size() &&
                  std::equal(kPrimer.begin(), kPrimer.end(), pid.bytes.end() - static_cast<long>(kPrimer.size())));
      pid.bytes.resize(pid.bytes.size() - std::min(pid.bytes.size(), kPrimer.size()));
      pid.packets.pop_back();
      if (pid.bytes.empty()) reference.pids.erase(found);
    }
    return reference;
  }

  const Bytes pat = Packet(0, true, 0, WithPointer(PAT(1, 0x100)));
  const Bytes pmt = Packet(0x100, true, 0, WithPointer(PMT(1, PMTEntry(3, 0x101))));
};

TEST_F(TSDemux, PesHeaderSplitAcrossPacketsIsAssembled) {
  // 6 header bytes in the first packet, the rest and 20 payload bytes in
  // the second; then a short first payload with an 80-byte header.
  const Bytes pes = Join({Pes(0xC0, 20), Bytes(20, 0xAA)});
  const Bytes longHeader = Join({Pes(0xC0, 10, 80), Bytes(10, 0xBB)});
  const auto out = Run(Stream({pat, pmt, Packet(0x101, true, 0, Bytes(pes.begin(), pes.begin() + 6), true),
                               Packet(0x101, false, 1, Bytes(pes.begin() + 6, pes.end()), true),
                               Packet(0x101, true, 2, Bytes(longHeader.begin(), longHeader.begin() + 30), true),
                               Packet(0x101, false, 3, Bytes(longHeader.begin() + 30, longHeader.end()), true)}));
  ASSERT_EQ(out.pids.count(0x101), 1u);
  const auto& pid = out.pids.at(0x101);
  EXPECT_EQ(pid.bytes, Join({Bytes(20, 0xAA), Bytes(10, 0xBB)}));
  ASSERT_EQ(pid.packets.size(), 2u);
  EXPECT_EQ(pid.packets[0].position, 2 * 188u);
  EXPECT_EQ(pid.packets[0].pts, 1u);
  EXPECT_EQ(pid.packets[1].position, 4 * 188u);
}

TEST_F(TSDemux, PointerFieldMustLeaveASectionByte) {
  Bytes bad = Packet(0, true, 0, {});
  bad[4] = 183;  // the whole payload
  const auto out = Run(Stream({bad, pmt, Packet(0x101, true, 0, Join({Pes(0xC0, 4), Bytes(4, 1)}), true)}));
  EXPECT_TRUE(out.pids.empty());
  // 182 leaves one byte: the section's first, which then spans packets.
  const Bytes section = PAT(1, 0x100);
  Bytes first = Packet(0, true, 0, {});
  first[4] = 182;
  first[187] = section[0];
  const Bytes second = Packet(0, false, 1, Bytes(section.begin() + 1, section.end()));
  const auto good = Run(Stream({first, second, pmt, Packet(0x101, true, 0, Join({Pes(0xC0, 4), Bytes(4, 1)}), true)}));
  EXPECT_EQ(good.pids.count(0x101), 1u);
}

TEST_F(TSDemux, BadPmtIsDroppedAndLaterOnesAreRead) {
  Bytes broken = PMT(1, PMTEntry(3, 0x101));
  broken[11] = 0xFF;  // program_info_length beyond the section
  const auto out = Run(Stream({pat, Packet(0x100, true, 0, WithPointer(broken)), Packet(0x100, true, 1, WithPointer(PMT(1, PMTEntry(3, 0x101)))),
                               Packet(0x101, true, 0, Join({Pes(0xC0, 4), Bytes(4, 1)}), true)}));
  EXPECT_EQ(out.pmtsSeen, 1u);
  EXPECT_EQ(out.pids.count(0x101), 1u);
}

TEST_F(TSDemux, StaleOrBrokenSectionsAreDiscarded) {
  // A PMT spread over 20 ES entries needs two packets.
  Bytes entries;
  for (uint16_t i = 0; i < 40; ++i) entries = Join({entries, PMTEntry(3, static_cast<uint16_t>(0x200 + i))});
  const Bytes big = PMT(1, entries);
  ASSERT_GT(big.size(), 183u);
  const Bytes head = Packet(0x100, true, 0, WithPointer(Bytes(big.begin(), big.begin() + 183)));
  const Bytes tail = Bytes(big.begin() + 183, big.end());
  // The tail as pointer-field bytes of the next unit start completes it.
  const Bytes tailThenSmall = Join({{static_cast<uint8_t>(tail.size())}, tail, PMT(2, PMTEntry(3, 0x300))});
  auto whole = Run(Stream({pat, head, Packet(0x100, true, 1, tailThenSmall)}));
  EXPECT_EQ(whole.pmtsSeen, 2u);
  EXPECT_EQ(whole.lastPMT[1].streams.size(), 40u);
  // A unit start with pointer 0 discards the stale half.
  auto stale = Run(Stream({pat, head, Packet(0x100, true, 1, WithPointer(PMT(2, PMTEntry(3, 0x300)))),
                           Packet(0x100, false, 2, tail)}));
  EXPECT_EQ(stale.pmtsSeen, 1u);
  EXPECT_EQ(stale.lastPMT.count(1), 0u);
  // A continuity break discards it too.
  uint64_t errors = 0;
  auto broken = Run(Stream({pat, head, Packet(0x100, false, 3, tail)}), &errors);
  EXPECT_EQ(broken.pmtsSeen, 0u);
  EXPECT_EQ(errors, 1u);
}

TEST_F(TSDemux, TwoSectionsInOnePacketAndStuffing) {
  const Bytes two = Join({{0}, PMT(1, PMTEntry(3, 0x101)), PMT(1, PMTEntry(3, 0x101)), {0xFF}, PMT(1, PMTEntry(3, 0x102))});
  const auto out = Run(Stream({pat, Packet(0x100, true, 0, two)}));
  EXPECT_EQ(out.pmtsSeen, 2u);
}

TEST_F(TSDemux, DuplicatesDroppedGapsFlagged) {
  const Bytes pes = Join({Pes(0xC0, 0), Bytes(30, 0xAA)});
  const Bytes more = Packet(0x101, false, 1, Bytes(10, 0xBB), true);
  uint64_t errors = 0;
  const auto out = Run(Stream({pat, pmt, Packet(0x101, true, 0, pes, true), more, more,
                               Packet(0x101, false, 3, Bytes(10, 0xCC), true)}),
                       &errors);
  const auto& pid = out.pids.at(0x101);
  EXPECT_EQ(pid.bytes, Join({Bytes(30, 0xAA), Bytes(10, 0xBB), Bytes(10, 0xCC)}));
  EXPECT_EQ(pid.discontinuities, 1u);
  EXPECT_EQ(errors, 1u);
}

TEST_F(TSDemux, LongPacketsSyncOnTheirOwnSize) {
  for (uint32_t size : {192u, 204u}) {
    SCOPED_TRACE(size);
    Bytes stream;
    const Bytes packets[] = {pat, pmt, Packet(0x101, true, 0, Join({Pes(0xC0, 0), Bytes(30, 0xAA)}), true)};
    for (int i = 0; i < 9; ++i) {
      const Bytes& packet = i < 2 ? packets[i] : Packet(0x101, i == 2, static_cast<uint8_t>(i - 2), i == 2 ? Join({Pes(0xC0, 0), Bytes(30, 0xAA)}) : Bytes(10, static_cast<uint8_t>(i)), true);
      Bytes unit = InUnit(packet, size);
      // A sync byte somewhere in each prefix and parity block.
      if (size > 188) unit[(size == 192 ? 0 : 188) + static_cast<size_t>(i) % 4] = 0x47;
      stream = Join({stream, unit});
    }
    const auto out = Run(stream, nullptr, size);
    ASSERT_EQ(out.pids.count(0x101), 1u);
    // Every packet; the primer's last one, which ends the stream, too.
    EXPECT_EQ(out.pids.at(0x101).bytes.size(), 30u + 6 * 10);
    EXPECT_EQ(out.pids.at(0x101).bytes.back(), 8);
  }
}

// The ES_info descriptors decide which PIDs get a stream and what its
// detection looks for.
TEST_F(TSDemux, DescriptorsPickStreamsAndRequestedTypes) {
  const Bytes entries = Join({PMTEntry(6, 0x101), PMTEntry(6, 0x102, {5, 4, 'D', 'T', 'S', '1'}),
                              PMTEntry(6, 0x103, {5, 4, 'B', 'S', 'S', 'D'}), PMTEntry(0x24, 0x104),
                              PMTEntry(6, 0x105, {0x6A, 1, 0}), PMTEntry(6, 0x106, {0x59, 0, 5, 4, 'A', 'C', '-', '3'}),
                              PMTEntry(6, 0x107, {5, 4, 'B', 'S', 'S', 'D', 0x59, 0})});
  Bytes stream = Stream({pat, Packet(0x100, true, 0, WithPointer(PMT(1, entries)))});
  for (uint16_t pid = 0x101; pid <= 0x107; ++pid) {
    stream = Join({stream, Packet(pid, true, 0, Join({Pes(0xBD, 4), Bytes(4, 1)}), true)});
  }
  std::map<uint16_t, uint32_t> requested;
  test_parsing::TSRecorder recorder;
  test_parsing::DemuxTS(stream, 188, 0, &recorder, [&](const TSDemuxer& demuxer) {
    for (const auto& [pid, pidStream] : demuxer.GetTransportStream().GetPIDStreams()) {
      requested[pid] = pidStream->requestedType;
    }
  });
  EXPECT_EQ(requested, (std::map<uint16_t, uint32_t>{
                           {0x103, SPL::ST_AES3}, {0x105, SPL::ST_AC3}, {0x106, SPL::ST_AC3}, {0x107, SPL::ST_AES3}}));
  // Nothing was recognised in their payload: nothing is handed out.
  EXPECT_TRUE(recorder.pids.empty());
}

}  // namespace

// A video PID may begin at any picture: it is recognised at its next
// sequence header and then delivered from its first PES packet on. A
// sequence header whose picture comes in the next PES packet is waited
// for.
TEST(TSVideoDetection, BeginsAtAPictureAndIsFoundAtTheNextSequenceHeader) {
  const Bytes sequence = test_parsing::Mpeg1VideoSequence(400);
  const Bytes pPicture = Join({{0, 0, 1, 0x00, 0x00, 0x50, 0xFF, 0xF8, 0, 0, 1, 0x01}, Bytes(300, 0x55)});
  const Bytes sequenceHeader(sequence.begin(), sequence.begin() + 12);
  const Bytes groupAndPicture(sequence.begin() + 12, sequence.end());
  const struct {
    const char* name;
    std::vector<Bytes> payloads;
  } cases[] = {
      {"group starts in the second PES packet", {pPicture, pPicture, sequence, pPicture}},
      {"sequence header alone in the first PES packet", {sequenceHeader, groupAndPicture, pPicture}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = Stream({Packet(0, true, 0, WithPointer(PAT(1, 0x100))),
                           Packet(0x100, true, 0, WithPointer(PMT(1, PMTEntry(2, 0x101))))});
    Bytes expected;
    uint8_t counter = 0;
    for (const Bytes& payload : c.payloads) {
      const Bytes pes = Join({Pes(0xE0, static_cast<uint16_t>(payload.size())), payload});
      for (size_t offset = 0; offset < pes.size(); offset += 184) {
        const size_t end = std::min(pes.size(), offset + 184);
        stream =
            Join({stream,
                  Packet(0x101, offset == 0, counter++,
                         Bytes(pes.begin() + static_cast<long>(offset), pes.begin() + static_cast<long>(end)),
                         true)});
      }
      expected = Join({expected, payload});
    }
    for (uint32_t block : {188u, 4096u, 0u}) {
      SCOPED_TRACE(block);
      test_parsing::TSRecorder recorder;
      test_parsing::DemuxTS(stream, block, block, &recorder);
      ASSERT_EQ(recorder.pids.count(0x101), 1u);
      const auto& pid = recorder.pids.at(0x101);
      EXPECT_EQ(pid.kind, SPL::ST_MPEGVideo);
      EXPECT_EQ(pid.packets.size(), c.payloads.size());
      EXPECT_TRUE(pid.bytes == expected);
    }
  }
}

// A stream of small field pictures, in a program stream, a transport stream
// and a PVA stream: the typed stream reports every unit the bare elementary
// stream gives, the fields at the very end included, in any block size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "parsing/elementary/h264/h264_parser.h"
#include "tests/parsing/h264/nal_writer.h"
#include "tests/parsing/support/byte_builder.h"
#include "tests/parsing/support/ps_writer.h"
#include "tests/parsing/support/pva_writer.h"
#include "tests/parsing/support/video_units.h"
#include "tests/parsing/ts/ts_writer.h"

namespace {

using test_parsing::Bytes;
using test_parsing::Container;

// Builds one H.264 elementary stream of twelve tiny fields, wraps the same bytes in three
// containers and checks that demuxing gives back both the bytes and the units. FieldPairs supplies
// the stream, and each wrapper only cuts it up and adds framing, so a parse of the bare stream can
// serve as the reference for all three. The test first checks that reference for its slice count,
// then compares each container at each block size against it.
constexpr uint32_t kFields = 12;

// Field pairs, each field one slice far shorter than the scanner's look-ahead.
Bytes FieldPairs() {
  test_h264::SpsFields sps;
  sps.frameMbsOnly = false;
  Bytes stream = test_parsing::Join({test_h264::Sps(sps), test_h264::Pps()});
  for (uint32_t i = 0; i < kFields; ++i) {
    test_h264::SliceFields slice;
    slice.nalType = i == 0 ? 5 : 1;
    slice.sliceType = i == 0 ? 7 : 5;
    slice.frameNum = i / 2;
    slice.field = true;
    slice.bottom = i % 2 == 1;
    slice.pocLsb = i;
    stream = test_parsing::Join({stream, test_h264::AnnexB(test_h264::SliceNal(slice, sps))});
  }
  return stream;
}

Bytes InProgramStream(const Bytes& es) {
  test_parsing::PsWriter writer;
  for (size_t offset = 0; offset < es.size(); offset += 100) {
    writer.Pack();
    // The last piece may be shorter: 250 bytes would go out as 100, 100 and 50.
    writer.Pes({0xE0,
                Bytes(es.begin() + static_cast<long>(offset),
                      es.begin() + static_cast<long>(std::min(offset + 100, es.size()))),
                offset * 30, false, 0});
  }
  return writer.bytes;
}

Bytes InTransportStream(const Bytes& es) {
  constexpr uint16_t kPmtPid = 0x100, kVideoPid = 0x101;
  Bytes stream = test_parsing::Join(
      {test_parsing::Packet(0, true, 0, test_parsing::WithPointer(test_parsing::PAT(1, kPmtPid))),
       test_parsing::Packet(
           kPmtPid, true, 0,
           test_parsing::WithPointer(test_parsing::PMT(1, test_parsing::PMTEntry(0x1B, kVideoPid))))});
  // The whole stream becomes one PES packet, so no later PES header marks where the last field
  // ends.
  const Bytes pes = test_parsing::Join({test_parsing::Pes(0xE0, 0), es});
  uint8_t counter = 0;
  // 184 bytes fill a 188-byte transport packet behind its 4-byte header; only the first packet is
  // flagged as a unit start.
  for (size_t offset = 0; offset < pes.size(); offset += 184) {
    const Bytes payload(pes.begin() + static_cast<long>(offset),
                        pes.begin() + static_cast<long>(std::min(offset + 184, pes.size())));
    stream =
        test_parsing::Join({stream, test_parsing::Packet(kVideoPid, offset == 0, counter++, payload, true)});
  }
  return stream;
}

Bytes InPva(const Bytes& es) {
  std::vector<test_parsing::PvaPacket> written;
  return test_parsing::WritePva(es, {}, 100, 1, &written);
}

TEST(ContainerLastFields, EveryFieldReachesTheTypedStream) {
  const Bytes es = FieldPairs();
  const auto bare = test_parsing::BareUnits<SPL_H264::H264ParserProcessorInPlace>(es);
  // Without this count, a parser that dropped the same last fields in both paths would still
  // compare equal.
  ASSERT_EQ(
      std::count_if(bare.begin(), bare.end(), [](const auto& unit) { return unit.state == SPL_H264::Slice; }),
      kFields);
  const struct {
    Container container;
    Bytes bytes;
  } cases[] = {{Container::Program, InProgramStream(es)},
               {Container::Transport, InTransportStream(es)},
               {Container::Pva, InPva(es)}};
  for (const auto& c : cases) {
    for (uint32_t blockSize : {1u, 5u, 9u, 188u, 65536u}) {
      SCOPED_TRACE(testing::Message()
                   << "container " << static_cast<int>(c.container) << " block size " << blockSize);
      test_parsing::VideoUnits<SPL_H264::E_H264StreamState> video(SPL::ST_H264);
      test_parsing::Demux(c.container, c.bytes, blockSize, &video);
      EXPECT_TRUE(video.elementary == es);
      EXPECT_EQ(video.InElementaryStream(), bare);
    }
  }
}

}  // namespace

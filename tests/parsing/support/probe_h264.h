// Runs every H.264 parse, the picture state, the processors and the
// detector over one block, for the robustness tests and the fuzz target.
#pragma once

#include <cstdint>

#include "parsing/elementary/h264/h264_parser.h"
#include "parsing/elementary/h264/h264_stream_descriptor.h"

namespace test_parsing {

// An SPS (High, MBAFF, NAL HRD, pic_struct) and its PPS as x264 writes them,
// so the SEI and slice parses get past their parameter-set checks.
inline const SPL_H264::H264HdrSeqParSet& ProbeSeqParSet() {
  static const SPL_H264::H264HdrSeqParSet sps = [] {
    const uint8_t nal[] = {0x67, 0x64, 0x00, 0x15, 0xAC, 0xD9, 0x41, 0x41, 0x0F, 0xCB, 0x80, 0x88, 0x00,
                           0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x01, 0x93, 0x02, 0x00, 0x04, 0x93,
                           0xE0, 0x00, 0xF4, 0x25, 0x36, 0x18, 0x07, 0xC5, 0x0A, 0x65, 0x80};
    SPL_H264::H264HdrSeqParSet parsed;
    parsed.ParseNalUnit(nal, sizeof nal);
    return parsed;
  }();
  return sps;
}

inline const SPL_H264::H264HdrPictParSet& ProbePictParSet() {
  static const SPL_H264::H264HdrPictParSet pps = [] {
    const uint8_t nal[] = {0x68, 0xFB, 0xAC, 0xB2, 0x2C};
    SPL_H264::H264HdrPictParSet parsed;
    parsed.ParseNalUnit(nal, sizeof nal);
    return parsed;
  }();
  return pps;
}

// Feeds the slices that a consumer finds at every start code of the block
// into a picture state, with the parameter sets the block itself carries.
inline void ProbeH264PictureState(const uint8_t* data, uint32_t size) {
  SPL_H264::H264Parser parser;
  SPL_H264::H264ParserConsumer consumer;
  SPL_H264::H264StateSlices state;
  parser.SetData(data, size);
  while (const uint8_t* hit = parser.FindNextHeader()) {
    SPL::BaseEvent* event = consumer.OnHeader(0, hit, parser.GetBytesFromHeader());
    if (const auto* slice = SPL_H264::H264Stream::HeaderOf<SPL_H264::H264HdrSlice>(event)) {
      state.Update(*slice, consumer.GetSeqParSet());
      state.GetPictureOrderCount();
    }
  }
}

inline void ProbeH264(const uint8_t* data, uint32_t size) {
  const auto& sps = ProbeSeqParSet();
  const auto& pps = ProbePictParSet();
  SPL_H264::H264HdrNU unit;
  unit.Parse(data, size);
  SPL_H264::H264HdrAccessUD delimiter;
  delimiter.Parse(data, size);
  SPL_H264::H264HdrSeqParSet seqParSet;
  seqParSet.Parse(data, size);
  seqParSet.GetFrameDuration();
  seqParSet.ParseNalUnit(data, size);
  seqParSet.GetFrameDuration();
  SPL_H264::H264HdrPictParSet pictParSet;
  pictParSet.Parse(data, size);
  pictParSet.ParseNalUnit(data, size);
  SPL_H264::H264HdrSEI sei;
  sei.ParseWith(data, size, sps);
  SPL_H264::H264HdrSlice slice;
  SPL_H264::H264StateSlices state;
  if (slice.ParseWith(data, size, sps, pps)) state.Update(slice, sps);
  if (slice.ParseNalUnit(data, size, sps, pps)) state.Update(slice, sps);
  ProbeH264PictureState(data, size);

  SPL_H264::H264StreamDescriptor detector;
  detector.Detect(data, size);

  // Processors, whole and in two pieces. Reset returns them to their first
  // state; keeping them saves allocating their 1 MiB buffers every time.
  thread_local SPL_H264::H264ParserProcessorInPlace annexB;
  thread_local SPL_H264::H264ParserProcessor plain;
  thread_local SPL_H264::H264ParserProcessorNALU lengthPrefixed;
  annexB.Reset();
  plain.Reset();
  lengthPrefixed.Reset();
  const uint32_t half = size / 2;
  annexB.Process(0, data, half, 1);
  annexB.Process(half, data + half, size - half, 0);
  plain.Process(0, data, size, 1);
  lengthPrefixed.Process(0, data, half, 0, 1);
  lengthPrefixed.Process(half, data + half, size - half, 0, 0);
}

}  // namespace test_parsing

// Runs every header parse, detector and processor of the library over one
// block, for the robustness test and the fuzz target: none may read outside
// the block or fail in any other way than by returning false. Header-only so
// that the fuzz target can take it without the test harness.
#pragma once

#include <cstdint>

#include "parsing/core/bitstream_reader.h"
#include "parsing/core/tav_aes3.h"
#include "parsing/elementary/aac/aac_parser.h"
#include "parsing/elementary/dv/dv_stream_descriptor.h"
#include "parsing/elementary/mpeg_audio/aes_parser.h"
#include "parsing/elementary/mpeg_video/ves_parser.h"
#include "parsing/elementary/mpeg_video/ves_stream_detector.h"
#include "tests/parsing/support/probe_audio.h"
#include "tests/parsing/support/probe_h264.h"
#include "tests/parsing/support/probe_h263_vc1.h"
#include "tests/parsing/support/probe_mpeg4.h"

namespace test_parsing {

inline void ProbeEverything(const uint8_t* data, uint32_t size) {
  SPL_DV::DVStreamDescriptor dv;
  dv.Detect(data, size);
  for (int mode = 0; mode < 3; ++mode) {
    SPL_VES::VESStreamDetector video;
    video.Detect(data, size, mode);
    SPL_AES::AESStreamDescriptor mpegAudio;
    mpegAudio.Detect(data, size, mode);
    SPL_AAC::AACStreamDescriptor aac;
    aac.Detect(data, size, mode);
  }
  SPL_AAC::AACStreamDescriptor latm;
  latm.DetectLATM(data, size);
  SPL_TAV_AES3::TAV_AES3StreamDetector aes3;
  aes3.Detect(data, size);
  SPL_VES::VESHdrSeqDisplayExt display;
  display.Parse(data, size);
  SPL_VES::VESSystemHdr system;
  system.Parse(data, size);
  SPL_AAC::AACAudioSpecificConfig config;
  config.Parse(data, size);

  SPL::BitstreamReader reader(true);
  reader.SetData(data, size);
  while (!reader.IsOverrun()) {
    reader.ReadUE();
    reader.ReadSE();
    reader.ReadBits(7);
  }

  // Processors, whole and in two pieces.
  SPL_VES::VESParserProcessorInPlace videoProcessor;
  SPL_AES::AESParserProcessorInPlace audioProcessor;
  SPL_AAC::AACParserProcessor aacProcessor;
  const uint32_t half = size / 2;
  videoProcessor.Process(0, data, half, 1);
  videoProcessor.Process(half, data + half, size - half, 0);
  audioProcessor.Process(0, data, half, 1);
  audioProcessor.Process(half, data + half, size - half, 0);
  aacProcessor.Process(0, data, size, 1);
  ProbeAudioStreams(data, size);
  ProbeH264(data, size);
  ProbeMPEG4(data, size);
  ProbeH263VC1(data, size);
}

}  // namespace test_parsing

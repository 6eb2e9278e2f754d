// Every MPEG-4 descriptor and visual header parse, the detector and the
// processors over one block, for the robustness tests and the fuzz target.
#pragma once

#include <cstdint>
#include <vector>

#include "parsing/core/bitstream_writer.h"
#include "parsing/elementary/mpeg4/mpeg4_descriptors.h"
#include "parsing/elementary/mpeg4/mpeg4_headers.h"
#include "parsing/elementary/mpeg4/mpeg4_parser.h"

namespace test_parsing {

// Each descriptor class at the block start and the walk over the block;
// whatever parses is written back into a buffer that may be too small.
inline void ProbeMPEG4Descriptors(const uint8_t* data, uint32_t size) {
  std::vector<uint8_t> out(size / 2 + 1);
  uint32_t consumed = 0;
  const auto writeBack = [&](const auto& descriptor) {
    SPL::BitstreamWriter writer(out.data(), static_cast<uint32_t>(out.size()));
    descriptor.Write(writer);
  };
  SPL_MPEG4::MPEG4DescriptorIOD iod;
  if (iod.Parse(data, size, &consumed)) writeBack(iod);
  SPL_MPEG4::MPEG4DescriptorOD od;
  if (od.Parse(data, size, &consumed)) {
    writeBack(od);
    od.Update(od);
  }
  SPL_MPEG4::MPEG4DescriptorES es;
  if (es.Parse(data, size, &consumed)) writeBack(es);
  SPL_MPEG4::MPEG4DescriptorDecoderConfig decoderConfig;
  if (decoderConfig.Parse(data, size, &consumed)) writeBack(decoderConfig);
  SPL_MPEG4::MPEG4DescriptorSLConfig slConfig;
  if (slConfig.Parse(data, size, &consumed)) writeBack(slConfig);
  for (const auto& [objectType, streamType] : {std::pair{0x40, 5}, std::pair{0x21, 4}, std::pair{0x20, 4}}) {
    SPL_MPEG4::MPEG4DescriptorDecoderSpecificInfo info;
    if (info.Parse(data, size, &consumed, static_cast<uint8_t>(objectType), static_cast<uint8_t>(streamType))) {
      writeBack(info);
    }
  }
  SPL_MPEG4::MPEG4DescriptorParser walk;
  walk.ParseDescriptors(data, size);

  // An SL header under every predefined configuration and a wide one.
  SPL_MPEG4::MPEG4HdrSyncLayer syncLayer;
  if (slConfig.IsValid()) syncLayer.ParseWith(data, size, slConfig);
  SPL_MPEG4::MPEG4DescriptorSLConfig wide;
  wide.valid = 1;
  wide.useAccessUnitStartFlag = wide.useTimeStampsFlag = wide.usePaddingFlag = 1;
  wide.OCRLength = wide.timeStampLength = 64;
  wide.AU_Length = wide.instantBitrateLength = 32;
  wide.AU_seqNumLength = wide.packetSeqNumLength = 31;
  wide.degradationPriorityLength = 15;
  syncLayer.ParseWith(data, size, wide);
}

inline void ProbeMPEG4(const uint8_t* data, uint32_t size) {
  ProbeMPEG4Descriptors(data, size);

  SPL_MPEG4::MPEG4StreamDescriptor detector;
  detector.Detect(data, size);
  SPL_MPEG4::MPEG4HdrVidObjLayer layer;
  SPL_MPEG4::MPEG4HdrVidObjPlane plane;
  plane.ParseCodingType(data, size);
  if (layer.Parse(data, size)) plane.ParseWith(data, size, layer);
  SPL_MPEG4::MPEG4HdrVisObjSeqStart sequence;
  sequence.Parse(data, size);
  SPL_MPEG4::MPEG4HdrVisObjStart object;
  object.Parse(data, size);
  SPL_MPEG4::MPEG4HdrGOV gov;
  gov.Parse(data, size);

  // Processors, whole and in two pieces.
  SPL_MPEG4::MPEG4ParserProcessorInPlace inPlace;
  SPL_MPEG4::MPEG4ParserProcessor plain;
  const uint32_t half = size / 2;
  inPlace.Process(0, data, half, 1);
  inPlace.Process(half, data + half, size - half, 0);
  plain.Process(0, data, size, 1);
}

}  // namespace test_parsing

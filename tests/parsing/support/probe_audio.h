// Runs every parse, detector and processor of the AC-3, AES3, LPCM, headered
// LPCM and WAVE readers over one block (see probe_everything.h).
#pragma once

#include <cstdint>

#include "parsing/core/tav_lpcm.h"
#include "parsing/core/wave.h"
#include "parsing/elementary/ac3/ac3_parser.h"
#include "parsing/elementary/aes3/aes3_headers.h"
#include "parsing/elementary/lpcm/lpcm_stream.h"

namespace test_parsing {

inline void ProbeAudioStreams(const uint8_t* data, uint32_t size) {
  for (bool strict : {false, true}) {
    SPL_AC3::AC3StreamDescriptor ac3;
    ac3.Detect(data, size, strict);
  }
  // The plain processor: the in-place one differs only by the shared
  // buffering, which the other formats' probes exercise.
  SPL_AC3::AC3ParserProcessor ac3Processor;
  ac3Processor.Process(0, data, size, 1);

  // AES3 and LPCM payloads: every start of the first bytes as a packet.
  SPL_AES3::AES3StreamDescriptor aes3;
  SPL_LPCM::LPCMStream lpcm;
  SPL_LPCM::LPCMStreamDescriptor lpcmDescriptor;
  for (uint32_t offset = 0; offset < size && offset < 16; ++offset) {
    aes3.Detect(data + offset, size - offset);
    lpcm.Process(offset, data + offset, size - offset, 1);
    lpcmDescriptor.Detect(data + offset, size - offset);
  }

  SPL_TAV_LPCM::TAV_LPCMStreamDetector headeredLpcm;
  headeredLpcm.Detect(data, size);
  SPL_Wave::WaveStreamDetector wave;
  wave.Detect(data, size);
}

}  // namespace test_parsing

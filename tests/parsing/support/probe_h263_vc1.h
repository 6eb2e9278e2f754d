// Every H.263 and VC-1 parse, detector and stream over one block, for the
// robustness tests and the fuzz target.
#pragma once

#include <cstdint>

#include "parsing/elementary/h263/h263_parser.h"
#include "parsing/elementary/vc1/vc1_parser.h"

namespace test_parsing {

inline void ProbeH263VC1(const uint8_t* data, uint32_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    SPL_H263::H263StreamDescriptor h263;
    h263.Detect(data, size, mode);
  }
  SPL_H263::H263HdrPicture picture;
  picture.Parse(data, size);
  SPL_H263::H263ParserProcessor h263Processor;
  h263Processor.Process(0, data, size, 1);

  SPL_VC1::VC1StreamDescriptor vc1;
  vc1.Detect(data, size);
  SPL_VC1::VC1HdrSequenceLayer sequence;
  if (sequence.Parse(data, size)) sequence.GetFrameDuration();
  SPL_VC1::VC1ParserProcessor vc1Processor;
  vc1Processor.Process(0, data, size, 1);
}

}  // namespace test_parsing

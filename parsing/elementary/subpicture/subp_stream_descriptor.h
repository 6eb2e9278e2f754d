// Descriptor of a DVD sub-picture sub-stream of private stream 1. Nothing is
// parsed to recognise one: the sub-stream id says it all, so a descriptor is
// detected from the moment it exists. It is a plain value: whoever reports a
// sub-picture stream hands over one it owns (or a copy), never a heap object
// the receiver would have to free.
#pragma once

#include "parsing/core/stream.h"

namespace SPL_SUBP {

class SUBPStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  SUBPStreamDescriptor() { SetDetected(true); }

  // Keeps the detected flag and the header bytes.
  void Reset() override {}
};

}  // namespace SPL_SUBP

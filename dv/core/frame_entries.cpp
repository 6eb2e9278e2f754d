// The frame pipelines plug in here. Until a direction has its pipeline, its
// entry fails every frame with the failure result. The encoder's entry is in
// encoder.cpp.
#include "dv/core/frame_entries.h"

int32_t dv_decode_frame(DVHandle*, const uint8_t*, uint32_t, uint8_t*, int32_t, uint32_t, uint32_t,
                        uint32_t, DVPixelFormat) {
  return 0;
}

// The frame pipelines plug in here. Until a direction has its pipeline, its
// entry fails every frame with the failure result. The decoder's entry lives
// with its pipeline (dv/core/decoder.cpp).
#include "dv/core/frame_entries.h"

int32_t dv_encode_frame(DVHandle*, uint8_t*, const uint8_t*, int32_t, uint32_t, uint32_t, uint32_t,
                        DVPixelFormat) {
  return 0;
}

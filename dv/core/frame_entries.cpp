// The frame pipelines plug in here. Until a direction has its pipeline, its
// entry fails every frame with the failure result.
#include "dv/core/frame_entries.h"

int32_t dv_decode_frame(DVHandle*, const uint8_t*, uint32_t, uint8_t*, int32_t, uint32_t, uint32_t,
                        uint32_t, DVPixelFormat) {
  return 0;
}

int32_t dv_encode_frame(DVHandle*, uint8_t*, const uint8_t*, int32_t, uint32_t, uint32_t, uint32_t,
                        DVPixelFormat) {
  return 0;
}

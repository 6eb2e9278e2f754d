// The entries of the two frame pipelines. With a handle they work on the
// handle's pools (the caller holds its lock); with a null handle they build a
// temporary pool for the call and join its threads before returning.
#pragma once

#include <cstdint>

#include "dv/core/pixel_format.h"

struct DVHandle;

// 1 decoded, 2 decoded with damaged macroblocks left out, 0 failure.
int32_t dv_decode_frame(DVHandle* handle, const uint8_t* frame, uint32_t frame_length,
                        uint8_t* destination, int32_t row_bytes, uint32_t width, uint32_t height,
                        uint32_t flags, DVPixelFormat format);

// DV bytes written, 0 on failure.
int32_t dv_encode_frame(DVHandle* handle, uint8_t* output, const uint8_t* source, int32_t row_bytes,
                        uint32_t width, uint32_t height, uint32_t flags, DVPixelFormat format);

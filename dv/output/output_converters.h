// Decoder output converters: one factory per destination pixel format. The
// core picks the factory with dv_output_converter_factory, then drives the
// record (configure, store every macroblock, convert or finish, release,
// destroy) within one frame.
#pragma once

#include <cstdint>

#include "dv/core/converters.h"

// Results of configure. The core fails the frame on any non-zero value.
enum DVOutputConfigureResult : uint32_t {
  kDVOutputConfigured = 0,
  kDVOutputNoMemory = 1,        // the work buffer could not be allocated
  kDVOutputBadDestination = 2,  // null, or smaller than the picture the path writes
  kDVOutputUnsupported = 3,     // no kernels for this stream type and output size
};

DVOutputConverter* dv_create_output_converter_uyvy(uint32_t unused, uint32_t stream_type, uint32_t half_size,
                                                   uint32_t letterbox);
DVOutputConverter* dv_create_output_converter_uyvy_unclamped(uint32_t unused, uint32_t stream_type,
                                                             uint32_t half_size, uint32_t letterbox);
DVOutputConverter* dv_create_output_converter_yuy2(uint32_t unused, uint32_t stream_type, uint32_t half_size,
                                                   uint32_t letterbox);
DVOutputConverter* dv_create_output_converter_yuy2_unclamped(uint32_t unused, uint32_t stream_type,
                                                             uint32_t half_size, uint32_t letterbox);

// The factory for an internal pixel format (DVPixelFormat); null for a
// format the decoder has no converter for.
DVOutputConverterFactory dv_output_converter_factory(uint32_t pixel_format);

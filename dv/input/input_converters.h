// Encoder input converters: one factory per source pixel variant. The core
// picks the factory with dv_input_converter_factory, then drives the record
// (configure, prepare, fetch every macroblock, destroy).
#pragma once

#include <cstdint>

#include "dv/core/converters.h"

// Results of configure. The core fails the frame on any non-zero value.
enum DVInputConfigureResult : uint32_t {
  kDVInputConfigured = 0,
  kDVInputNoMemory = 1,      // the work buffer could not be allocated
  kDVInputBadSource = 2,     // null source, or smaller than what the stream type reads
  kDVInputUnsupported = 3,   // no kernels for this stream type and width
};

DVInputConverter* dv_create_input_converter_vuya(uint32_t unused, uint32_t stream_type);
DVInputConverter* dv_create_input_converter_vuya_over_black(uint32_t unused, uint32_t stream_type);
DVInputConverter* dv_create_input_converter_uyvy(uint32_t unused, uint32_t stream_type);
DVInputConverter* dv_create_input_converter_uyvy_unclamped(uint32_t unused, uint32_t stream_type);
DVInputConverter* dv_create_input_converter_yuy2(uint32_t unused, uint32_t stream_type);
DVInputConverter* dv_create_input_converter_yuy2_unclamped(uint32_t unused, uint32_t stream_type);
DVInputConverter* dv_create_input_converter_bgr3(uint32_t unused, uint32_t stream_type);
DVInputConverter* dv_create_input_converter_bgr3_studio(uint32_t unused, uint32_t stream_type);
DVInputConverter* dv_create_input_converter_bgr4(uint32_t unused, uint32_t stream_type);
DVInputConverter* dv_create_input_converter_bgra_over_black(uint32_t unused, uint32_t stream_type);
DVInputConverter* dv_create_input_converter_bgr4_studio(uint32_t unused, uint32_t stream_type);
DVInputConverter* dv_create_input_converter_bgr4_studio_over_black(uint32_t unused,
                                                                   uint32_t stream_type);

// The factory for an internal pixel format (DVPixelFormat) and the caller's
// flags (only the alpha-over-black bit counts, and only for VUYA, BGRA and
// studio-range BGR4); null for a format the encoder does not take.
DVInputConverterFactory dv_input_converter_factory(uint32_t pixel_format, uint32_t flags);

// The operations every input converter shares, and the choice of factory by
// pixel format.
#include <cstdlib>

#include "dv/core/pixel_format.h"
#include "dv/input/input_kernels.h"
#include "korvan/korvan.h"

// Builds, checks and tears down the converter record, a table of function pointers plus the source
// description that the format kernels read. A factory starts from a zeroed record whose configure
// refuses the frame, then overwrites the slots that its stream type supports. Configure stores the
// source first and checks it second, because the check reads the stored fields. The record owns
// raw_work_buffer, so destroy releases that before it frees the record itself.
uint32_t dv_release_input_buffer(DVInputConverter* self) {
  if (self->raw_work_buffer) {
    std::free(self->raw_work_buffer);
    self->raw_work_buffer = nullptr;
  }
  return 0;
}

void dv_destroy_input_converter(DVInputConverter* self) {
  dv_release_input_buffer(self);
  std::free(self);
}

void dv_prepare_frame_none(DVInputConverter*) {}

uint32_t dv_configure_input_unsupported(DVInputConverter* self, const uint8_t* source,
                                        int32_t row_bytes, uint32_t width, uint32_t height) {
  dv_store_input_source(self, source, row_bytes, width, height);
  return kDVInputUnsupported;
}

DVInputConverter* dv_allocate_input_converter(uint32_t stream_type) {
  auto* self = static_cast<DVInputConverter*>(std::calloc(1, sizeof(DVInputConverter)));
  if (!self) return nullptr;
  // Stands until the factory installs a real configure, so a stream type without a case there
  // still gets a record that reports kDVInputUnsupported instead of calling through null.
  self->configure = dv_configure_input_unsupported;
  self->prepare_frame = dv_prepare_frame_none;
  self->prepare_lines = nullptr;
  self->release_buffer = dv_release_input_buffer;
  self->destroy = dv_destroy_input_converter;
  self->stream_type = stream_type;
  return self;
}

void dv_store_input_source(DVInputConverter* self, const uint8_t* source, int32_t row_bytes,
                           uint32_t width, uint32_t height) {
  self->source = source;
  self->row_bytes = row_bytes;
  self->width = width;
  self->height = height;
}

uint32_t dv_check_input_source(const DVInputConverter* self, uint32_t read_width,
                               uint32_t read_height, int bytes_per_pixel) {
  // Row bytes may be negative (bottom-up); only their size matters here.
  const int64_t row_span = self->row_bytes < 0 ? -static_cast<int64_t>(self->row_bytes)
                                               : static_cast<int64_t>(self->row_bytes);
  // A larger picture passes, since only its top-left part is read. For 720 pixels of 4 bytes the
  // row span must reach 2880, so row_bytes of 2880 or -2880 fits and 2160 does not.
  const bool fits = self->source != nullptr && self->width >= read_width &&
                    self->height >= read_height &&
                    row_span >= static_cast<int64_t>(read_width) * bytes_per_pixel;
  return fits ? kDVInputConfigured : kDVInputBadSource;
}

DVInputConverterFactory dv_input_converter_factory(uint32_t pixel_format, uint32_t flags) {
  const bool over_black = (flags & kDVFlagAlphaOverBlack) != 0;
  switch (pixel_format) {
    case kDVPixelVUYA:
      return over_black ? dv_create_input_converter_vuya_over_black
                        : dv_create_input_converter_vuya;
    case kDVPixelUYVY:
      return dv_create_input_converter_uyvy;
    case kDVPixelUYVYUnclamped:
      return dv_create_input_converter_uyvy_unclamped;
    case kDVPixelYUY2:
      return dv_create_input_converter_yuy2;
    case kDVPixelYUY2Unclamped:
      return dv_create_input_converter_yuy2_unclamped;
    case kDVPixelBGR3:
      return dv_create_input_converter_bgr3;
    case kDVPixelBGR3Studio:
      return dv_create_input_converter_bgr3_studio;
    case kDVPixelBGR4:
      return dv_create_input_converter_bgr4;
    // Without the flag, BGRA shares the plain BGR4 converter; only the over-black form has a
    // factory of its own.
    case kDVPixelBGRA:
      return over_black ? dv_create_input_converter_bgra_over_black
                        : dv_create_input_converter_bgr4;
    case kDVPixelBGR4Studio:
      return over_black ? dv_create_input_converter_bgr4_studio_over_black
                        : dv_create_input_converter_bgr4_studio;
    default:
      return nullptr;
  }
}

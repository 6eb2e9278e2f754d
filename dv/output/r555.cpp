// Dithered 16-bit 5-5-5 RGB output ("R555", decoding only).
#include "dv/output/output_kernels.h"

DVOutputConverter* dv_create_output_converter_rgb555(uint32_t, uint32_t stream_type, uint32_t half_size,
                                                     uint32_t letterbox) {
  return dv_create_output_converter_with<DVPackRgb555>(stream_type, half_size, letterbox);
}

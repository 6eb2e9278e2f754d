// Dithered 16-bit 5-6-5 RGB output ("R565", decoding only).
#include "dv/output/output_kernels.h"

DVOutputConverter* dv_create_output_converter_rgb565(uint32_t, uint32_t stream_type, uint32_t half_size,
                                                     uint32_t letterbox) {
  return dv_create_output_converter_with<DVPackRgb565>(stream_type, half_size, letterbox);
}

// VUYA 4:4:4 output with alpha: Cr, Cb, Y, 255 per pixel, samples as decoded.
#include "dv/output/output_kernels.h"

DVOutputConverter* dv_create_output_converter_vuya(uint32_t, uint32_t stream_type, uint32_t half_size,
                                                   uint32_t letterbox) {
  return dv_create_output_converter_with<DVPackVuya>(stream_type, half_size, letterbox);
}

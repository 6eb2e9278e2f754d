// 32-bit B, G, R, X output (X = 255): "BGR4" and "BGRA" in full range,
// "R32C" in studio range.
#include "dv/output/output_kernels.h"

DVOutputConverter* dv_create_output_converter_bgr4(uint32_t, uint32_t stream_type, uint32_t half_size,
                                                   uint32_t letterbox) {
  return dv_create_output_converter_with<DVPackBgr4>(stream_type, half_size, letterbox);
}

DVOutputConverter* dv_create_output_converter_bgr4_studio(uint32_t, uint32_t stream_type, uint32_t half_size,
                                                          uint32_t letterbox) {
  return dv_create_output_converter_with<DVPackBgr4Studio>(stream_type, half_size, letterbox);
}

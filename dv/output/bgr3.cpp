// 24-bit B, G, R output: "BGR3" in full range, "R24C" in studio range.
#include "dv/output/output_kernels.h"

DVOutputConverter* dv_create_output_converter_bgr3(uint32_t, uint32_t stream_type, uint32_t half_size,
                                                   uint32_t letterbox) {
  return dv_create_output_converter_with<DVPackBgr3>(stream_type, half_size, letterbox);
}

DVOutputConverter* dv_create_output_converter_bgr3_studio(uint32_t, uint32_t stream_type, uint32_t half_size,
                                                          uint32_t letterbox) {
  return dv_create_output_converter_with<DVPackBgr3Studio>(stream_type, half_size, letterbox);
}

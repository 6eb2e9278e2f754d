// Y-Cb-Y-Cr packed 4:2:2 output ("YUY2"/"YUYV" clamped to video levels, "YuYv" as decoded).
#include "dv/output/output_kernels.h"

// Both factories drop their first argument and forward the other three unchanged to the shared
// packed 4:2:2 template.
DVOutputConverter* dv_create_output_converter_yuy2(uint32_t, uint32_t stream_type, uint32_t half_size,
                                                   uint32_t letterbox) {
  return dv_create_packed422_converter<DVPackYuy2>(stream_type, half_size, letterbox);
}

DVOutputConverter* dv_create_output_converter_yuy2_unclamped(uint32_t, uint32_t stream_type,
                                                             uint32_t half_size, uint32_t letterbox) {
  // The packer type alone selects unclamped samples; no runtime flag is passed.
  return dv_create_packed422_converter<DVPackYuy2Unclamped>(stream_type, half_size, letterbox);
}

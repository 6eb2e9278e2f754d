// 24-bit B, G, R sources in full or studio range.
#include "dv/input/input_kernels.h"

DVInputConverter* dv_create_input_converter_bgr3(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceBgr3>(stream_type);
}

DVInputConverter* dv_create_input_converter_bgr3_studio(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceBgr3Studio>(stream_type);
}

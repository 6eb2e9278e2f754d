// 32-bit B, G, R, A sources in full or studio range, alpha ignored or composited over black.
#include "dv/input/input_kernels.h"

DVInputConverter* dv_create_input_converter_bgr4(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceBgr4>(stream_type);
}

DVInputConverter* dv_create_input_converter_bgra_over_black(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceBgraOverBlack>(stream_type);
}

DVInputConverter* dv_create_input_converter_bgr4_studio(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceBgr4Studio>(stream_type);
}

DVInputConverter* dv_create_input_converter_bgr4_studio_over_black(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceBgr4StudioOverBlack>(stream_type);
}

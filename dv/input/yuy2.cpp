// YUY2 sources: packed 4:2:2 Y'0, Cb, Y'1, Cr, clamped to video levels or taken as they are.
#include "dv/input/input_kernels.h"

DVInputConverter* dv_create_input_converter_yuy2(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceYuy2>(stream_type);
}

DVInputConverter* dv_create_input_converter_yuy2_unclamped(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceYuy2Unclamped>(stream_type);
}

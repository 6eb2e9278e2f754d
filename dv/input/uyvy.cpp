// UYVY sources: packed 4:2:2 Cb, Y'0, Cr, Y'1, clamped to video levels or taken as they are.
#include "dv/input/input_kernels.h"

DVInputConverter* dv_create_input_converter_uyvy(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceUyvy>(stream_type);
}

DVInputConverter* dv_create_input_converter_uyvy_unclamped(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceUyvyUnclamped>(stream_type);
}

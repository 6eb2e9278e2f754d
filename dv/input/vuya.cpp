// VUYA sources: 4:4:4 Y'CbCr with alpha (Cr, Cb, Y', A), plain or composited over black.
#include "dv/input/input_kernels.h"

DVInputConverter* dv_create_input_converter_vuya(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceVuya>(stream_type);
}

DVInputConverter* dv_create_input_converter_vuya_over_black(uint32_t, uint32_t stream_type) {
  return dv_create_input_converter<DVSourceVuyaOverBlack>(stream_type);
}

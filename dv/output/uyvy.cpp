// Cb-Y-Cr-Y packed 4:2:2 output ("UYVY" clamped to video levels, "UyVy" as decoded).
#include "dv/output/output_kernels.h"

// Both factories ignore their first argument and hand the rest to one shared packed 4:2:2
// template.
DVOutputConverter* dv_create_output_converter_uyvy(uint32_t, uint32_t stream_type, uint32_t half_size,
                                                   uint32_t letterbox) {
  return dv_create_packed422_converter<DVPackUyvy>(stream_type, half_size, letterbox);
}

DVOutputConverter* dv_create_output_converter_uyvy_unclamped(uint32_t, uint32_t stream_type,
                                                             uint32_t half_size, uint32_t letterbox) {
  // Only the packer type differs from the clamped factory, so the choice is fixed at compile time.
  return dv_create_packed422_converter<DVPackUyvyUnclamped>(stream_type, half_size, letterbox);
}

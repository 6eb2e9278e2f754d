// The decoder's choice of output converter by pixel format.
#include "dv/core/pixel_format.h"
#include "dv/output/output_converters.h"

DVOutputConverterFactory dv_output_converter_factory(uint32_t pixel_format) {
  switch (pixel_format) {
    case kDVPixelUYVY:
      return dv_create_output_converter_uyvy;
    case kDVPixelUYVYUnclamped:
      return dv_create_output_converter_uyvy_unclamped;
    case kDVPixelYUY2:
      return dv_create_output_converter_yuy2;
    case kDVPixelYUY2Unclamped:
      return dv_create_output_converter_yuy2_unclamped;
    default:  // the VUYA and RGB outputs are not part of this build yet
      return nullptr;
  }
}

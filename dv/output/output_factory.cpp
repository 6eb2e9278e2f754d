// The decoder's choice of output converter by pixel format.
#include "dv/core/pixel_format.h"
#include "dv/output/output_converters.h"

// Maps a pixel format to the address of its factory without calling it, so no record exists until
// the caller invokes the result with a stream type and the half-size and letterbox flags.
DVOutputConverterFactory dv_output_converter_factory(uint32_t pixel_format) {
  switch (pixel_format) {
    case kDVPixelUYVY:
      return dv_create_output_converter_uyvy;
    // Clamping is a template parameter of the 4:2:2 packers, not a run-time flag, so it has to be
    // settled here by format.
    case kDVPixelUYVYUnclamped:
      return dv_create_output_converter_uyvy_unclamped;
    case kDVPixelYUY2:
      return dv_create_output_converter_yuy2;
    case kDVPixelYUY2Unclamped:
      return dv_create_output_converter_yuy2_unclamped;
    case kDVPixelVUYA:
      return dv_create_output_converter_vuya;
    case kDVPixelBGR3:
      return dv_create_output_converter_bgr3;
    case kDVPixelBGR3Studio:
      return dv_create_output_converter_bgr3_studio;
    case kDVPixelBGR4:
      return dv_create_output_converter_bgr4;
    case kDVPixelBGR4Studio:
      return dv_create_output_converter_bgr4_studio;
    case kDVPixelRGB555:
      return dv_create_output_converter_rgb555;
    case kDVPixelRGB565:
      return dv_create_output_converter_rgb565;
    default:
      // Test the result before calling through it: null is the only sign of an unknown format.
      return nullptr;
  }
}

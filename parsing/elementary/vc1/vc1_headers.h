// Headers of VC-1 advanced-profile elementary streams (SMPTE 421M,
// start-code encapsulation): sequence layer, entry point and the start of
// the frame header. Each parse takes the bytes from the start code on and
// reads them with emulation-prevention bytes removed.
#pragma once

#include <array>
#include <cstdint>

#include "parsing/core/parser.h"

namespace SPL_VC1 {

class VC1HdrSequenceLayer : public SPL::BaseHeaderSimple {
 public:
  static constexpr uint32_t kMaxLeakyBuckets = 32;

  bool Parse(const uint8_t* data, uint32_t size);
  // 100-ns units: from the frame-rate fields, else 400000 for 576 or 288
  // coded lines and 333333 otherwise.
  uint32_t GetFrameDuration() const;

  uint8_t PROFILE = 0;
  uint8_t LEVEL = 0;
  uint8_t COLORDIFF_FORMAT = 0;
  uint8_t FRMRTQ_POSTPROC = 0;
  uint8_t BITRTQ_POSTPROC = 0;
  uint8_t POSTPROCFLAG = 0;
  uint16_t MAX_CODED_WIDTH = 0;   // (width / 2) - 1
  uint16_t MAX_CODED_HEIGHT = 0;  // (height / 2) - 1
  uint8_t PULLDOWN = 0;
  uint8_t INTERLACE = 0;
  uint8_t TFCNTRFLAG = 0;
  uint8_t FINTERPFLAG = 0;
  uint8_t PSF = 0;
  uint8_t DISPLAY_EXT = 0;
  uint16_t DISP_HORIZ_SIZE = 0;
  uint16_t DISP_VERT_SIZE = 0;
  uint8_t ASPECT_RATIO_FLAG = 0;
  uint8_t ASPECT_RATIO = 0;
  uint8_t ASPECT_HORIZ_SIZE = 0;
  uint8_t ASPECT_VERT_SIZE = 0;
  uint8_t FRAMERATE_FLAG = 0;
  uint8_t FRAMERATEIND = 0;
  uint16_t FRAMERATEEXP = 0;
  uint8_t FRAMERATENR = 0;
  uint8_t FRAMERATEDR = 0;
  uint8_t COLOR_FORMAT_FLAG = 0;
  uint8_t COLOR_PRIM = 0;
  uint8_t TRANSFER_CHAR = 0;
  uint8_t MATRIX_COEF = 0;
  uint8_t HRD_PARAM_FLAG = 0;
  uint8_t HRD_NUM_LEAKY_BUCKETS = 0;
  uint8_t BIT_RATE_EXPONENT = 0;
  uint8_t BUFFER_SIZE_EXPONENT = 0;
  std::array<uint16_t, kMaxLeakyBuckets> HRD_RATE{};
  std::array<uint16_t, kMaxLeakyBuckets> HRD_BUFFER{};
};

class VC1HdrEntryPoint : public SPL::BaseHeaderSimple {
 public:
  // An entry point parses only with its sequence header: always false.
  bool Parse(const uint8_t* data, uint32_t size);
  bool ParseWith(const uint8_t* data, uint32_t size, const VC1HdrSequenceLayer& sequence);

  uint8_t BROKEN_LINK = 0;
  uint8_t CLOSED_ENTRY = 0;
  uint8_t PANSCAN_FLAG = 0;
  uint8_t REFDIST_FLAG = 0;
  uint8_t LOOPFILTER = 0;
  uint8_t FASTUVMC = 0;
  uint8_t EXTENDED_MV = 0;
  uint8_t DQUANT = 0;
  uint8_t VSTRANSFORM = 0;
  uint8_t OVERLAP = 0;
  uint8_t QUANTIZER = 0;
  uint8_t CODED_SIZE_FLAG = 0;
  uint16_t CODED_WIDTH = 0;
  uint16_t CODED_HEIGHT = 0;
  uint8_t DMV = 0;
  uint8_t RANGE_MAPY_FLAG = 0;
  uint8_t RANGE_MAPY = 0;
  uint8_t RANGE_MAPUV_FLAG = 0;
  uint8_t RANGE_MAPUV = 0;
};

enum E_VC1PictureType : uint32_t { PT_None = 0, PT_I = 1, PT_P = 2, PT_B = 3, PT_BI = 4, PT_Skipped = 5 };
enum E_VC1FrameCodingMode : uint8_t { FCM_Progressive = 0, FCM_FrameInterlace = 1, FCM_FieldInterlace = 2 };

class VC1HdrPictureLayer : public SPL::BaseHeaderSimple {
 public:
  // A frame header parses only with its sequence header: always false.
  bool Parse(const uint8_t* data, uint32_t size);
  // Field pictures report the type of their first field.
  bool ParseWith(const uint8_t* data, uint32_t size, const VC1HdrSequenceLayer& sequence);

  uint32_t pictureType = PT_None;  // E_VC1PictureType
  uint8_t frameCodingMode = FCM_Progressive;
  uint8_t FPTYPE = 0;  // field pictures only
};

}  // namespace SPL_VC1

// The ITU-T H.263 picture header (with PLUSPTYPE, the custom picture
// format and clock), up to the fields that describe the picture.
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"

namespace SPL_H263 {

enum E_H263PictureType : uint32_t {
  PT_None = 0, PT_I = 1, PT_P = 2, PT_ImprovedPB = 3, PT_B = 4, PT_EI = 5, PT_EP = 6,
};

enum E_H263SourceFormat : uint8_t {
  SF_SubQCIF = 1, SF_QCIF = 2, SF_CIF = 3, SF_4CIF = 4, SF_16CIF = 5, SF_Custom = 6, SF_Extended = 7,
};

class H263HdrPicture : public SPL::BaseHeaderSimple {
 public:
  // The 22-bit picture start code: 00 00 and a byte of 100000xx.
  static bool IsSyncWord(const uint8_t* data) { return data[0] == 0 && data[1] == 0 && (data[2] & 0xFC) == 0x80; }

  bool Parse(const uint8_t* data, uint32_t size);

  // The picture size the header gives (the custom size when it carries
  // one), 0 when it does not tell.
  uint32_t GetWidth() const;
  uint32_t GetHeight() const;

  uint8_t TR = 0;
  uint8_t split_screen_indicator = 0;
  uint8_t document_camera_indicator = 0;
  uint8_t full_picture_freeze_release = 0;
  uint8_t source_format = 0;
  uint8_t picture_coding_type = 0;
  uint8_t UMV = 0;
  uint8_t SAC = 0;
  uint8_t AP = 0;
  uint8_t PB_frames = 0;
  uint8_t UFEP = 0;
  uint8_t opptypeSourceFormat = 0;
  uint8_t customPCF = 0;
  uint8_t opptypeUMV = 0;
  uint8_t opptypeSAC = 0;
  uint8_t opptypeAP = 0;
  uint8_t AIC = 0;
  uint8_t deblockingFilter = 0;
  uint8_t sliceStructured = 0;
  uint8_t referencePictureSelection = 0;
  uint8_t independentSegmentDecoding = 0;
  uint8_t alternativeInterVLC = 0;
  uint8_t modifiedQuantization = 0;
  uint8_t mpptypePictureType = 0;
  uint8_t RPR = 0;
  uint8_t RRU = 0;
  uint8_t roundingType = 0;
  uint8_t CPM = 0;
  uint8_t PSBI = 0;
  uint8_t pixelAspectRatioCode = 0;
  uint16_t pictureWidthIndication = 0;   // width / 4 - 1
  uint16_t pictureHeightIndication = 0;  // height / 4
  uint16_t par_width = 0;
  uint16_t par_height = 0;
  uint16_t clockConversionCode = 0;  // 0: 1000, 1: 1001
  uint16_t clockDivisor = 0;
  uint32_t pictureType = PT_None;  // E_H263PictureType
};

}  // namespace SPL_H263

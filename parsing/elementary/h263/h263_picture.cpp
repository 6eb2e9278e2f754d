/*
 * Parses an H.263 picture header bit by bit and derives the picture size from it. The source
 * format read from the first bits chooses between the extended layout and the short baseline one,
 * and each field read depends on the exact bit position left by those before it. GetWidth and
 * GetHeight use only the stored fields, so they need a Parse first.
 */
#include "parsing/elementary/h263/h263_picture.h"

#include <initializer_list>

#include "parsing/core/bitstream_reader.h"

namespace SPL_H263 {
namespace {

constexpr uint8_t kExtendedPAR = 15;

struct Size {
  uint16_t width, height;
};
constexpr Size kSourceSizes[6] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};

template <typename T>
T Read(SPL::BitstreamReader& reader, uint32_t bits) {
  return static_cast<T>(reader.ReadBits(bits));
}

}  // namespace

bool H263HdrPicture::Parse(const uint8_t* data, uint32_t size) {
  // Every field is cleared: a header without OPPTYPE must not show the
  // format of an earlier one.
  *this = H263HdrPicture();
  // The bits up to the source format number 22 + 8 + 2 + 3 + 3 = 38, hence at least five bytes.
  if (!data || size <= 4 || !IsSyncWord(data)) {
    return false;
  }
  SPL::BitstreamReader reader;
  reader.SetData(data, size);
  reader.SkipBits(22);
  TR = Read<uint8_t>(reader, 8);
  if (reader.ReadBits(1) != 1 || reader.ReadBits(1) != 0) {
    return false;
  }
  split_screen_indicator = Read<uint8_t>(reader, 1);
  document_camera_indicator = Read<uint8_t>(reader, 1);
  full_picture_freeze_release = Read<uint8_t>(reader, 1);
  source_format = Read<uint8_t>(reader, 3);
  // The custom code is accepted only inside OPPTYPE, not at this place.
  if (source_format == 0 || source_format == SF_Custom) {
    return false;
  }
  // Violations are collected and judged once at the end; a marker bit that must be 1 is XORed with
  // 1, so a 0 shows up as an error.
  uint32_t checks = 0;  // bits that were not as required
  if (source_format == SF_Extended) {
    UFEP = Read<uint8_t>(reader, 3);
    if (UFEP == 1) {
      opptypeSourceFormat = Read<uint8_t>(reader, 3);
      // The list is in stream order; moving an entry would put bits into the wrong fields.
      for (uint8_t* flag : {&customPCF, &opptypeUMV, &opptypeSAC, &opptypeAP, &AIC, &deblockingFilter,
                            &sliceStructured, &referencePictureSelection, &independentSegmentDecoding,
                            &alternativeInterVLC, &modifiedQuantization}) {
        *flag = Read<uint8_t>(reader, 1);
      }
      checks |= reader.ReadBits(1) ^ 1;
      checks |= reader.ReadBits(3);
    }
    mpptypePictureType = Read<uint8_t>(reader, 3);
    RPR = Read<uint8_t>(reader, 1);
    RRU = Read<uint8_t>(reader, 1);
    roundingType = Read<uint8_t>(reader, 1);
    checks |= reader.ReadBits(2);
    checks |= reader.ReadBits(1) ^ 1;
    // Codes 0 to 5 map to PT_I to PT_EP, one higher each. Codes 6 and 7 give PT_None, yet the
    // header can still be valid.
    pictureType = mpptypePictureType <= 5 ? mpptypePictureType + 1u : PT_None;
    // With PLUSPTYPE the continuous-presence fields come before the
    // picture format.
    CPM = Read<uint8_t>(reader, 1);
    if (CPM) {
      PSBI = Read<uint8_t>(reader, 2);
    }
    if (UFEP == 1 && opptypeSourceFormat == SF_Custom) {
      pixelAspectRatioCode = Read<uint8_t>(reader, 4);
      pictureWidthIndication = Read<uint16_t>(reader, 9);
      checks |= reader.ReadBits(1) ^ 1;
      pictureHeightIndication = Read<uint16_t>(reader, 9);
      if (pixelAspectRatioCode == kExtendedPAR) {
        par_width = Read<uint16_t>(reader, 8);
        par_height = Read<uint16_t>(reader, 8);
      }
    }
    if (UFEP == 1 && customPCF) {
      clockConversionCode = Read<uint16_t>(reader, 1);
      clockDivisor = Read<uint16_t>(reader, 7);
    }
  } else {
    picture_coding_type = Read<uint8_t>(reader, 1);
    UMV = Read<uint8_t>(reader, 1);
    SAC = Read<uint8_t>(reader, 1);
    AP = Read<uint8_t>(reader, 1);
    PB_frames = Read<uint8_t>(reader, 1);
    pictureType = picture_coding_type == 0 ? PT_I : PT_P;
    // The bits are not kept but must be passed so that CPM is read from its own place.
    reader.SkipBits(5);  // PQUANT
    CPM = Read<uint8_t>(reader, 1);
    if (CPM) {
      PSBI = Read<uint8_t>(reader, 2);
    }
  }
  if (checks != 0 || reader.IsOverrun()) {
    pictureType = PT_None;
    return false;
  }
  SetValid();
  return true;
}

uint32_t H263HdrPicture::GetWidth() const {
  // An extended header without OPPTYPE leaves format 0 here, and the table turns that into size 0.
  // For a custom format, a width indication of 87 gives 88 x 4 = 352.
  const uint8_t format = source_format == SF_Extended ? opptypeSourceFormat : source_format;
  if (format == SF_Custom) {
    return (pictureWidthIndication + 1u) * 4;
  }
  return format < SF_Custom ? kSourceSizes[format].width : 0;
}

uint32_t H263HdrPicture::GetHeight() const {
  const uint8_t format = source_format == SF_Extended ? opptypeSourceFormat : source_format;
  if (format == SF_Custom) {
    return pictureHeightIndication * 4u;
  }
  return format < SF_Custom ? kSourceSizes[format].height : 0;
}

}  // namespace SPL_H263

/*
 * Reads the bits of VC-1 sequence, entry point and frame headers into public fields. The sequence
 * header has to parse first: the other two take it as an argument and refuse an invalid one,
 * because its fields decide which bits they contain. Each successful route ends in SetValid,
 * reached only when the reader has not run past its data, so a header cut short stays invalid even
 * though some of its fields may be filled.
 */
#include "parsing/elementary/vc1/vc1_headers.h"

#include "parsing/core/bitstream_reader.h"
#include "parsing/core/start_code.h"

namespace SPL_VC1 {
namespace {

constexpr uint8_t kSequenceCode = 0x0F;
constexpr uint8_t kEntryPointCode = 0x0E;
constexpr uint8_t kFrameCode = 0x0D;
constexpr uint8_t kAdvancedProfile = 3;
constexpr uint8_t kMaxLevel = 4;
constexpr uint8_t kExtendedAspect = 15;

// Reader over the bytes after the start code, escapes removed.
bool Open(const uint8_t* data, uint32_t size, uint8_t code, SPL::UnescapingBitReader& reader) {
  // The four bytes skipped below are the start code with its code byte. The size is unsigned, so a
  // match has to imply at least four bytes, or size - 4 would wrap.
  if (!SPL::IsStartCode(data, size, code)) {
    return false;
  }
  reader.SetData(data + 4, size - 4);
  return true;
}

template <typename T>
T Read(SPL::UnescapingBitReader& reader, uint32_t bits) {
  return static_cast<T>(reader.ReadBits(bits));
}

}  // namespace

bool VC1HdrSequenceLayer::Parse(const uint8_t* data, uint32_t size) {
  *this = VC1HdrSequenceLayer();
  SPL::UnescapingBitReader reader;
  if (!Open(data, size, kSequenceCode, reader)) {
    return false;
  }
  PROFILE = Read<uint8_t>(reader, 2);
  LEVEL = Read<uint8_t>(reader, 3);
  COLORDIFF_FORMAT = Read<uint8_t>(reader, 2);
  // Stops before the remaining fields are read, since their layout holds only for the advanced
  // profile. COLORDIFF_FORMAT 1 is 4:2:0.
  if (PROFILE != kAdvancedProfile || LEVEL > kMaxLevel || COLORDIFF_FORMAT != 1) {
    return false;
  }
  FRMRTQ_POSTPROC = Read<uint8_t>(reader, 3);
  BITRTQ_POSTPROC = Read<uint8_t>(reader, 5);
  POSTPROCFLAG = Read<uint8_t>(reader, 1);
  MAX_CODED_WIDTH = Read<uint16_t>(reader, 12);
  MAX_CODED_HEIGHT = Read<uint16_t>(reader, 12);
  PULLDOWN = Read<uint8_t>(reader, 1);
  INTERLACE = Read<uint8_t>(reader, 1);
  TFCNTRFLAG = Read<uint8_t>(reader, 1);
  FINTERPFLAG = Read<uint8_t>(reader, 1);
  reader.ReadBits(1);  // reserved
  PSF = Read<uint8_t>(reader, 1);
  DISPLAY_EXT = Read<uint8_t>(reader, 1);
  if (DISPLAY_EXT) {
    DISP_HORIZ_SIZE = Read<uint16_t>(reader, 14);
    DISP_VERT_SIZE = Read<uint16_t>(reader, 14);
    ASPECT_RATIO_FLAG = Read<uint8_t>(reader, 1);
    if (ASPECT_RATIO_FLAG) {
      ASPECT_RATIO = Read<uint8_t>(reader, 4);
      // This value means that no table entry applies and the ratio follows as two explicit bytes.
      if (ASPECT_RATIO == kExtendedAspect) {
        ASPECT_HORIZ_SIZE = Read<uint8_t>(reader, 8);
        ASPECT_VERT_SIZE = Read<uint8_t>(reader, 8);
      }
    }
    FRAMERATE_FLAG = Read<uint8_t>(reader, 1);
    if (FRAMERATE_FLAG) {
      FRAMERATEIND = Read<uint8_t>(reader, 1);
      if (FRAMERATEIND) {
        FRAMERATEEXP = Read<uint16_t>(reader, 16);
      } else {
        FRAMERATENR = Read<uint8_t>(reader, 8);
        FRAMERATEDR = Read<uint8_t>(reader, 4);
      }
    }
    COLOR_FORMAT_FLAG = Read<uint8_t>(reader, 1);
    if (COLOR_FORMAT_FLAG) {
      COLOR_PRIM = Read<uint8_t>(reader, 8);
      TRANSFER_CHAR = Read<uint8_t>(reader, 8);
      MATRIX_COEF = Read<uint8_t>(reader, 8);
    }
  }
  HRD_PARAM_FLAG = Read<uint8_t>(reader, 1);
  if (HRD_PARAM_FLAG) {
    HRD_NUM_LEAKY_BUCKETS = Read<uint8_t>(reader, 5);
    BIT_RATE_EXPONENT = Read<uint8_t>(reader, 4);
    BUFFER_SIZE_EXPONENT = Read<uint8_t>(reader, 4);
    // The count has 5 bits, so the index reaches 30 at most and stays inside the 32-entry arrays.
    // The overrun test ends the loop early when the data is cut.
    for (uint32_t i = 0; i < HRD_NUM_LEAKY_BUCKETS && !reader.IsOverrun(); ++i) {
      HRD_RATE[i] = Read<uint16_t>(reader, 16);
      HRD_BUFFER[i] = Read<uint16_t>(reader, 16);
    }
  }
  if (reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

uint32_t VC1HdrSequenceLayer::GetFrameDuration() const {
  constexpr uint32_t kNumerators[8] = {0, 24, 25, 30, 50, 60, 48, 72};
  constexpr uint32_t kDivisors[3] = {0, 1000, 1001};
  if (IsValid() && FRAMERATE_FLAG) {
    if (FRAMERATEIND) {
      // FRAMERATEEXP + 1 is the rate in 1/32 frames per second: 799 gives 800 / 32 = 25 frames and
      // 320000000 / 800 = 400000. The added 1 also keeps the divisor from being zero.
      return static_cast<uint32_t>(320000000u / (FRAMERATEEXP + 1u));
    }
    // Keeps both table indexes in range and keeps the zero in kNumerators[0] from becoming a
    // divisor.
    if (FRAMERATENR < 1 || FRAMERATENR > 7 || FRAMERATEDR < 1 || FRAMERATEDR > 2) {
      return 333333;
    }
    // Dividing first keeps the product within 32 bits; 10000000 * 1001 would not fit. For 24
    // frames with divisor 1001: 416666 * 1001 / 1000 = 417082.
    return 10000000u / kNumerators[FRAMERATENR] * kDivisors[FRAMERATEDR] / 1000u;
  }
  // Also reached for an invalid header. MAX_CODED_HEIGHT 287 gives 576 lines and so 400000, while
  // 539 gives 1080 and so 333333.
  const uint32_t codedHeight = 2u * MAX_CODED_HEIGHT + 2u;
  return codedHeight == 576 || codedHeight == 288 ? 400000 : 333333;
}

bool VC1HdrEntryPoint::Parse(const uint8_t*, uint32_t) {
  Reset();
  return false;
}

bool VC1HdrEntryPoint::ParseWith(const uint8_t* data, uint32_t size, const VC1HdrSequenceLayer& sequence) {
  *this = VC1HdrEntryPoint();
  SPL::UnescapingBitReader reader;
  if (!sequence.IsValid() || !Open(data, size, kEntryPointCode, reader)) {
    return false;
  }
  // The order of this list is the order of the bits in the stream.
  for (uint8_t* flag : {&BROKEN_LINK, &CLOSED_ENTRY, &PANSCAN_FLAG, &REFDIST_FLAG, &LOOPFILTER, &FASTUVMC,
                        &EXTENDED_MV}) {
    *flag = Read<uint8_t>(reader, 1);
  }
  DQUANT = Read<uint8_t>(reader, 2);
  VSTRANSFORM = Read<uint8_t>(reader, 1);
  OVERLAP = Read<uint8_t>(reader, 1);
  QUANTIZER = Read<uint8_t>(reader, 2);
  if (sequence.HRD_PARAM_FLAG) {
    // The values are dropped, but their bits must be consumed or each later field would be read
    // from the wrong place. Their number is known only from the sequence header.
    for (uint32_t i = 0; i < sequence.HRD_NUM_LEAKY_BUCKETS; ++i) {
      reader.ReadBits(8);  // HRD_FULL
    }
  }
  CODED_SIZE_FLAG = Read<uint8_t>(reader, 1);
  if (CODED_SIZE_FLAG) {
    CODED_WIDTH = Read<uint16_t>(reader, 12);
    CODED_HEIGHT = Read<uint16_t>(reader, 12);
  }
  if (EXTENDED_MV) {
    DMV = Read<uint8_t>(reader, 1);
  }
  RANGE_MAPY_FLAG = Read<uint8_t>(reader, 1);
  if (RANGE_MAPY_FLAG) {
    RANGE_MAPY = Read<uint8_t>(reader, 3);
  }
  RANGE_MAPUV_FLAG = Read<uint8_t>(reader, 1);
  if (RANGE_MAPUV_FLAG) {
    RANGE_MAPUV = Read<uint8_t>(reader, 3);
  }
  if (reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool VC1HdrPictureLayer::Parse(const uint8_t*, uint32_t) {
  Reset();
  return false;
}

bool VC1HdrPictureLayer::ParseWith(const uint8_t* data, uint32_t size, const VC1HdrSequenceLayer& sequence) {
  *this = VC1HdrPictureLayer();
  SPL::UnescapingBitReader reader;
  if (!sequence.IsValid() || !Open(data, size, kFrameCode, reader)) {
    return false;
  }
  // A progressive sequence carries no coding mode bits, and the short circuit then reads none.
  // Otherwise 0 is progressive, 10 frame interlace and 11 field interlace.
  if (sequence.INTERLACE && reader.ReadBits(1)) {
    frameCodingMode = reader.ReadBits(1) ? FCM_FieldInterlace : FCM_FrameInterlace;
  }
  if (frameCodingMode == FCM_FieldInterlace) {
    // FPTYPE: the two fields' types; the first field's is reported.
    constexpr uint32_t kFirstField[8] = {PT_I, PT_I, PT_P, PT_P, PT_B, PT_B, PT_BI, PT_BI};
    // Three bits cannot index past the eight entries; 3, for example, gives PT_P.
    FPTYPE = Read<uint8_t>(reader, 3);
    pictureType = kFirstField[FPTYPE];
  } else {
    // PTYPE: 0 P, 10 B, 110 I, 1110 BI, 1111 skipped.
    constexpr uint32_t kByOnes[5] = {PT_P, PT_B, PT_I, PT_BI, PT_Skipped};
    uint32_t ones = 0;
    // Counts leading ones up to the first zero. 110 gives two, so PT_I. Four ones end the code
    // without a closing zero, so the limit keeps the next field's bit unread and the index within
    // the table.
    while (ones < 4 && reader.ReadBits(1) == 1) {
      ++ones;
    }
    pictureType = kByOnes[ones];
  }
  if (reader.IsOverrun()) {
    // The type above may have been derived from bits beyond the data, so it is withdrawn.
    pictureType = PT_None;
    return false;
  }
  SetValid();
  return true;
}

}  // namespace SPL_VC1

/*
 * Turns the bytes of MPEG-4 visual start-code blocks and of SL packet headers into header fields,
 * and unwraps a periodic time counter. The fields carry no tags or lengths, so they must be read
 * in exact stream order, and one wrong width shifts everything behind it. A layer has to be parsed
 * before its VOPs: it supplies the width of the time increment and the flags that decide which VOP
 * fields exist. The SL header depends on its configuration in the same way. Where a header has
 * optional fields, the reader's overrun state is checked once after the last read, just before the
 * header is marked valid.
 */
#include "parsing/elementary/mpeg4/mpeg4_headers.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "parsing/core/bitstream_reader.h"
#include "parsing/core/start_code.h"
#include "parsing/elementary/mpeg4/mpeg4_fields.h"

namespace SPL_MPEG4 {
namespace {

// The byte after the prefix 00 00 01 tells the kind of block. Video objects and layers have no
// constant here because they occupy ranges of codes, which their parses test with a mask.
constexpr uint8_t kVisualObjectSequenceCode = 0xB0;
constexpr uint8_t kUserDataCode = 0xB2;
constexpr uint8_t kGroupOfVOPCode = 0xB3;
constexpr uint8_t kVisualObjectCode = 0xB5;
constexpr uint8_t kVOPCode = 0xB6;
constexpr uint8_t kExtendedPAR = 15;
constexpr uint8_t kRectangular = 0;
constexpr uint8_t kBinaryOnly = 2;
// The single 1s are marker bits between the value pieces. The sum is 79 bits, more than the reader
// skips in one call, so it has to go through SkipWide.
constexpr uint32_t kVBVParameterBits = 15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1;
constexpr uint32_t kMatrixSize = 64;

// Reader over the bytes after the start code, when the block starts with
// that code and holds at least minSize bytes.
bool Open(const uint8_t* data, uint32_t size, uint8_t code, uint32_t minSize, SPL::BitstreamReader& reader) {
  // minSize must be at least 4, the length of the start code, or size - 4 below could wrap to a
  // huge unsigned length. The callers pass 4, 5 or 6.
  if (size < minSize || !SPL::IsStartCode(data, size, code)) {
    return false;
  }
  reader.SetData(data + 4, size - 4);
  return true;
}

// Bits needed for the increments 0 to resolution - 1, at least 1.
uint32_t TimeIncrementBits(uint32_t resolution) {
  // Zero needs its own case: resolution - 1 would wrap to 0xFFFFFFFF and the loop would count 32
  // bits.
  if (resolution == 0) {
    return 10;
  }
  uint32_t bits = 0;
  // Counts the binary digits of the largest increment. A resolution of 30 gives 29, binary 11101,
  // so 5 bits; 30000 gives 15. A resolution of 1 counts none and is raised to 1 below.
  for (uint32_t value = resolution - 1; value != 0; value >>= 1) {
    ++bits;
  }
  return std::max<uint32_t>(bits, 1);
}

// A quantiser matrix: up to 64 values, ended early by a zero.
void SkipQuantMatrix(SPL::BitstreamReader& reader) {
  // The closing zero is consumed as well, so the reader ends up behind it; a matrix with 64
  // nonzero values has no closing zero. On cut data the overrun test ends the loop, and the layer
  // parse then fails at its final check.
  for (uint32_t i = 0; i < kMatrixSize && !reader.IsOverrun(); ++i) {
    if (reader.ReadBits(8) == 0) {
      return;
    }
  }
}

// define_vop_complexity_estimation_header: which 8-bit (vlc_bits: 4-bit)
// measures the VOPs of each coding type carry. False for a reserved
// estimation method or a zero marker.
bool ReadComplexityEstimation(SPL::BitstreamReader& reader, MPEG4HdrVidObjLayer& vol) {
  vol.estimation_method = Read<uint8_t>(reader, 2);
  if (vol.estimation_method > 1) {
    return false;
  }
  // The values are indices into the array below. Their order need not follow the stream, since the
  // readGroup calls spell that out, but kMeasureCount must stay last because it sizes the array.
  enum Measure {
    kOpaque, kTransparent, kIntraCAE, kInterCAE, kNoUpdate, kUpsampling,
    kIntraBlocks, kInterBlocks, kInter4vBlocks, kNotCodedBlocks,
    kDctCoefs, kDctLines, kVlcSymbols, kVlcBits,
    kApm, kNpm, kInterpolateMcQ, kForwBackMcQ, kHalfpel2, kHalfpel4,
    kSadct, kQuarterpel, kMeasureCount
  };
  std::array<uint8_t, kMeasureCount> on{};
  const auto readGroup = [&](std::initializer_list<Measure> group) {
    // A flag of 1 means that no bits follow for the group and its measures stay 0. After a 0 comes
    // one bit for each measure of the group, in the order listed.
    if (reader.ReadBits(1) == 0) {  // the group's disable flag
      for (Measure measure : group) on[measure] = static_cast<uint8_t>(reader.ReadBits(1));
    }
  };
  readGroup({kOpaque, kTransparent, kIntraCAE, kInterCAE, kNoUpdate, kUpsampling});
  readGroup({kIntraBlocks, kInterBlocks, kInter4vBlocks, kNotCodedBlocks});
  const uint32_t marker1 = reader.ReadBits(1);
  readGroup({kDctCoefs, kDctLines, kVlcSymbols, kVlcBits});
  readGroup({kApm, kNpm, kInterpolateMcQ, kForwBackMcQ, kHalfpel2, kHalfpel4});
  const uint32_t marker2 = reader.ReadBits(1);
  if (vol.estimation_method == 1) {
    readGroup({kSadct, kQuarterpel});
  }
  const auto bits = [&](std::initializer_list<Measure> measures) {
    uint32_t total = 0;
    // Adds up the widths of the measures that are switched on. With kIntraBlocks, kDctCoefs and
    // kVlcBits on, texture comes to 8 + 8 + 4 = 20 bits.
    for (Measure measure : measures) total += on[measure] ? (measure == kVlcBits ? 4 : 8) : 0;
    return total;
  };
  const uint32_t texture = bits({kIntraBlocks, kNotCodedBlocks, kDctCoefs, kDctLines, kVlcSymbols, kVlcBits});
  const uint32_t shape = bits({kOpaque, kTransparent, kIntraCAE, kInterCAE, kNoUpdate, kUpsampling});
  const uint32_t motion = bits({kInterBlocks, kInter4vBlocks, kApm, kNpm, kForwBackMcQ, kHalfpel2, kHalfpel4});
  vol.vopComplexityBits[VOP_I] = shape + texture + bits({kSadct});
  vol.vopComplexityBits[VOP_P] = shape + texture + motion + bits({kSadct, kQuarterpel});
  vol.vopComplexityBits[VOP_B] = vol.vopComplexityBits[VOP_P] + bits({kInterpolateMcQ});
  vol.vopComplexityBits[VOP_S] = texture + motion + bits({kInterpolateMcQ});
  return marker1 == 1 && marker2 == 1;
}

// Reads the sprite part of the layer header; sprite_enable must already be set, because a GMC
// sprite carries neither the four geometry fields nor the low-latency flag. One marker of 0 clears
// the running AND and makes the result false, though the remaining fields are still read.
bool ReadSprite(SPL::BitstreamReader& reader, MPEG4HdrVidObjLayer& vol) {
  uint32_t markers = 1;
  if (vol.sprite_enable != SpriteGMC) {
    for (int i = 0; i < 4; ++i) {  // sprite width, height, left and top, each with a marker
      reader.SkipBits(13);
      markers &= reader.ReadBits(1);
    }
  }
  vol.no_of_sprite_warping_points = Read<uint8_t>(reader, 6);
  vol.sprite_warping_accuracy = Read<uint8_t>(reader, 2);
  vol.sprite_brightness_change = Read<uint8_t>(reader, 1);
  if (vol.sprite_enable != SpriteGMC) {
    vol.low_latency_sprite_enable = Read<uint8_t>(reader, 1);
  }
  return markers == 1;
}

}  // namespace

bool MPEG4HdrVisObjSeqStart::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader reader;
  if (!Open(data, size, kVisualObjectSequenceCode, 4, reader)) {
    return false;
  }
  profile_and_level_indication = Read<uint8_t>(reader, 8);
  if (reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool MPEG4HdrVisObjStart::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader reader;
  if (!Open(data, size, kVisualObjectCode, 4, reader)) {
    return false;
  }
  is_visual_object_identifier = Read<uint8_t>(reader, 1);
  // Without the identifier bit these 7 bits are not in the stream, and visual_object_type follows
  // at once.
  if (is_visual_object_identifier) {
    visual_object_verid = Read<uint8_t>(reader, 4);
    visual_object_priority = Read<uint8_t>(reader, 3);
  }
  visual_object_type = Read<uint8_t>(reader, 4);
  if (reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool MPEG4HdrVidObj::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  // The mask leaves the low five bits free, so codes 00 to 1F pass and 20, the first layer code,
  // does not.
  if (!data || size < 4 || !SPL::IsStartCodePrefix(data) || (data[3] & 0xE0) != 0) {
    return false;
  }
  SetValid();
  return true;
}

// Reads the layer header field by field and keeps what later VOP parses need. Assigning a fresh
// object first restores the member defaults, and these steer the parse: a layer without an
// identifier keeps video_object_layer_verid at 1, which selects the shorter syntax further down.
// On failure the fields read so far stay set, so callers must go by the result or the valid flag.
bool MPEG4HdrVidObjLayer::Parse(const uint8_t* data, uint32_t size) {
  *this = MPEG4HdrVidObjLayer();
  if (!data || size < 8 || !SPL::IsStartCodePrefix(data) || (data[3] & 0xF0) != 0x20) {
    return false;
  }
  SPL::BitstreamReader reader;
  reader.SetData(data + 4, size - 4);
  random_accessible_vol = Read<uint8_t>(reader, 1);
  video_object_type_indication = Read<uint8_t>(reader, 8);
  is_object_layer_identifier = Read<uint8_t>(reader, 1);
  if (is_object_layer_identifier) {
    video_object_layer_verid = Read<uint8_t>(reader, 4);
    video_object_layer_priority = Read<uint8_t>(reader, 3);
  }
  aspect_ratio_info = Read<uint8_t>(reader, 4);
  // Only the extended code is followed by an explicit width and height; for other codes both stay
  // 0.
  if (aspect_ratio_info == kExtendedPAR) {
    par_width = Read<uint8_t>(reader, 8);
    par_height = Read<uint8_t>(reader, 8);
  }
  vol_control_parameters = Read<uint8_t>(reader, 1);
  if (vol_control_parameters) {
    chroma_format = Read<uint8_t>(reader, 2);
    low_delay = Read<uint8_t>(reader, 1);
    vbv_parameters = Read<uint8_t>(reader, 1);
    if (vbv_parameters) {
      SkipWide(reader, kVBVParameterBits);
    }
  }
  video_object_layer_shape = Read<uint8_t>(reader, 2);
  // Other shapes put additional fields between the ones read below, so going on would take the
  // flags from the wrong bits.
  if (video_object_layer_shape != kRectangular) {
    return false;
  }
  // Markers are ANDed together and judged at the end, so a single 0 among them rejects the layer.
  uint32_t markers = reader.ReadBits(1);
  vop_time_increment_resolution = Read<uint16_t>(reader, 16);
  markers &= reader.ReadBits(1);
  // Must be known before fixed_vop_time_increment, which has this width, and is kept for
  // vop_time_increment in each VOP. The resolution has 16 bits, so the result is at most 16 and
  // fits one read.
  timeIncrementBits = TimeIncrementBits(vop_time_increment_resolution);
  fixed_vop_rate = Read<uint8_t>(reader, 1);
  if (fixed_vop_rate) {
    fixed_vop_time_increment = reader.ReadBits(timeIncrementBits);
  }
  markers &= reader.ReadBits(1);
  video_object_layer_width = reader.ReadBits(13);
  markers &= reader.ReadBits(1);
  video_object_layer_height = reader.ReadBits(13);
  reader.SkipBits(1);  // marker, not tested
  interlaced = Read<uint8_t>(reader, 1);
  obmc_disable = Read<uint8_t>(reader, 1);
  // Version 1 has a one-bit field, so it can signal no sprite or a static one. GMC, value 2, needs
  // the two-bit form, in which 3 is reserved.
  sprite_enable = Read<uint8_t>(reader, video_object_layer_verid == 1 ? 1 : 2);
  if (sprite_enable > SpriteGMC) {  // reserved
    return false;
  }
  if (sprite_enable != SpriteNone && !ReadSprite(reader, *this)) {
    return false;
  }
  not_8_bit = Read<uint8_t>(reader, 1);
  // When the flag is 0 the defaults hold: a quantiser precision of 5 and 8 bits per pixel.
  if (not_8_bit) {
    quant_precision = Read<uint8_t>(reader, 4);
    bits_per_pixel = Read<uint8_t>(reader, 4);
  }
  quant_type = Read<uint8_t>(reader, 1);
  if (quant_type) {
    load_intra_quant_mat = Read<uint8_t>(reader, 1);
    if (load_intra_quant_mat) SkipQuantMatrix(reader);
    load_nonintra_quant_mat = Read<uint8_t>(reader, 1);
    if (load_nonintra_quant_mat) SkipQuantMatrix(reader);
  }
  if (video_object_layer_verid != 1) {
    quarter_sample = Read<uint8_t>(reader, 1);
  }
  complexity_estimation_disable = Read<uint8_t>(reader, 1);
  // The flag is inverted: 0 means that the estimation header follows. When it is 1,
  // vopComplexityBits stays at zero.
  if (!complexity_estimation_disable && !ReadComplexityEstimation(reader, *this)) {
    return false;
  }
  resync_marker_disable = Read<uint8_t>(reader, 1);
  data_partitioned = Read<uint8_t>(reader, 1);
  if (data_partitioned) {
    reversible_vlc = Read<uint8_t>(reader, 1);
  }
  if (video_object_layer_verid != 1) {
    newpred_enable = Read<uint8_t>(reader, 1);
    if (newpred_enable) {
      requested_upstream_message_type = Read<uint8_t>(reader, 2);
      newpred_segment_type = Read<uint8_t>(reader, 1);
    }
    reduced_resolution_vop_enable = Read<uint8_t>(reader, 1);
  }
  scalability = Read<uint8_t>(reader, 1);
  // The fields add up to 27 bits, which fits a single skip.
  if (scalability) {
    // hierarchy_type, ref_layer_id, ref_layer_sampling_direc, the four
    // sampling factors and enhancement_type (no shape fields: rectangular).
    reader.SkipBits(1 + 4 + 1 + 5 + 5 + 5 + 5 + 1);
  }
  if (markers != 1 || reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool MPEG4HdrVidObjPlane::Parse(const uint8_t*, uint32_t) {
  Reset();
  return false;
}

// Gets the coding type without needing a layer. The minimum of 5 bytes guarantees one byte behind
// the start code, which covers the two bits read, so no overrun test follows.
bool MPEG4HdrVidObjPlane::ParseCodingType(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader reader;
  if (!Open(data, size, kVOPCode, 5, reader)) {
    return false;
  }
  vop_coding_type = Read<uint8_t>(reader, 2);
  codingType = vop_coding_type;
  SetValid();
  return true;
}

bool MPEG4HdrVidObjPlane::ParseWith(const uint8_t* data, uint32_t size, const MPEG4HdrVidObjLayer& vol) {
  Reset();
  SPL::BitstreamReader reader;
  if (!vol.IsValid() || !Open(data, size, kVOPCode, 4, reader)) {
    return false;
  }
  vop_coding_type = Read<uint8_t>(reader, 2);
  codingType = vop_coding_type;
  modulo_time_base = 0;
  // Counts 1 bits up to a 0, which the loop condition consumes too: 1 1 0 gives 2. The overrun
  // test keeps the loop finite when the data ends before a 0.
  while (reader.ReadBits(1) == 1 && !reader.IsOverrun()) {
    ++modulo_time_base;
  }
  uint32_t markers = reader.ReadBits(1);
  vop_time_increment = reader.ReadBits(vol.timeIncrementBits);
  markers &= reader.ReadBits(1);
  vop_coded = Read<uint8_t>(reader, 1);
  // A VOP that is not coded ends here for this parse and can still be valid.
  if (vop_coded) {
    if (vol.newpred_enable) {
      // The identifier is three bits wider than the time increment but at most 15: 5 gives 8,
      // while 14 gives 15.
      const uint32_t idBits = std::min<uint32_t>(vol.timeIncrementBits + 3, 15);
      reader.SkipBits(idBits);  // vop_id
      if (reader.ReadBits(1)) {
        reader.SkipBits(idBits);  // vop_id_for_prediction
      }
      markers &= reader.ReadBits(1);
    }
    // The rounding bit exists for P-VOPs and for S-VOPs of a GMC layer. Elsewhere no bit may be
    // consumed, and -1 marks the value as absent.
    const bool gmc = codingType == VOP_S && vol.sprite_enable == SpriteGMC;
    vop_rounding_type = vol.video_object_layer_shape != kBinaryOnly && (codingType == VOP_P || gmc)
                            ? static_cast<int8_t>(reader.ReadBits(1))
                            : -1;
    if (vol.reduced_resolution_vop_enable && (codingType == VOP_P || codingType == VOP_I)) {
      reader.SkipBits(1);  // vop_reduced_resolution
    }
    if (!vol.complexity_estimation_disable) {
      // The total can be well over 32 bits, hence SkipWide. Without this step intra_dc_vlc_thr
      // would be read from the estimation values.
      SkipWide(reader, vol.GetVOPComplexityBits(codingType));
    }
    intra_dc_vlc_thr = static_cast<int8_t>(reader.ReadBits(3));
    if (vol.interlaced) {
      top_field_first = Read<uint8_t>(reader, 1);
      alternate_vertical_scan_flag = Read<uint8_t>(reader, 1);
    }
  }
  if (markers != 1 || reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool MPEG4HdrGOV::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader reader;
  // The fields take 5 + 6 + 1 + 6 + 1 + 1 = 20 bits, so three bytes must follow the start code. A
  // block of 6 bytes passes here and is turned down by the overrun test below.
  if (!Open(data, size, kGroupOfVOPCode, 6, reader)) {
    return false;
  }
  time_code_hours = Read<uint8_t>(reader, 5);
  time_code_minutes = Read<uint8_t>(reader, 6);
  const uint32_t marker = reader.ReadBits(1);
  time_code_seconds = Read<uint8_t>(reader, 6);
  closed_gov = Read<uint8_t>(reader, 1);
  broken_link = Read<uint8_t>(reader, 1);
  if (marker != 1 || reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool MPEG4HdrUD::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!SPL::IsStartCode(data, size, kUserDataCode)) {
    return false;
  }
  SetValid();
  return true;
}

// Clears the fields along with the valid flag. ParseWith relies on it: fields the configuration
// leaves out are not written, and an old paddingFlag or OCRflag would make it read bits that are
// not there.
void MPEG4HdrSyncLayer::Reset() {
  *this = MPEG4HdrSyncLayer();
}

bool MPEG4HdrSyncLayer::Parse(const uint8_t*, uint32_t) {
  Reset();
  return false;
}

bool MPEG4HdrSyncLayer::ParseWith(const uint8_t* data, uint32_t size, const MPEG4DescriptorSLConfig& config) {
  Reset();
  // The limits keep each value within the member that receives it: 32 bits for the uint32_t fields
  // and 16 for degradationPriority.
  if (!data || !config.IsValid() || config.timeStampLength > MPEG4DescriptorSLConfig::kMaxStampLength ||
      config.OCRLength > MPEG4DescriptorSLConfig::kMaxStampLength || config.AU_Length > 32 ||
      config.instantBitrateLength > 32 || config.AU_seqNumLength > 32 || config.packetSeqNumLength > 32 ||
      config.degradationPriorityLength > 16) {
    return false;
  }
  SPL::BitstreamReader reader;
  reader.SetData(data, size);
  uint32_t bits = 0;
  // Every field goes through here so that bits matches what was consumed; a direct read from the
  // reader would make headerLength too short.
  const auto take = [&](uint32_t n) {
    bits += n;
    return ReadWide(reader, n);
  };
  if (config.useAccessUnitStartFlag) accessUnitStartFlag = static_cast<uint8_t>(take(1));
  if (config.useAccessUnitEndFlag) accessUnitEndFlag = static_cast<uint8_t>(take(1));
  if (config.OCRLength > 0) OCRflag = static_cast<uint8_t>(take(1));
  if (config.useIdleFlag) idleFlag = static_cast<uint8_t>(take(1));
  if (config.usePaddingFlag) paddingFlag = static_cast<uint8_t>(take(1));
  if (paddingFlag) paddingBits = static_cast<uint8_t>(take(3));
  // An idle packet, or one whose padding flag comes with zero padding bits, has nothing after
  // these flags, so its header ends here.
  if (!idleFlag && !(paddingFlag && paddingBits == 0)) {
    if (config.packetSeqNumLength > 0) packetSequenceNumber = static_cast<uint32_t>(take(config.packetSeqNumLength));
    if (config.degradationPriorityLength > 0) {
      DegPrioflag = static_cast<uint8_t>(take(1));
      if (DegPrioflag) degradationPriority = static_cast<uint16_t>(take(config.degradationPriorityLength));
    }
    if (OCRflag) objectClockReference = take(config.OCRLength);
    if (accessUnitStartFlag) {
      if (config.useRandomAccessPointFlag) randomAccessPointFlag = static_cast<uint8_t>(take(1));
      if (config.AU_seqNumLength > 0) AU_sequenceNumber = static_cast<uint32_t>(take(config.AU_seqNumLength));
      // The flags come first and the values they announce follow later, so the two time stamps
      // cannot be read right behind their own flags.
      if (config.useTimeStampsFlag) {
        decodingTimeStampFlag = static_cast<uint8_t>(take(1));
        compositionTimeStampFlag = static_cast<uint8_t>(take(1));
      }
      if (config.instantBitrateLength > 0) instantBitrateFlag = static_cast<uint8_t>(take(1));
      if (decodingTimeStampFlag) decodingTimeStamp = take(config.timeStampLength);
      if (compositionTimeStampFlag) compositionTimeStamp = take(config.timeStampLength);
      if (config.AU_Length > 0) accessUnitLength = static_cast<uint32_t>(take(config.AU_Length));
      if (instantBitrateFlag) instantBitrate = static_cast<uint32_t>(take(config.instantBitrateLength));
    }
  }
  // Rounds up to whole bytes: 37 bits give (37 + 7) / 8 = 5. A configuration without any fields
  // gives a length of 0, which is valid.
  headerLength = (bits + 7) / 8;
  if (reader.IsOverrun() || headerLength > size) {
    return false;
  }
  SetValid();
  return true;
}

// Adds a running offset to the counter value and moves that offset by one period at each wrap, in
// either direction. The first value after a reset has step 0 and comes back unchanged. Calls must
// follow stream order, since each value is compared with the one before it.
int64_t MPEG4TimeState::Unwrap(int32_t value, int32_t period) {
  int64_t step = 0;
  if (lastValue_ == kUnset) {
    lastValue_ = value;
  } else {
    // The difference as the 32-bit counter sees it.
    step = static_cast<int32_t>(static_cast<uint32_t>(value) - static_cast<uint32_t>(lastValue_));
  }
  // With a period of 1000, going from 990 to 10 is a step of -980, so the offset grows by 1000 and
  // the result is 1010. Going back to 995 is a step of 985, which takes the 1000 off again and
  // gives 995.
  if (std::llabs(step) > period / 2) {
    offset_ += int64_t{value} >= lastValue_ ? -int64_t{period} : int64_t{period};
  }
  lastValue_ = value;
  lastResult_ = value + offset_;
  return lastResult_;
}

// kUnset lies outside the int32_t range, so it cannot be mistaken for a real last value.
void MPEG4TimeState::Reset() {
  lastValue_ = kUnset;
  lastResult_ = kUnset;
  offset_ = 0;
}

}  // namespace SPL_MPEG4

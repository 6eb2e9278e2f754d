// Headers of MPEG-4 visual elementary streams (ISO/IEC 14496-2), the SL
// packet header of ISO/IEC 14496-1, and the unwrapping of a wrapping time
// counter. Each parse takes the bytes that begin at the header's start code
// (the SL header: the packet's first byte), resets first, and sets the valid
// flag only when every field it reads lies inside the data and checks out.
#pragma once

#include <array>
#include <cstdint>

#include "parsing/core/parser.h"
#include "parsing/elementary/mpeg4/mpeg4_descriptors.h"

namespace SPL_MPEG4 {

class MPEG4HdrVisObjSeqStart : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint8_t profile_and_level_indication = 0;
};

class MPEG4HdrVisObjStart : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint8_t is_visual_object_identifier = 0;
  uint8_t visual_object_verid = 0;
  uint8_t visual_object_priority = 0;
  uint8_t visual_object_type = 0;
};

// Video object start codes 00 to 1F: nothing to read.
class MPEG4HdrVidObj : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);
};

enum E_VOPCodingType : uint32_t { VOP_I = 0, VOP_P = 1, VOP_B = 2, VOP_S = 3 };
enum E_SpriteEnable : uint8_t { SpriteNone = 0, SpriteStatic = 1, SpriteGMC = 2 };

// A rectangular video object layer. Every structure the layer header
// carries (sprite, quantiser matrices, complexity estimation, NEWPRED,
// scalability) is read as ISO/IEC 14496-2 lays it out, so the flags after
// them are read from the right bits; shapes other than rectangular are
// refused.
class MPEG4HdrVidObjLayer : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);
  // Bits of the complexity-estimation fields that a VOP of that coding
  // type carries before intra_dc_vlc_thr.
  uint32_t GetVOPComplexityBits(uint32_t codingType) const { return vopComplexityBits[codingType & 3]; }

  uint8_t random_accessible_vol = 0;
  uint8_t video_object_type_indication = 0;
  uint8_t is_object_layer_identifier = 0;
  uint8_t video_object_layer_verid = 1;
  uint8_t video_object_layer_priority = 0;
  uint8_t aspect_ratio_info = 0;
  uint8_t par_width = 0;
  uint8_t par_height = 0;
  uint8_t vol_control_parameters = 0;
  uint8_t chroma_format = 0;
  uint8_t low_delay = 0;
  uint8_t vbv_parameters = 0;
  uint8_t video_object_layer_shape = 0;
  uint16_t vop_time_increment_resolution = 0;
  uint8_t fixed_vop_rate = 0;
  uint32_t timeIncrementBits = 0;
  uint32_t fixed_vop_time_increment = 0;
  uint32_t video_object_layer_width = 0;
  uint32_t video_object_layer_height = 0;
  uint8_t interlaced = 0;
  uint8_t obmc_disable = 0;
  uint8_t sprite_enable = SpriteNone;
  uint8_t sadct_disable = 0;
  uint8_t not_8_bit = 0;
  uint8_t quant_precision = 5;
  uint8_t bits_per_pixel = 8;
  uint8_t no_gray_quant_update = 0;
  uint8_t composition_method = 0;
  uint8_t linear_composition = 0;
  uint8_t quant_type = 0;
  uint8_t quarter_sample = 0;
  uint8_t complexity_estimation_disable = 0;
  uint8_t resync_marker_disable = 0;
  uint8_t data_partitioned = 0;
  uint8_t reversible_vlc = 0;
  uint8_t newpred_enable = 0;
  uint8_t scalability = 0;

  // Read past the fields above.
  uint8_t no_of_sprite_warping_points = 0;
  uint8_t sprite_warping_accuracy = 0;
  uint8_t sprite_brightness_change = 0;
  uint8_t low_latency_sprite_enable = 0;
  uint8_t load_intra_quant_mat = 0;
  uint8_t load_nonintra_quant_mat = 0;
  uint8_t estimation_method = 0;
  std::array<uint32_t, 4> vopComplexityBits{};  // by VOP coding type
  uint8_t requested_upstream_message_type = 0;
  uint8_t newpred_segment_type = 0;
  uint8_t reduced_resolution_vop_enable = 0;
};

class MPEG4HdrVidObjPlane : public SPL::BaseHeaderSimple {
 public:
  // A VOP parses only with its layer: always false.
  bool Parse(const uint8_t* data, uint32_t size);
  bool ParseWith(const uint8_t* data, uint32_t size, const MPEG4HdrVidObjLayer& vol);
  // Reads only vop_coding_type.
  bool ParseCodingType(const uint8_t* data, uint32_t size);

  uint8_t vop_coding_type = 0;
  uint32_t codingType = 0;  // E_VOPCodingType
  uint32_t vop_time_increment = 0;
  uint32_t modulo_time_base = 0;  // the count of its 1 bits: whole seconds passed
  uint8_t vop_coded = 0;
  int8_t vop_rounding_type = -1;
  int8_t intra_dc_vlc_thr = -1;
  uint8_t top_field_first = 0;
  uint8_t alternate_vertical_scan_flag = 0;
};

class MPEG4HdrGOV : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint8_t time_code_hours = 0;
  uint8_t time_code_minutes = 0;
  uint8_t time_code_seconds = 0;
  uint8_t closed_gov = 0;
  uint8_t broken_link = 0;
};

class MPEG4HdrUD : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);
};

// The SL packet header that an SLConfig describes. The header length is
// whole bytes; callers take it off the packet to reach the payload.
class MPEG4HdrSyncLayer : public SPL::BaseHeaderSimple {
 public:
  // An SL header parses only with its configuration: always false.
  bool Parse(const uint8_t* data, uint32_t size);
  // Fails when the configuration is not valid, when the fields run past the
  // data, and so when the header is longer than the packet.
  bool ParseWith(const uint8_t* data, uint32_t size, const MPEG4DescriptorSLConfig& config);
  void Reset() override;

  uint8_t accessUnitStartFlag = 0;
  uint8_t accessUnitEndFlag = 0;
  uint8_t OCRflag = 0;
  uint8_t idleFlag = 0;
  uint8_t paddingFlag = 0;
  uint8_t paddingBits = 0;
  uint32_t packetSequenceNumber = 0;  // up to 31 bits
  uint8_t DegPrioflag = 0;
  uint16_t degradationPriority = 0;
  uint64_t objectClockReference = 0;
  uint8_t randomAccessPointFlag = 0;
  uint32_t AU_sequenceNumber = 0;  // up to 31 bits
  uint8_t decodingTimeStampFlag = 0;
  uint8_t compositionTimeStampFlag = 0;
  uint8_t instantBitrateFlag = 0;
  uint64_t decodingTimeStamp = 0;
  uint64_t compositionTimeStamp = 0;
  uint32_t accessUnitLength = 0;
  uint32_t instantBitrate = 0;
  uint32_t headerLength = 0;  // bytes
};

// Turns a counter that wraps with a period into a running value: a step of
// more than half a period is taken as a wrap.
class MPEG4TimeState {
 public:
  static constexpr int64_t kUnset = INT64_MAX;

  virtual ~MPEG4TimeState() = default;
  int64_t Unwrap(int32_t value, int32_t period);
  void Reset();

  int64_t GetLastValue() const { return lastValue_; }
  int64_t GetLastResult() const { return lastResult_; }

 private:
  int64_t lastValue_ = kUnset;
  int64_t lastResult_ = kUnset;
  int64_t offset_ = 0;
};

}  // namespace SPL_MPEG4

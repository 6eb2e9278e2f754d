// AAC headers: the ADTS frame header, and the configurations of AAC carried
// in LOAS/LATM (AudioSpecificConfig, GASpecificConfig, StreamMuxConfig,
// PayloadLengthInfo).
#pragma once

#include <array>
#include <cstdint>

#include "parsing/core/bitstream_reader.h"
#include "parsing/core/parser.h"

namespace SPL_AAC {

// Output channels of a channel configuration: 1 to 6 as given, 7 is 7.1
// (8 channels); 0 (described elsewhere) and reserved values give 0.
uint32_t ChannelCount(uint32_t channelConfiguration);

class AACHdr : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);
  // True when either header is invalid or sample rate or channels differ.
  bool Differs(const AACHdr& other) const;
  // 7 bytes, 9 with the CRC.
  uint32_t GetHeaderLength() const { return protection_absent ? 7 : 9; }

  uint32_t ID = 0;
  uint8_t layer = 0;
  uint8_t protection_absent = 0;
  uint8_t profile = 0;
  uint8_t sampling_frequency_index = 0;
  uint8_t private_bit = 0;
  uint8_t channel_configuration = 0;
  uint8_t original_copy = 0;
  uint8_t home = 0;
  uint8_t copyright_identification_bit = 0;
  uint8_t copyright_identification_start = 0;
  uint16_t aac_frame_length = 0;  // bytes, header included
  uint16_t adts_buffer_fullness = 0;
  uint8_t number_of_raw_data_blocks_in_frame = 0;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint64_t frameDuration = 0;  // 100 ns
};

class AACGASpecificConfig : public SPL::BaseHeaderSimple {
 public:
  // Reads and discards the fields; false only when the data ends first.
  bool Parse(SPL::BitstreamReader& reader, uint32_t channelConfiguration, uint32_t audioObjectType);
};

class AACAudioSpecificConfig : public SPL::BaseHeaderSimple {
 public:
  bool Parse(SPL::BitstreamReader& reader);
  bool Parse(const uint8_t* data, uint32_t size);

  uint32_t audioObjectType = 0;
  uint32_t samplingFrequency = 0;
  uint8_t channelConfiguration = 0;
};

class AACLATMStreamMuxConfig : public SPL::BaseHeaderSimple {
 public:
  static constexpr uint32_t kMaxPrograms = 16;
  static constexpr uint32_t kMaxLayers = 8;
  static constexpr uint32_t kMaxStreams = kMaxPrograms * kMaxLayers;

  struct Stream {
    uint8_t program = 0;
    uint8_t layer = 0;
    uint8_t frameLengthType = 0;
    uint16_t frameLength = 0;
    AACAudioSpecificConfig config;
  };

  bool Parse(SPL::BitstreamReader& reader);
  bool Parse(const uint8_t* data, uint32_t size);

  uint8_t allStreamsSameTimeFraming = 0;
  uint8_t numSubFrames = 0;  // as coded
  uint8_t numProgram = 0;    // as coded: programs less one
  std::array<uint8_t, kMaxPrograms> numLayer{};  // as coded: layers less one
  uint32_t streamCount = 0;
  std::array<Stream, kMaxStreams> streams{};
  std::array<std::array<uint8_t, kMaxLayers>, kMaxPrograms> streamId{};
};

class AACPayloadLengthInfo : public SPL::BaseHeaderSimple {
 public:
  bool Parse(SPL::BitstreamReader& reader, const AACLATMStreamMuxConfig& mux);
  bool Parse(const uint8_t* data, uint32_t size, const AACLATMStreamMuxConfig& mux);

  struct Slot {
    uint16_t muxSlotLengthBytes = 0;
    uint8_t muxSlotLengthCoded = 0;
    uint8_t auEndFlag = 0;
  };
  std::array<Slot, AACLATMStreamMuxConfig::kMaxStreams> slots{};
  uint32_t chunkCount = 0;
  std::array<uint8_t, 16> chunkProgram{};
  std::array<uint8_t, 16> chunkLayer{};
};

}  // namespace SPL_AAC

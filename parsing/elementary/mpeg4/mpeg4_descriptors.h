// Object and elementary-stream descriptors of ISO/IEC 14496-1 as MPEG-2
// transport streams carry them: the IOD descriptor with its initial object
// descriptor, object descriptors, ES descriptors, decoder configuration
// (with the MPEG-4 audio and AVC configurations understood) and SL packet
// header configuration. Every descriptor here has a one-byte length: the
// expandable size form is neither read nor written.
//
// A parse reads only inside its own descriptor (tag, length byte and the
// length bytes after it) and fails when the data given is shorter than
// that, or the body shorter than its fixed fields. A write fails when the
// writer runs out of room or a body would not fit its one-byte length.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "parsing/core/bitstream_writer.h"

namespace SPL_MPEG4 {

class MPEG4DescriptorIOD;
class MPEG4DescriptorOD;
class MPEG4DescriptorES;
class MPEG4DescriptorSLConfig;
class MPEG4DescriptorDecoderConfig;

// Walks a list of descriptors and hands each one it knows to its handler;
// a descriptor of any other tag, or one that does not parse, is skipped by
// its length byte.
class MPEG4DescriptorParser {
 public:
  virtual ~MPEG4DescriptorParser() = default;

  virtual void OnIOD(const MPEG4DescriptorIOD&) {}
  virtual void OnOD(const MPEG4DescriptorOD&) {}
  virtual void OnES(const MPEG4DescriptorES&) {}
  virtual void OnSLConfig(const MPEG4DescriptorSLConfig&) {}
  virtual void OnDecoderConfig(const MPEG4DescriptorDecoderConfig&) {}

  void ParseDescriptors(const uint8_t* data, uint32_t size);
};

class MPEG4DescriptorSLConfig {
 public:
  static constexpr uint8_t kTag = 6;
  // Time stamps and the object clock reference are kept in 64 bits.
  static constexpr uint8_t kMaxStampLength = 64;

  virtual ~MPEG4DescriptorSLConfig() = default;
  virtual void Reset();
  virtual bool IsValid() const { return valid != 0; }

  // Fails on an unknown predefined value and on field lengths wider than
  // the fields of the SL packet header that they describe.
  bool Parse(const uint8_t* data, uint32_t size, uint32_t* consumed);
  bool Write(SPL::BitstreamWriter& writer) const;

  uint8_t predefined = 0;
  uint8_t useAccessUnitStartFlag = 0;
  uint8_t useAccessUnitEndFlag = 0;
  uint8_t useRandomAccessPointFlag = 0;
  uint8_t hasRandomAccessUnitsOnlyFlag = 0;
  uint8_t usePaddingFlag = 0;
  uint8_t useTimeStampsFlag = 0;
  uint8_t useIdleFlag = 0;
  uint8_t durationFlag = 0;
  uint32_t timeStampResolution = 0;
  uint32_t OCRResolution = 0;
  uint8_t timeStampLength = 0;
  uint8_t OCRLength = 0;
  uint8_t AU_Length = 0;
  uint8_t instantBitrateLength = 0;
  uint8_t degradationPriorityLength = 0;
  uint8_t AU_seqNumLength = 0;
  uint8_t packetSeqNumLength = 0;
  uint32_t timeScale = 0;
  uint16_t accessUnitDuration = 0;
  uint16_t compositionUnitDuration = 0;
  uint64_t startDecodingTimeStamp = 0;
  uint64_t startCompositionTimeStamp = 0;
  uint8_t valid = 0;
};

class MPEG4DescriptorDecoderSpecificInfo {
 public:
  static constexpr uint8_t kTag = 5;

  // A configuration with a copy of the bytes it was read from.
  class BaseConfig {
   public:
    virtual ~BaseConfig() = default;
    void Reset() {
      valid = 0;
      bytes.clear();
    }
    uint8_t valid = 0;
    std::vector<uint8_t> bytes;
  };

  // ISO/IEC 14496-3 AudioSpecificConfig (its leading fields).
  class MPEG4ConfigAudioSpecific : public BaseConfig {
   public:
    static constexpr uint32_t kMaxBytes = 1024;
    bool Parse(const uint8_t* data, uint32_t size);
    // The kept bytes when there are any (they hold the fields), else the
    // fields alone padded to whole bytes.
    bool Write(SPL::BitstreamWriter& writer) const;

    uint8_t audioObjectType = 0;
    uint8_t samplingFrequencyIndex = 0;
    uint32_t samplingFrequency = 0;
    uint8_t channelConfiguration = 0;
    std::array<uint8_t, kMaxBytes> configBytes{};
    uint32_t configSize = 0;
  };

  // ISO/IEC 14496-15 AVC decoder configuration record.
  class MPEG4ConfigAVCSpecific : public BaseConfig {
   public:
    static constexpr uint32_t kMaxParameterSets = 32;
    static constexpr uint32_t kMaxParameterSetSize = 256;
    struct ParameterSet {
      uint32_t length = 0;
      std::array<uint8_t, kMaxParameterSetSize> data{};
    };

    // Refuses a record whose parameter sets do not fit the slots (more
    // than 32 of a kind, or one longer than 256 bytes): what it kept could
    // not be written back whole.
    bool Parse(const uint8_t* data, uint32_t size);
    bool Write(SPL::BitstreamWriter& writer) const;

    uint8_t configurationVersion = 0;
    uint8_t AVCProfileIndication = 0;
    uint8_t profile_compatibility = 0;
    uint8_t AVCLevelIndication = 0;
    uint8_t lengthSizeMinusOne = 0;
    uint8_t numOfSequenceParameterSets = 0;
    uint8_t numOfPictureParameterSets = 0;
    std::array<ParameterSet, kMaxParameterSets> sequenceParameterSets{};
    std::array<ParameterSet, kMaxParameterSets> pictureParameterSets{};
  };

  virtual ~MPEG4DescriptorDecoderSpecificInfo() = default;
  virtual void Reset();
  virtual bool IsValid() const { return valid != 0; }

  // The body is an AudioSpecificConfig for MPEG-4 audio (object type 0x40,
  // stream type 5), an AVC record for AVC video (0x21, 4), and kept as it
  // is otherwise; the descriptor is valid in every case.
  bool Parse(const uint8_t* data, uint32_t size, uint32_t* consumed, uint8_t objectTypeIndication,
             uint8_t streamType);
  bool Write(SPL::BitstreamWriter& writer) const;

  MPEG4ConfigAudioSpecific audioConfig;
  MPEG4ConfigAVCSpecific avcConfig;
  BaseConfig genericConfig;
  uint8_t valid = 0;
};

using MPEG4ConfigAudioSpecific = MPEG4DescriptorDecoderSpecificInfo::MPEG4ConfigAudioSpecific;
using MPEG4ConfigAVCSpecific = MPEG4DescriptorDecoderSpecificInfo::MPEG4ConfigAVCSpecific;

class MPEG4DescriptorDecoderConfig : public MPEG4DescriptorParser {
 public:
  static constexpr uint8_t kTag = 4;

  virtual void Reset();
  virtual bool IsValid() const { return valid != 0; }

  bool Parse(const uint8_t* data, uint32_t size, uint32_t* consumed);
  bool Write(SPL::BitstreamWriter& writer) const;

  uint8_t objectTypeIndication = 0;
  uint8_t streamType = 0;
  uint8_t upStream = 0;
  uint32_t bufferSizeDB = 0;
  uint32_t maxBitrate = 0;
  uint32_t avgBitrate = 0;
  MPEG4DescriptorDecoderSpecificInfo decoderSpecificInfo;
  uint8_t valid = 0;
};

class MPEG4DescriptorES : public MPEG4DescriptorParser {
 public:
  static constexpr uint8_t kTag = 3;

  void OnSLConfig(const MPEG4DescriptorSLConfig& descriptor) override { slConfig = descriptor; }
  void OnDecoderConfig(const MPEG4DescriptorDecoderConfig& descriptor) override {
    decoderConfig = descriptor;
  }
  virtual void Reset();
  virtual bool IsValid() const { return valid != 0; }

  bool Parse(const uint8_t* data, uint32_t size, uint32_t* consumed);
  bool Write(SPL::BitstreamWriter& writer) const;

  uint16_t ES_ID = 0;
  uint8_t streamDependenceFlag = 0;
  uint8_t URL_Flag = 0;
  uint8_t OCRstreamFlag = 0;
  uint8_t streamPriority = 0;
  uint16_t dependsOn_ES_ID = 0;
  std::string URLstring;  // when URL_Flag is set
  uint16_t OCR_ES_Id = 0;
  MPEG4DescriptorSLConfig slConfig;
  MPEG4DescriptorDecoderConfig decoderConfig;
  uint8_t valid = 0;
};

class MPEG4DescriptorOD : public MPEG4DescriptorParser {
 public:
  static constexpr uint8_t kTag = 1;

  void OnES(const MPEG4DescriptorES& descriptor) override { esDescriptors.push_back(descriptor); }
  bool Parse(const uint8_t* data, uint32_t size, uint32_t* consumed);
  bool Write(SPL::BitstreamWriter& writer) const;
  virtual void Clear();
  virtual bool IsValid() const { return valid != 0; }

  // Takes every ES descriptor of other: one with an ES_ID already listed
  // replaces that entry, any other is added.
  void Update(const MPEG4DescriptorOD& other);

  uint16_t ObjectDescriptorID = 0;  // 10 bits
  uint8_t URL_Flag = 0;
  std::string URLstring;  // when URL_Flag is set
  std::list<MPEG4DescriptorES> esDescriptors;
  uint8_t valid = 0;
};

class MPEG4DescriptorIOD : public MPEG4DescriptorParser {
 public:
  static constexpr uint8_t kTag = 29;
  static constexpr uint8_t kInitialObjectDescriptorTag = 2;

  void OnES(const MPEG4DescriptorES& descriptor) override { esDescriptors.push_back(descriptor); }
  bool Parse(const uint8_t* data, uint32_t size, uint32_t* consumed);
  bool Write(SPL::BitstreamWriter& writer) const;
  virtual void Reset();
  virtual bool IsValid() const { return valid != 0; }

  const MPEG4DescriptorES* FindESDescriptor(uint16_t esId) const;

  uint8_t Scope_of_IOD_label = 0;
  uint8_t IOD_label = 0;
  uint16_t ObjectDescriptorID = 0;  // 10 bits
  uint8_t URL_Flag = 0;
  uint8_t includeInlineProfileLevelFlag = 0;
  std::string URLstring;  // when URL_Flag is set; no profiles or ES descriptors then
  uint8_t ODProfileLevelIndication = 0;
  uint8_t sceneProfileLevelIndication = 0;
  uint8_t audioProfileLevelIndication = 0;
  uint8_t visualProfileLevelIndication = 0;
  uint8_t graphicsProfileLevelIndication = 0;
  std::list<MPEG4DescriptorES> esDescriptors;
  uint8_t valid = 0;
};

}  // namespace SPL_MPEG4

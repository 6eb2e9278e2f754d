// MPEG-2 transport stream wire formats: the packet header, its adaptation
// field, long-form PSI sections with their assembly across packets, the
// program association and program map tables, the ES_info descriptors
// that pick a stream's codec and the ISO/IEC 14496 sections that carry
// object descriptors.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "parsing/core/parser.h"
#include "parsing/elementary/mpeg4/mpeg4_descriptors.h"
#include "parsing/elementary/mpeg4/mpeg4_headers.h"

namespace SPL_TS {

constexpr uint32_t kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
constexpr uint16_t kPidPAT = 0;
constexpr uint16_t kPidNull = 0x1FFF;
// PMT stream types of ISO/IEC 14496 content: SL packets in PES packets,
// and in 14496 sections.
constexpr uint8_t kStreamTypeSLPES = 0x12;
constexpr uint8_t kStreamTypeSLSections = 0x13;
inline bool IsSLStreamType(uint8_t streamType) {
  return streamType == kStreamTypeSLPES || streamType == kStreamTypeSLSections;
}

enum E_PIDClass : uint32_t { PIDClassPAT = 0, PIDClassCAT = 1, PIDClassReserved = 7, PIDClassOrdinary = 8, PIDClassNull = 9 };

class TSAdaptationField : public SPL::BaseHeaderSimple {
 public:
  static constexpr uint8_t kDiscontinuity = 0x80;
  static constexpr uint8_t kPCRFlag = 0x10;
  static constexpr uint8_t kOPCRFlag = 0x08;

  void Reset() override;
  // data points at adaptation_field_length; size is what the packet holds.
  bool Parse(const uint8_t* data, uint32_t size);
  bool HasPCR() const { return (flags & kPCRFlag) != 0; }
  bool HasOPCR() const { return (flags & kOPCRFlag) != 0; }
  bool IsDiscontinuity() const { return (flags & kDiscontinuity) != 0; }

  uint8_t length = 0;
  uint8_t flags = 0;
  uint64_t opcrBase = 0;  // 33 bits, 90 kHz
  uint64_t pcr = 0;       // 27 MHz
};

class TSPacketHdr : public SPL::BaseHeaderSimple {
 public:
  static bool IsSync(uint8_t byte) { return byte == kSyncByte; }

  void Reset() override;
  // Reads kPacketSize bytes at most; fewer when size is smaller.
  bool Parse(const uint8_t* data, uint32_t size);

  uint16_t GetPID() const { return bytes1and2 & 0x1FFF; }
  bool IsUnitStart() const { return (bytes1and2 & 0x4000) != 0; }
  bool HasTransportError() const { return (bytes1and2 & 0x8000) != 0; }
  uint8_t GetAdaptationFieldControl() const { return (byte3 >> 4) & 3; }
  uint8_t GetContinuityCounter() const { return byte3 & 0x0F; }
  bool HasPayload() const { return GetAdaptationFieldControl() & 1; }
  bool HasAdaptationField() const { return (GetAdaptationFieldControl() & 2) && adaptationField.IsValid(); }
  uint32_t GetPayloadOffset() const;
  uint32_t GetPayloadSize() const;
  E_PIDClass GetPIDClass() const;

  TSAdaptationField adaptationField;
  uint32_t packetSize = kPacketSize;
  uint16_t bytes1and2 = 0;
  uint8_t byte3 = 0;
};

// CRC-32/MPEG-2 over n bytes of a section including its CRC field: zero
// for a sound section.
bool CheckCRC32(const uint8_t* data, uint32_t n);

class TSTable : public SPL::BaseHeaderSimple {
 public:
  static constexpr uint32_t kHeaderBytes = 8;
  static constexpr uint32_t kCRCBytes = 4;

  TSTable() = default;
  TSTable(const TSTable& other);
  TSTable& operator=(const TSTable& other);
  ~TSTable() override = default;

  // The long-form section header; needs all kHeaderBytes bytes.
  virtual bool ParseHeader(const uint8_t* data, uint32_t size);
  // Adds section bytes behind the pointer field. With start set a new
  // section begins (an unfinished one is dropped); without it the bytes
  // continue the section in assembly. size becomes the bytes taken.
  bool Append(const uint8_t* data, uint32_t& size, uint8_t start);
  bool IsComplete() const { return total_ != 0 && filled_ == total_; }
  bool HasPartialSection() const { return started_ && !IsComplete(); }
  // Drops the section in assembly.
  void Discard() {
    filled_ = total_ = 0;
    started_ = false;
  }
  const uint8_t* GetSection() const { return buffer_.data(); }
  uint32_t GetSectionSize() const { return total_; }

  uint8_t tableId = 0;
  uint8_t sectionSyntaxIndicator = 0;
  uint8_t privateIndicator = 0;
  uint16_t sectionLength = 0;
  uint16_t tableIdExtension = 0;
  uint8_t versionNumber = 0;
  uint8_t currentNextIndicator = 0;
  uint8_t sectionNumber = 0;
  uint8_t lastSectionNumber = 0;

 private:
  std::vector<uint8_t> buffer_;
  uint32_t filled_ = 0;
  uint32_t total_ = 0;  // 0 until the section header is whole
  bool started_ = false;
};

class TSTablePAT : public TSTable {
 public:
  struct Program {
    uint16_t programNumber;
    uint16_t pid;
  };
  // A complete section; its CRC must hold.
  bool Parse(const uint8_t* data, uint32_t size);

  std::vector<Program> programs;
};

class TSTablePMT : public TSTable {
 public:
  static constexpr uint32_t kMaxInfoBytes = 4096;
  struct Entry {
    uint8_t streamType = 0;
    uint16_t pid = 0;
    std::vector<uint8_t> esInfo;
  };
  // A complete section; every length is checked against it before
  // anything is copied. The CRC is not checked.
  bool Parse(const uint8_t* data, uint32_t size);
  const Entry* FindEntry(uint16_t elementaryPid) const;

  uint16_t pid = 0;  // the PID the section came on
  uint16_t programNumber = 0;
  uint16_t pcrPid = 0;
  std::vector<uint8_t> programInfo;
  std::vector<Entry> streams;
};

enum E_DescriptorCode : uint32_t {
  DescriptorAC3Registration = 0,
  DescriptorDTSRegistration = 1,
  DescriptorAES3Registration = 2,
  DescriptorSubtitling = 3,
  DescriptorAC3 = 4,
};

class TSTablePMTDescriptors {
 public:
  bool Parse(const uint8_t* esInfo, uint32_t length);
  bool Contains(uint32_t code) const;

  std::vector<uint32_t> codes;
};

// An ISO/IEC 14496 section (table_id 5): an SL packet whose payload may be
// an ObjectDescriptorUpdate; the object descriptors of every section are
// kept, merged by their id.
class TSSection14496 : public TSTable, public SPL_MPEG4::MPEG4DescriptorParser {
 public:
  static constexpr uint8_t kTableId = 5;
  static constexpr uint8_t kObjectDescriptorUpdateTag = 1;

  void OnOD(const SPL_MPEG4::MPEG4DescriptorOD& descriptor) override;
  // A complete section; nothing is read beyond it less its CRC.
  bool Parse(const uint8_t* data, uint32_t size, const SPL_MPEG4::MPEG4DescriptorSLConfig& config);
  const SPL_MPEG4::MPEG4DescriptorES* FindESDescriptor(uint16_t esId) const;
  const SPL_MPEG4::MPEG4HdrSyncLayer& GetSLHeader() const { return slHeader_; }

  std::list<SPL_MPEG4::MPEG4DescriptorOD> objectDescriptors;

 private:
  SPL_MPEG4::MPEG4HdrSyncLayer slHeader_;
};

}  // namespace SPL_TS

// The streams of one elementary PID of a transport stream: the PID stream
// takes the packet payloads, reassembles each PES header and runs the PES
// packets through an embedded program stream, whose detectors find the
// codec and then become typed codec streams. While detection runs, the
// payloads are kept, so the typed streams get every byte from the first
// PES packet on.
#pragma once

#include <cstdint>
#include <vector>

#include "parsing/core/parser_processor.h"
#include "parsing/core/ps/ps_headers.h"
#include "parsing/core/ps/ps_program_stream.h"
#include "parsing/core/relation.h"
#include "parsing/elementary/mpeg4/mpeg4_descriptors.h"

namespace SPL_TS {

// The program stream inside a PID stream: keys carry the program and PID,
// and the PMT stream type picks what detection looks for.
class TSProgramStream : public SPL_PS::PSProgramStream {
 public:
  uint32_t GetPID() const override { return key.pid; }
  // Whether the PMT stream type (or the caller) names the kind of the
  // PID's stream.
  bool DeclaresKind() const;
  // The detector of the PID's one stream, or null (none, or several).
  SPL_PS::PSDetector* GetSoleDetector() const;
  // Program and PID from the PID's key, the TS flag set; stream and
  // sub-stream ids stay.
  void NormalizeKey(SPL::StreamKey& streamKey) const override;

  uint8_t streamType = 0;
  SPL::StreamKey key;
  uint32_t requestedType = 0;  // an SPL::E_StreamType; 0: none
  // Non-zero: every PES packet belongs to the one stream of this stream id
  // (the SL stream of an ISO/IEC 14496 PID, whatever id its packets carry).
  uint8_t soleStreamId = 0;

 protected:
  uint32_t RequestedType(const SPL::StreamKey& streamKey) const override;
};

class TSStreamPIDBase {
 public:
  virtual ~TSStreamPIDBase() = default;

  // The packet of the PID, whole; called before its payload.
  virtual bool OnPacket(uint64_t position, const uint8_t* data, uint32_t size) = 0;
  // A payload that continues the PES packet in progress, and one that
  // starts a new unit. discontinuity: packets were lost before it.
  virtual bool OnPayload(uint64_t position, const uint8_t* data, uint32_t size, uint8_t discontinuity) = 0;
  virtual bool OnPayloadStart(uint64_t position, const uint8_t* data, uint32_t size, uint8_t discontinuity) = 0;
  // Detection has found something (final 0: for every stream, none
  // pending); after a release, true.
  virtual bool FinishDetection(uint8_t final) = 0;
  // Detectors become typed streams, which then get the payloads kept
  // since detection began.
  virtual void ReleaseStreams() = 0;
  // Payloads are kept for detection.
  virtual bool IsDetecting() const = 0;
  // Whether detection of the other streams waits for this one: false for
  // a stream looked for past its detection window, and for one that had
  // sent nothing by the end of its window (until it does).
  virtual bool HoldsUpDetection() const { return true; }
  virtual void SetProgram(const SPL::StreamKey& key, uint8_t type, uint32_t requested) = 0;
  virtual void Reset() = 0;
  virtual void FreeBuffers() = 0;
  virtual SPL::BaseRelation* GetRelation() = 0;
  virtual SPL_PS::PSProgramStream& GetProgram() = 0;

  // Where the packet that started the current PES packet lies.
  uint64_t GetUnitPacketPosition() const { return unitPacketPosition_; }
  // Whether packets were lost since the last call.
  bool TakeDiscontinuity() {
    const bool lost = discontinuity_;
    discontinuity_ = false;
    return lost;
  }

  uint16_t pid = 0;
  uint16_t programNumber = 0;
  uint8_t streamType = 0;      // the PMT stream_type
  uint32_t requestedType = 0;  // an SPL::E_StreamType override; 0: none

 protected:
  uint64_t unitPacketPosition_ = 0;
  bool discontinuity_ = false;
};

class TSStreamPID
    : public SPL::BaseRelation,
      public TSStreamPIDBase,
      public SPL::ParserProcessorInPlace<SPL_PS::PSProgramStreamParser, SPL_PS::PSProgramStreamParserConsumer,
                                         TSProgramStream> {
 public:
  // Bytes of payload kept for detection after which new ones are dropped
  // (the caller finishes detection long before; a declared stream still
  // looked for keeps far less).
  static constexpr uint32_t kMaxKeptBytes = 8u << 20;
  // While looking on, the kept payload is trimmed each time it has doubled
  // from this.
  static constexpr uint32_t kMinKeptBeforeDrop = 256u << 10;

  TSStreamPID(uint16_t pid, uint16_t program, uint8_t type, uint32_t requested);

  bool OnPacket(uint64_t position, const uint8_t* data, uint32_t size) override;
  bool OnPayload(uint64_t position, const uint8_t* data, uint32_t size, uint8_t discontinuity) override;
  bool OnPayloadStart(uint64_t position, const uint8_t* data, uint32_t size, uint8_t discontinuity) override;
  bool FinishDetection(uint8_t final) override;
  void ReleaseStreams() override;
  bool IsDetecting() const override;
  bool HoldsUpDetection() const override;
  void SetProgram(const SPL::StreamKey& key, uint8_t type, uint32_t requested) override;
  void Reset() override;
  void FreeBuffers() override;
  SPL::BaseRelation* GetRelation() override { return this; }
  SPL_PS::PSProgramStream& GetProgram() override { return GetStream(); }

 protected:
  // Ends detection: the detectors become typed streams, which get the
  // payloads kept since detection began.
  void ReleaseKept();

 private:
  struct KeptPayload {
    uint64_t packetPosition;
    uint64_t position;
    uint32_t offset;  // in kept_
    uint32_t size;
    uint8_t start;
    uint8_t discontinuity;
    // Payload bytes the detector had taken before these (at a unit start).
    uint64_t detectorBytes;
  };

  // PES header bytes: gathers them across payloads and, once the header is
  // whole, hands the packet to the program stream.
  bool TakeHeaderBytes(uint64_t position, const uint8_t* data, uint32_t size);
  bool StartPacket(uint64_t position, const uint8_t* data, uint32_t size);
  bool Continue(uint64_t position, const uint8_t* data, uint32_t size);
  void Keep(uint64_t position, const uint8_t* data, uint32_t size, uint8_t start, uint8_t discontinuity);
  // A stream whose kind the PMT declares and that nothing has been found
  // in yet is looked for further, past the caller's detection window.
  bool KeepsLooking();
  // Nothing of the PID has come since detection began.
  bool AwaitsFirstPayload() const;
  // The kept unit that holds the detector's byte offset (the first one
  // when none starts before it).
  size_t FirstKeptFor(uint64_t detectorOffset) const;
  // Drops the kept units before that one.
  void DropKeptBefore(size_t first);

  uint64_t packetPosition_ = 0;
  SPL_PS::PSPesPacket pes_;
  SPL::BaseEventParser<SPL_PS::PSPesPacket> pesEvent_;
  std::vector<uint8_t> header_;
  uint64_t headerPosition_ = 0;
  bool collecting_ = false;
  std::vector<KeptPayload> keptPayloads_;
  std::vector<uint8_t> kept_;
  bool released_ = false;
  bool replaying_ = false;
  // Looked for past the detection window: the payload is kept only from
  // the unit that holds the oldest byte the detector still probes.
  bool lookingOn_ = false;
  size_t keptAfterDrop_ = 0;
  // A release found nothing of the PID: its own window begins with its
  // first payload.
  bool passedOver_ = false;
};

// A PID of ISO/IEC 14496 content in SL packets (stream type 0x12): its
// one stream, made from the ES descriptor that the object descriptors give
// its ES_ID, reads the SL header off every PES packet. Nothing is
// detected.
class TSStreamPIDSL : public TSStreamPID {
 public:
  static constexpr uint8_t kSLStreamId = 0xE0;
  static constexpr uint8_t kVisualStream = 4;
  static constexpr uint8_t kAudioStream = 5;
  static constexpr uint8_t kObjectTypeAVC = 0x21;

  TSStreamPIDSL(uint16_t pid, uint16_t program, uint8_t type, const SPL_MPEG4::MPEG4DescriptorES& descriptor);

  // The SL stream is made at once, so no PES packet reaches a detector.
  void SetProgram(const SPL::StreamKey& key, uint8_t type, uint32_t requested) override;
  bool FinishDetection(uint8_t) override { return true; }
  // Creates the SL stream (once): H.264 for a visual stream whose object
  // type is AVC, AAC for an audio stream, none for any other.
  void ReleaseStreams() override;

  const SPL_MPEG4::MPEG4DescriptorES& GetESDescriptor() const { return descriptor_; }

 private:
  SPL_PS::PSPESStream* NewSLStream() const;

  SPL_MPEG4::MPEG4DescriptorES descriptor_;
  bool created_ = false;
};

}  // namespace SPL_TS

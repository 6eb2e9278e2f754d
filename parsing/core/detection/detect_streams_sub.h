// Probes one sub-stream of private stream 1 (AC-3, LPCM or sub-pictures,
// told apart by the sub-stream id) for the stream detection that owns it.
#pragma once

#include <cstdint>

#include "parsing/core/buffer.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/ac3/ac3_parser.h"
#include "parsing/elementary/lpcm/lpcm_stream.h"

namespace SPL {

class DetectStreams;

class DetectStreamsSub {
 public:
  enum Kind : uint8_t { None = 0, AC3 = 1, LPCM = 2, SubPicture = 3 };

  // The kind a sub-stream id stands for; None outside the three ranges.
  static Kind KindOf(uint8_t subStreamId);

  // Kind None: a sub-stream that is recorded without being probed.
  DetectStreamsSub(DetectStreams* owner, const StreamKey& key, Kind kind);
  virtual ~DetectStreamsSub() = default;
  DetectStreamsSub(const DetectStreamsSub&) = delete;
  DetectStreamsSub& operator=(const DetectStreamsSub&) = delete;

  // A payload of the sub-stream, from its sub-stream id on.
  void Push(const uint8_t* data, uint32_t size, uint8_t unitStart);
  // AC-3 over the collected payload, while not yet detected.
  void ProbeAC3();

  Kind GetKind() const { return kind_; }
  Kind GetDetected() const { return detected_; }
  const StreamKey& GetKey() const { return key_; }
  const SPL_AC3::AC3StreamDescriptor& GetAc3Detector() const { return ac3_; }
  const SPL_LPCM::LPCMStreamDescriptor& GetLpcmDetector() const { return lpcm_; }

 private:
  void Detected(Kind kind);

  DetectStreams* owner_;
  StreamKey key_;
  Kind detected_ = None;
  Kind kind_;
  SPL_AC3::AC3StreamDescriptor ac3_;
  SPL_LPCM::LPCMStreamDescriptor lpcm_;
  BufferSequential probe_{0};
};

}  // namespace SPL

// Recognises the format of one elementary stream of a container from its
// payload: collects the payload in a probe buffer and runs the format
// detectors over it, reporting what was found through callbacks.
#pragma once

#include <cstdint>

#include "parsing/core/buffer.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/aac/aac_parser.h"
#include "parsing/elementary/mpeg_audio/aes_parser.h"
#include "parsing/elementary/mpeg_video/ves_stream_detector.h"

namespace SPL {

class DetectStreams {
 public:
  static constexpr uint32_t kProbeCapacity = 0x1FFFF;
  static constexpr uint32_t kAudioProbeCapacity = 32767;

  // requestedType: an E_StreamType; ST_Unknown detects by the class of the
  // key's stream id.
  DetectStreams(const StreamKey& key, uint32_t requestedType);
  virtual ~DetectStreams() = default;
  DetectStreams(const DetectStreams&) = delete;
  DetectStreams& operator=(const DetectStreams&) = delete;

  // Probes once more while nothing is detected; true when something is.
  virtual bool Finish(uint8_t final);

  virtual void OnVideoDetected(const SPL_VES::VESStreamDetector& /*detector*/) {}
  virtual void OnMpegAudioDetected(const SPL_AES::AESStreamDescriptor& /*detector*/) {}
  virtual void OnAacDetected(const SPL_AAC::AACStreamDescriptor& /*detector*/) {}
  virtual void OnType15Requested() {}
  virtual void OnType7Requested() {}

  // Feeds payload. A payload larger than the probe buffer is probed in
  // pieces as the buffer fills, never cut.
  void Push(const uint8_t* data, uint32_t size, uint8_t unitStart);
  // Runs the probes of the requested type over the probe buffer while
  // nothing is detected.
  void ProbeElementary(uint8_t final);

  E_StreamType GetDetectedType() const { return detected_; }
  E_StreamType GetRequestedType() const { return requested_; }
  const StreamKey& GetDetectionKey() const { return key_; }
  const BufferSequential& GetProbeBuffer() const { return probe_; }
  const SPL_VES::VESStreamDetector& GetVideoDetector() const { return video_; }
  const SPL_AES::AESStreamDescriptor& GetMpegAudioDetector() const { return mpegAudio_; }
  const SPL_AAC::AACStreamDescriptor& GetAacDetector() const { return aac_; }

 private:
  // One format probe: runs the detector over the block, reports a success
  // through its callback, and gives where a later probe should start again
  // (null: nowhere in particular).
  using Probe = bool (DetectStreams::*)(const uint8_t* data, uint32_t size, const uint8_t** resume);
  struct ProbeEntry {
    E_StreamType type;
    Probe probe;
  };
  struct ProbeFamily {
    const ProbeEntry* entries;
    uint32_t count;
    // Drop the probed bytes before the earliest resume point.
    bool consume;
  };

  bool ProbeMpegVideo(const uint8_t* data, uint32_t size, const uint8_t** resume);
  bool ProbeMpegAudio(const uint8_t* data, uint32_t size, const uint8_t** resume);
  bool ProbeAacAdts(const uint8_t* data, uint32_t size, const uint8_t** resume);

  // The probes for the requested type and stream id, or none.
  bool SelectFamily(ProbeFamily* family) const;
  // Kinds reported at once, or from the payload of a unit start.
  void ReportWithoutProbe(const uint8_t* data, uint32_t size, uint8_t unitStart);
  uint32_t ProbeCapacity() const;
  void Append(const uint8_t* data, uint32_t size);

  StreamKey key_;
  BufferSequential probe_;
  E_StreamType detected_ = ST_Unknown;
  E_StreamType requested_;
  SPL_VES::VESStreamDetector video_;
  SPL_AES::AESStreamDescriptor mpegAudio_;
  SPL_AAC::AACStreamDescriptor aac_;
};

}  // namespace SPL

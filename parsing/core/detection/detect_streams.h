// Recognises the format of one elementary stream of a container from its
// payload: collects the payload in a probe buffer and runs the format
// detectors over it, reporting what was found through callbacks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "parsing/core/buffer.h"
#include "parsing/core/detection/detect_streams_sub.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/aac/aac_parser.h"
#include "parsing/elementary/ac3/ac3_parser.h"
#include "parsing/elementary/aes3/aes3_headers.h"
#include "parsing/elementary/h264/h264_stream_descriptor.h"
#include "parsing/elementary/lpcm/lpcm_stream.h"
#include "parsing/elementary/mpeg4/mpeg4_parser.h"
#include "parsing/elementary/mpeg_audio/aes_parser.h"
#include "parsing/elementary/mpeg_video/ves_stream_detector.h"
#include "parsing/elementary/subpicture/subp_stream_descriptor.h"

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

  // Probes once more while nothing is detected; true when something is
  // (for private sub-streams: when every sub-stream is).
  virtual bool Finish(uint8_t final);

  virtual void OnVideoDetected(const SPL_VES::VESStreamDetector& /*detector*/) {}
  virtual void OnMpegAudioDetected(const SPL_AES::AESStreamDescriptor& /*detector*/) {}
  virtual void OnAacDetected(const SPL_AAC::AACStreamDescriptor& /*detector*/) {}
  virtual void OnAes3Detected(const SPL_AES3::AES3StreamDescriptor& /*detector*/) {}
  virtual void OnAc3Detected(const SPL_AC3::AC3StreamDescriptor& /*detector*/) {}
  virtual void OnAc3SubStreamDetected(const SPL_AC3::AC3StreamDescriptor& /*detector*/,
                                      const StreamKey& /*key*/) {}
  virtual void OnLpcmSubStreamDetected(const SPL_LPCM::LPCMStreamDescriptor& /*detector*/,
                                       const StreamKey& /*key*/) {}
  virtual void OnH264Detected(const SPL_H264::H264StreamDescriptor& /*detector*/) {}
  virtual void OnMpeg4VideoDetected(const SPL_MPEG4::MPEG4StreamDescriptor& /*detector*/) {}
  virtual void OnSubPictureDetected(const SPL_SUBP::SUBPStreamDescriptor& /*detector*/,
                                    const StreamKey& /*key*/) {}
  virtual void OnType15Requested() {}
  virtual void OnType7Requested() {}

  // Feeds payload. A payload larger than the probe buffer is probed in
  // pieces as the buffer fills, never cut.
  void Push(const uint8_t* data, uint32_t size, uint8_t unitStart);
  // Runs the probes of the requested type over the probe buffer while
  // nothing is detected.
  void ProbeElementary(uint8_t final);

  // Runs the AC-3 probe of every sub-stream; true when every sub-stream
  // of a known kind has been recognised.
  bool FinishSubStreams();
  // From now on only the kind requested is probed (for MPEG video and MPEG
  // audio, whose probes try other kinds beside): for a stream that its
  // container declares and that is looked for long.
  void ProbeRequestedKindOnly() { requestedOnly_ = true; }
  // A sub-stream was recognised: the stream carries private sub-streams.
  void SubStreamDetected() { detected_ = ST_PrivateSubStreams; }

  E_StreamType GetDetectedType() const { return detected_; }
  // Payload bytes pushed into the probes so far, and how many of them came
  // before the oldest byte the probe buffer still holds: a container that
  // keeps the payload for the typed stream need keep nothing before that.
  uint64_t GetPushedBytes() const { return pushed_; }
  uint64_t GetProbedFrom() const { return pushed_ - probe_.GetDataSize(); }
  // Payload bytes pushed before the place where the detected stream was
  // recognised (its first header, or a little before).
  uint64_t GetDetectedAt() const { return detectedAt_; }
  // The sub-stream of the latest unit start (0 before any).
  uint8_t GetCurrentSubStreamId() const { return currentSub_ < 0 ? 0 : static_cast<uint8_t>(currentSub_); }
  const std::map<uint8_t, std::unique_ptr<DetectStreamsSub>>& GetSubStreams() const { return subs_; }
  E_StreamType GetRequestedType() const { return requested_; }
  const StreamKey& GetDetectionKey() const { return key_; }
  const BufferSequential& GetProbeBuffer() const { return probe_; }
  const SPL_VES::VESStreamDetector& GetVideoDetector() const { return video_; }
  const SPL_AES::AESStreamDescriptor& GetMpegAudioDetector() const { return mpegAudio_; }
  const SPL_AAC::AACStreamDescriptor& GetAacDetector() const { return aac_; }
  const SPL_AC3::AC3StreamDescriptor& GetAc3Detector() const { return ac3_; }
  const SPL_H264::H264StreamDescriptor& GetH264Detector() const { return h264_; }
  const SPL_MPEG4::MPEG4StreamDescriptor& GetMpeg4Detector() const { return mpeg4_; }
  const SPL_AES3::AES3StreamDescriptor& GetAes3Detector() const { return aes3_; }
  // A copy of the detector that recognised the detected kind; null for the
  // kinds without one.
  std::unique_ptr<BaseStreamDetector> CopyDetectedDescriptor() const;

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
  // Whether some header in the block starts frames that follow back to
  // back (the audio detector then describes them).
  bool FindBackToBackAudioFrames(const uint8_t* data, uint32_t size);
  bool ProbeAacAdts(const uint8_t* data, uint32_t size, const uint8_t** resume);
  bool ProbeAc3(const uint8_t* data, uint32_t size, const uint8_t** resume);
  bool ProbeH264(const uint8_t* data, uint32_t size, const uint8_t** resume);
  bool ProbeMpeg4Video(const uint8_t* data, uint32_t size, const uint8_t** resume);

  // The probes for the requested type and stream id, or none.
  bool SelectFamily(ProbeFamily* family) const;
  // Kinds reported at once, or from the payload of a unit start.
  void ReportWithoutProbe(const uint8_t* data, uint32_t size, uint8_t unitStart);
  uint32_t ProbeCapacity() const;
  void Append(const uint8_t* data, uint32_t size);
  // Hands a private-stream-1 payload to the probe of its sub-stream.
  void PushSubStream(const uint8_t* data, uint32_t size, uint8_t unitStart);

  StreamKey key_;
  BufferSequential probe_;
  E_StreamType detected_ = ST_Unknown;
  E_StreamType requested_;
  SPL_VES::VESStreamDetector video_;
  SPL_AES::AESStreamDescriptor mpegAudio_;
  SPL_AAC::AACStreamDescriptor aac_;
  SPL_AC3::AC3StreamDescriptor ac3_;
  SPL_H264::H264StreamDescriptor h264_;
  SPL_MPEG4::MPEG4StreamDescriptor mpeg4_;
  SPL_AES3::AES3StreamDescriptor aes3_;
  // Bytes the last probe left in the buffer.
  uint32_t undecided_ = 0;
  bool requestedOnly_ = false;
  uint64_t pushed_ = 0;
  uint64_t detectedAt_ = 0;
  int16_t currentSub_ = -1;  // none before the first unit start
  std::map<uint8_t, std::unique_ptr<DetectStreamsSub>> subs_;
};

}  // namespace SPL

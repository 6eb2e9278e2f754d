// Recognises a DV frame and keeps its properties and start time code.
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/dv/dv_frame.h"

namespace SPL_DV {

// DV has no start codes: every position is a candidate.
class DVParser : public SPL::BaseParserSimple {
 public:
  DVParser() : BaseParserSimple(4, 8) {}
  bool IsHeaderStart(const uint8_t*) const override { return true; }
};

class DVStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  DVStreamDescriptor() = default;
  // Copies keep the time-code fields and the audio flag: the engine reads
  // them from its copy.
  DVStreamDescriptor(const DVStreamDescriptor& source) = default;
  DVStreamDescriptor& operator=(const DVStreamDescriptor& source) = default;

  // Fills the descriptor from the frame at data; true when the frame is
  // usable (with or without a time code). A time code found by an earlier
  // probe is kept unless this frame has one.
  bool Detect(const uint8_t* data, uint32_t size);

  const DVFrameInfo& GetFrameInfo() const { return info_; }
  const DVFrameAudio& GetAudio() const { return audio_; }
  bool HasTimecode() const { return timecodeFound_ != 0; }
  bool IsDropFrame() const { return dropFrame_ != 0; }
  // The start time code as a frame count.
  uint32_t GetStartTimecode() const { return startTimecode_; }
  bool IsAudioPresent() const { return audioPresent_ != 0; }
  // Where a caller that probes again should continue.
  const uint8_t* GetResumePointer() const { return resume_; }

 private:
  void ReadTimecode(const uint8_t* data);

  DVFrameInfo info_{};
  DVFrameAudio audio_{};
  uint32_t timecodeFound_ = 0;
  uint32_t dropFrame_ = 0;
  uint32_t startTimecode_ = 0;
  uint32_t audioPresent_ = 0;
  const uint8_t* resume_ = nullptr;
};

}  // namespace SPL_DV

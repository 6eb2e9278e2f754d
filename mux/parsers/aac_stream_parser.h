// AAC in ADTS frames: one unit per frame. In raw mode (codec argument 1) the
// ADTS header, and its CRC, are left out of the unit.
#pragma once

#include "mux/parsers/framed_audio_stream_parser.h"
#include "parsing/elementary/aac/aac_headers.h"
#include "parsing/elementary/aac/aac_parser.h"

struct AACFrames {
  using Scanner = SPL_AAC::AACParser;
  using Header = SPL_AAC::AACHdr;
  static constexpr uint32_t kHeaderBytes = 7;
  static uint32_t FrameLength(const Header& header) { return header.aac_frame_length; }
  static int64_t FrameDuration(const Header& header) { return static_cast<int64_t>(header.frameDuration); }
};

class CStreamParserAAC : public CStreamParserFramedAudio<AACFrames> {
 public:
  static constexpr uint32_t kRawMode = 1;

  CStreamParserAAC(CBuffer& owner, uint32_t mode) : CStreamParserFramedAudio(owner), mode_(mode) {}

 protected:
  uint32_t PayloadOffset(const Header& header) const override {
    return mode_ == kRawMode ? header.GetHeaderLength() : 0;
  }

 private:
  uint32_t mode_;
};

// AES3 audio of one channel, cut into one video frame's worth of samples
// with the frame rate's sample cadence. The library's 8-byte "AES3" header
// may stand in front of a unit and sets the sample size from then on.
#pragma once

#include "mux/parsers/stream_parser.h"

class CStreamParserAES3 : public CStreamParserAudio {
 public:
  using CStreamParserAudio::CStreamParserAudio;

  // A chunk of exactly the next unit, with nothing waiting before it and no
  // header at its front, becomes the unit from the caller's bytes: it is
  // copied once, not first into the shifted buffer.
  int32_t AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end) override;
  // Zero samples, at the cadence of the units before them.
  int32_t AddSilence() override;

 protected:
  int32_t Parse(int32_t flush) override;

 private:
  // Samples in the next unit at the buffer's time-scale word; 0 for a rate
  // the cadence table does not know.
  uint32_t SamplesPerUnit() const;
  // Takes a header at the read position; false when more bytes are needed
  // to tell.
  bool TakeHeader(bool flush);
  uint32_t UnitBytes(uint32_t samples) const;
  void NextUnit() { cadence_ = cadence_ == 5 ? 1 : cadence_ + 1; }

  // Kept across units and across Reset, like the cadence of the audio.
  uint32_t cadence_ = 1;
  uint8_t sample_size_code_ = 0;  // 0: 16-bit, 1: 20-bit, 2: 24-bit
};

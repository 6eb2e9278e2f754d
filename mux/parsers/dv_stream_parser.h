// DV: one sample per fixed-size frame, in stream order.
#pragma once

#include "mux/parsers/stream_parser.h"

class CStreamParserDV : public CStreamParserVideo {
 public:
  using CStreamParserVideo::CStreamParserVideo;

  // Copies the chunk straight into the block of the frame being filled and
  // delivers each frame it completes, with the latest times of the chunks
  // that began in it: the frame's bytes are copied once, not first into the
  // shifted buffer. Without a frame size the bytes wait there uncut.
  int32_t AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end) override;
  // A block of exactly one frame, arriving at a frame boundary, becomes the
  // frame's sample as it is.
  int32_t AddBlock(BlockPtr& block, uint32_t size, int64_t start, int64_t end) override;
  // A span of exactly one frame, at a frame boundary, becomes the frame's
  // sample unread (only its header is read); any other span is refused
  // (-25), and one whose header cannot be read too (-28).
  int32_t AddSpan(const FileSpan& span, int64_t start, int64_t end) override;
  void Reset() override;

 protected:
  // Frames are cut as the bytes arrive; a partial frame waits for more
  // bytes and is dropped at the end of stream.
  int32_t Parse(int32_t flush) override;

 private:
  // Delivers the filled frame when it is of the track's type.
  int32_t EmitDVFrame(uint32_t size);
  // Delivers the sample with the times of the chunks that began in it.
  int32_t Deliver(std::unique_ptr<CBufferedSample> sample);
  // True when the frame's header shows the track's DV kind and frame size,
  // as the stream was detected from its first frame, or, when its packs
  // cannot be read, begins with a header block of the track's system; a
  // track without a known kind takes any frame.
  bool OfTrackType(const uint8_t* header, uint32_t size) const;
  // Drops the frame of another type, and every later byte until Reset: the
  // stream can no longer be cut into frames of the track's size. -124.
  int32_t RefuseFrame();

  BlockPtr frame_;
  uint32_t filled_ = 0;
  int64_t frame_start_ = kTimeUnknown;
  int64_t frame_end_ = kTimeUnknown;
  bool type_changed_ = false;
};

// DV: one sample per fixed-size frame, in stream order. A frame whose DIF
// blocks are damaged goes on as it is; after lost or inserted bytes the
// parser finds the next frame start of the stream's system and goes on from
// there; only a whole frame of another kind, system or size ends the stream.
#pragma once

#include "mux/parsers/stream_parser.h"

class CStreamParserDV : public CStreamParserVideo {
 public:
  using CStreamParserVideo::CStreamParserVideo;

  // Copies the chunk straight into the block of the frame being filled and
  // delivers each frame it completes, with the latest times of the chunks
  // that began in it: the frame's bytes are copied once, not first into the
  // shifted buffer. Without a frame size the bytes wait there uncut; while
  // the stream is out of step they wait there until a frame start is found.
  int32_t AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end) override;
  // A block of exactly one frame, arriving at a frame boundary, becomes the
  // frame's sample as it is.
  int32_t AddBlock(BlockPtr& block, uint32_t size, int64_t start, int64_t end) override;
  // A span of exactly one frame, at a frame boundary, becomes the frame's
  // sample unread when its first and last DIF blocks show it in step (only
  // those are read); any other span of the track's frame size is read and
  // taken as bytes. Other spans are refused (-25); one that cannot be read
  // gives -28.
  int32_t AddSpan(const FileSpan& span, int64_t start, int64_t end) override;
  void Reset() override;
  // A frame cut short waits: the bytes after the last frame start (or
  // frame boundary) are fewer than a frame.
  bool EndsInsideUnit() const override { return filled_ != 0; }
  // Bytes after the last whole frame that do not begin with a frame's
  // first DIF block are no frame cut short: they are left out, with a
  // notice.
  int32_t EndInput(uint64_t input_bytes) override;
  // Only delivered frames are whole; what waits is a frame cut short, or
  // bytes that may still hold one of a frame's length.
  bool HoldsWholeUnit() const override;

 protected:
  // While out of step: cuts, repairs or skips the buffered bytes up to each
  // frame start found. A partial frame waits for more bytes and is dropped
  // at the end of stream.
  int32_t Parse(int32_t flush) override;
  void DropUnread() override;

 private:
  // Delivers the filled frame when it is in step and of the track's type,
  // refuses a whole frame of another type, and otherwise moves its bytes to
  // the shifted buffer to look for the next frame start.
  int32_t EmitDVFrame(uint32_t size);
  // Delivers the sample with the times of the chunks that began in it.
  int32_t Deliver(std::unique_ptr<CBufferedSample> sample);
  // True when the frame's header shows the track's DV kind and frame size,
  // as the stream was detected from its first frame, or, when its packs
  // cannot be read, begins with a header block of the track's system; a
  // track without a known kind takes any frame.
  bool OfTrackType(const uint8_t* header, uint32_t size) const;
  // True when the frame's first DIF block and its last one whose id is
  // always written carry the ids of their places: no byte was lost or added
  // inside it (always for a track without a known kind).
  bool InStep(const uint8_t* first_block, const uint8_t* last_block) const;
  // The frame's last block whose id is always written.
  const uint8_t* LastCheckedBlock(const uint8_t* frame) const;
  // True for a whole frame of another kind, system or size: its header
  // parses, and the header blocks of its first two DIF sequences agree, so
  // no damaged header block can pass for one.
  bool OfAnotherType(const uint8_t* frame, uint32_t size) const;
  // True when the size bytes are one whole frame of another type.
  bool IsWholeFrameOfAnotherType(const uint8_t* frame, uint32_t size) const;
  // Drops the frame of another type, and every later byte until Reset: the
  // stream can no longer be cut into frames of the track's size. -124.
  int32_t RefuseFrame();

  // ---- Out of step: the bytes wait in the shifted buffer ----
  // Takes the out-of-step frame's bytes into the buffer.
  int32_t FallOutOfStep(uint32_t size);
  // Position (from the read pointer) of the next frame start after the
  // first byte, or -1 when the buffered bytes hold none.
  int64_t FindFrameStart();
  // The bytes from the read pointer to `to` (the next frame start, or the
  // end of stream) take one frame's place: carried as they are when they
  // are one frame long with most blocks in place, repaired to a frame's
  // length when at most one DIF block is out of step, else skipped. 0 or a delivery code.
  int32_t ResolveStretch(uint32_t to);
  int32_t DeliverBuffered(uint32_t size);
  // Tells of the bytes skipped since the last remark: before the next
  // frame, before the first (the bytes the stream begins with), or after
  // the last (the bytes it ends with).
  void NotifySkipped();
  // True when the bytes begin with the first DIF block of a frame of the
  // track (always for a track without a known kind).
  bool BeginsFrame(const uint8_t* data, uint32_t size) const;
  // Back to cutting frames straight from the chunks: the few buffered bytes
  // (less than a frame, from a frame start) go into the frame block.
  int32_t ResumeInStep();

  BlockPtr frame_;
  uint32_t filled_ = 0;
  int64_t frame_start_ = kTimeUnknown;
  int64_t frame_end_ = kTimeUnknown;
  bool type_changed_ = false;
  bool searching_ = false;  // the buffered bytes do not begin at a frame start
  uint32_t searched_ = 0;   // positions after the first buffered byte already searched
  uint32_t delivered_ = 0;  // frames delivered since Reset
  uint64_t skipped_ = 0;    // bytes skipped that no remark has counted yet
  bool input_ended_ = false;
  uint64_t input_bytes_ = 0;  // of the whole input, once it has ended
};

// Where the first DV frame whose header, subcode and VAUX blocks read as a
// frame's begins in [from, size) of the bytes; size when none does.
uint32_t FindDVFrame(const uint8_t* data, uint32_t size, uint32_t from);

#include "mux/parsers/dv_stream_parser.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "mux/engine/muxer_records.h"
#include "parsing/elementary/dv/dv_frame.h"

namespace {

// The header of a frame left in the input file: the DIF blocks that tell
// its kind and size.
bool ReadSpanHeader(const FileSpan& span, uint8_t (&header)[SPL_DV::kDVHeaderBytes]) {
  ssize_t got = 0;
  do {
    got = pread(span.fd, header, sizeof(header), static_cast<off_t>(span.offset));
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof(header));
}

}  // namespace

int32_t CStreamParserDV::AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end) {
  if (type_changed_) return kMuxStreamChanged;
  const uint32_t frame_size = owner().track().frame_size;
  if (frame_size == 0) return CStreamParserVideo::AddData(data, size, start, end);
  if (data == nullptr && size != 0) return kMuxNullArgument;
  if (frame_size > uint32_t{std::numeric_limits<int32_t>::max()}) return kMuxNoMemory;
  // The chunk begins in the frame being filled (the next one when none is).
  frame_start_ = LaterTime(frame_start_, start);
  frame_end_ = LaterTime(frame_end_, end);
  while (size > 0) {
    if (!frame_) {
      frame_.reset(AcquireBlock(frame_size));
      if (!frame_) return kMuxNoMemory;
    }
    const uint32_t take = std::min(size, frame_size - filled_);
    std::memcpy(frame_.get() + filled_, data, take);
    filled_ += take;
    data += take;
    size -= take;
    if (filled_ == frame_size) {
      const int32_t result = EmitDVFrame(frame_size);
      if (result < 0) return result;
    }
  }
  return kMuxOk;
}

int32_t CStreamParserDV::AddBlock(BlockPtr& block, uint32_t size, int64_t start, int64_t end) {
  const uint32_t frame_size = owner().track().frame_size;
  if (type_changed_ || frame_size == 0 || size != frame_size || filled_ != 0 || !block ||
      frame_size > uint32_t{std::numeric_limits<int32_t>::max()})
    return AddData(block.get(), size, start, end);
  frame_ = std::move(block);
  frame_start_ = LaterTime(frame_start_, start);
  frame_end_ = LaterTime(frame_end_, end);
  return EmitDVFrame(frame_size);
}

int32_t CStreamParserDV::AddSpan(const FileSpan& span, int64_t start, int64_t end) {
  if (type_changed_) return kMuxStreamChanged;
  const uint32_t frame_size = owner().track().frame_size;
  if (frame_size == 0 || span.size != frame_size || filled_ != 0 ||
      frame_size > uint32_t{std::numeric_limits<int32_t>::max()})
    return kMuxWrongState;
  // A track without a known kind has nothing to check a header against.
  if (owner().track().codec_argument != SPL_DV::DV_Unknown) {
    uint8_t header[SPL_DV::kDVHeaderBytes];
    if (!ReadSpanHeader(span, header)) return kMuxFileError;
    if (!OfTrackType(header, sizeof(header))) return RefuseFrame();
  }
  frame_start_ = LaterTime(frame_start_, start);
  frame_end_ = LaterTime(frame_end_, end);
  return Deliver(std::unique_ptr<CBufferedSample>(new (std::nothrow)
                                                      CBufferedSample(span, frame_start_, frame_end_)));
}

int32_t CStreamParserDV::Parse(int32_t /*flush*/) { return kMuxOk; }

void CStreamParserDV::Reset() {
  frame_.reset();
  filled_ = 0;
  frame_start_ = frame_end_ = kTimeUnknown;
  type_changed_ = false;
  CStreamParserVideo::Reset();
}

int32_t CStreamParserDV::EmitDVFrame(uint32_t size) {
  if (!OfTrackType(frame_.get(), size)) return RefuseFrame();
  return Deliver(std::unique_ptr<CBufferedSample>(new (std::nothrow) CBufferedSample(
      std::move(frame_), static_cast<int32_t>(size), frame_start_, frame_end_)));
}

int32_t CStreamParserDV::Deliver(std::unique_ptr<CBufferedSample> sample) {
  filled_ = 0;
  frame_start_ = frame_end_ = kTimeUnknown;
  if (!sample) return kMuxNoMemory;
  sample->picture_type = 1;
  return owner().Push(std::move(sample));
}

bool CStreamParserDV::OfTrackType(const uint8_t* header, uint32_t size) const {
  const BufferTrackDescriptor& track = owner().track();
  if (track.codec_argument == SPL_DV::DV_Unknown) return true;
  SPL_DV::DVFrameInfo info{};
  if (SPL_DV::ParseDVFrameInfo(header, size, &info, nullptr, nullptr) == 0)
    return info.format == track.codec_argument && info.frameSize == track.frame_size;
  // Packs that a tape dropout damaged do not stop a frame that begins with a
  // DIF header block of the track's system (625/50 frames are multiples of
  // 144000 bytes, 525/60 ones of 120000); anything else is no frame of it.
  const bool header_block = size >= 8 && (header[0] & 0x70) == 0x10;
  return header_block && ((header[3] & 0x80) != 0) == (track.frame_size % 144000 == 0);
}

int32_t CStreamParserDV::RefuseFrame() {
  frame_.reset();
  filled_ = 0;
  frame_start_ = frame_end_ = kTimeUnknown;
  type_changed_ = true;
  return kMuxStreamChanged;
}

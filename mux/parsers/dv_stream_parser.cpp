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

constexpr uint32_t kDifBlockBytes = 80;
constexpr uint32_t kDifSequenceBytes = 12000;
constexpr uint32_t kBlocksPerSequence = kDifSequenceBytes / kDifBlockBytes;
// A frame start is told from its first two DIF blocks and the header block
// of its second DIF sequence.
constexpr uint32_t kFrameStartBytes = kDifSequenceBytes + kDifBlockBytes;

// Where each DIF block of a frame lies, from the frame size and the
// track's DV format: 625/50 frames are multiples of 144000 bytes (12 DIF
// sequences per channel), 525/60 ones of 120000 (10).
struct DifLayout {
  DifLayout(uint32_t frame_size, uint32_t format)
      : system625(frame_size % 144000 == 0),
        sequences(system625 ? 12 : 10),
        blocks(frame_size / kDifBlockBytes),
        pairs(format == SPL_DV::DV_DVCPROHD720p),
        empty_sequences(format == SPL_DV::DV_DVCPROHD720p    ? 2
                        : format == SPL_DV::DV_DVCPROHD1080i ? 1
                                                             : 0),
        first_empty_channel(format == SPL_DV::DV_DVCPROHD1080i ? 1 : 0),
        last_checked(LastCheckedBlock()) {}

  // The video DIF blocks of the last sequences of some channels carry no
  // picture at 50 Hz (720-line: the last two of each channel; 1080-line:
  // the last one of every channel but the first); writers may leave them
  // unwritten, so their bytes say nothing of the frame's place.
  bool CarriesNoPicture(uint32_t sequence) const {
    return system625 && sequence / sequences >= first_empty_channel &&
           sequence % sequences >= sequences - empty_sequences;
  }

  bool system625;
  uint32_t sequences;  // per channel
  uint32_t blocks;
  // 720-line frames come in pairs: the second of each pair carries the ids
  // of DIF channels 2 and 3 (bit 2 of ID byte 1 clear).
  bool pairs;
  uint32_t empty_sequences;  // per channel, at 50 Hz
  uint32_t first_empty_channel;
  uint32_t last_checked;  // the frame's last block whose id is always written

 private:
  uint32_t LastCheckedBlock() const {
    const uint32_t last_sequence = blocks / kBlocksPerSequence - 1;
    // The last audio block of a sequence without picture.
    constexpr uint32_t kLastAudioSlot = 6 + 8 * 16;
    return CarriesNoPicture(last_sequence) ? last_sequence * kBlocksPerSequence + kLastAudioSlot : blocks - 1;
  }
};

constexpr uint32_t kVideoSection = 4;

// True when the block carries the id of the block at that index of a frame:
// section type, DIF sequence, channel and block number; the first block
// also the system. A block out of place shows bytes lost or added before it.
// second: the frame is the second of a 720-line pair. Video blocks that
// carry no picture are taken as in place, whatever their bytes.
bool BlockInPlace(const uint8_t* block, uint32_t index, const DifLayout& layout, bool second) {
  const uint32_t sequence = index / kBlocksPerSequence;
  const uint32_t channel = sequence / layout.sequences + (second ? 2 : 0);
  const uint32_t slot = index % kBlocksPerSequence;
  uint32_t type = 0;  // header
  uint32_t number = 0;
  if (slot >= 6) {
    // Nine rows of one audio block and fifteen video blocks.
    const uint32_t row = (slot - 6) / 16;
    const uint32_t column = (slot - 6) % 16;
    type = column == 0 ? 3 : kVideoSection;
    number = column == 0 ? row : row * 15 + column - 1;
  } else if (slot >= 3) {
    type = 2;  // VAUX
    number = slot - 3;
  } else if (slot >= 1) {
    type = 1;  // subcode
    number = slot - 1;
  }
  if (type == kVideoSection && layout.CarriesNoPicture(sequence)) return true;
  const uint32_t id1 = (sequence % layout.sequences) << 4 | (channel & 1) << 3 | (channel < 2 ? 4 : 0);
  if (uint32_t{block[0]} >> 5 != type || (block[1] & 0xFCu) != id1 || block[2] != number) return false;
  return index != 0 || ((block[3] & 0x80) != 0) == layout.system625;
}

// The blocks a frame start is told from: its first two and the header
// block of its second DIF sequence.
constexpr uint32_t kStartBlocks[] = {0, 1, kBlocksPerSequence};

// Whether the frame starting at p (kFrameStartBytes readable) is the second
// of a 720-line pair, by most of its start blocks.
bool SecondOfPair(const uint8_t* p, const DifLayout& layout) {
  if (!layout.pairs) return false;
  int second = 0;
  for (const uint32_t k : kStartBlocks) second += (p[k * kDifBlockBytes + 1] & 0x04) == 0 ? 1 : 0;
  return second >= 2;
}

// A frame of the layout starts at p (kFrameStartBytes readable): two of its
// start blocks are in place, so one damaged block does not hide it.
bool FrameStartsAt(const uint8_t* p, const DifLayout& layout) {
  const bool second = SecondOfPair(p, layout);
  int in_place = 0;
  for (const uint32_t k : kStartBlocks)
    in_place += BlockInPlace(p + k * kDifBlockBytes, k, layout, second) ? 1 : 0;
  return in_place >= 2;
}

// Blocks in place from the frame's first on, at most limit.
uint32_t LeadingBlocksInPlace(const uint8_t* frame, uint32_t limit, const DifLayout& layout, bool second) {
  uint32_t k = 0;
  while (k < limit && BlockInPlace(frame + k * kDifBlockBytes, k, layout, second)) ++k;
  return k;
}

// Blocks in place from the frame's last back, for a frame ending at end,
// at most limit.
uint32_t TrailingBlocksInPlace(const uint8_t* end, uint32_t limit, const DifLayout& layout, bool second) {
  uint32_t k = 0;
  while (k < limit && BlockInPlace(end - (k + 1) * kDifBlockBytes, layout.blocks - 1 - k, layout, second))
    ++k;
  return k;
}

// Blocks of the frame that carry the ids of their places.
uint32_t BlocksInPlace(const uint8_t* frame, const DifLayout& layout, bool second) {
  uint32_t count = 0;
  for (uint32_t k = 0; k < layout.blocks; ++k)
    count += BlockInPlace(frame + k * kDifBlockBytes, k, layout, second) ? 1 : 0;
  return count;
}

DifLayout TrackLayout(const BufferTrackDescriptor& track) {
  return DifLayout(track.frame_size, track.codec_argument);
}

// Reads size bytes of the input file at offset; false when they cannot all be read.
bool ReadAt(const FileSpan& span, uint64_t offset, uint8_t* out, uint32_t size) {
  while (size > 0) {
    const ssize_t got = pread(span.fd, out, size, static_cast<off_t>(span.offset + offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<uint32_t>(got);
  }
  return true;
}

}  // namespace

int32_t CStreamParserDV::AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end) {
  if (type_changed_) return kMuxStreamChanged;
  const uint32_t frame_size = owner().track().frame_size;
  // Out of step, the bytes wait in the shifted buffer for a frame start.
  if (frame_size == 0 || buffer().GetDataSize() != 0) return CStreamParserVideo::AddData(data, size, start, end);
  if (data == nullptr && size != 0) return kMuxNullArgument;
  if (frame_size > uint32_t{std::numeric_limits<int32_t>::max()}) return kMuxNoMemory;
  // The chunk begins in the frame being filled (the next one when none is).
  frame_start_ = LaterTime(frame_start_, start);
  frame_end_ = LaterTime(frame_end_, end);
  while (size > 0) {
    // The frame just filled fell out of step: the rest of the chunk waits
    // behind it (its times went with that frame).
    if (buffer().GetDataSize() != 0) return CStreamParserVideo::AddData(data, size, kTimeUnknown, kTimeUnknown);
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
  if (type_changed_ || frame_size == 0 || size != frame_size || filled_ != 0 || buffer().GetDataSize() != 0 ||
      !block || frame_size > uint32_t{std::numeric_limits<int32_t>::max()})
    return AddData(block.get(), size, start, end);
  frame_ = std::move(block);
  frame_start_ = LaterTime(frame_start_, start);
  frame_end_ = LaterTime(frame_end_, end);
  return EmitDVFrame(frame_size);
}

int32_t CStreamParserDV::AddSpan(const FileSpan& span, int64_t start, int64_t end) {
  if (type_changed_) return kMuxStreamChanged;
  const uint32_t frame_size = owner().track().frame_size;
  if (frame_size == 0 || span.size != frame_size || frame_size > uint32_t{std::numeric_limits<int32_t>::max()})
    return kMuxWrongState;
  if (filled_ == 0 && buffer().GetDataSize() == 0) {
    // A track without a known kind has nothing to check a frame against.
    bool whole_frame = owner().track().codec_argument == SPL_DV::DV_Unknown;
    if (!whole_frame) {
      uint8_t header[SPL_DV::kDVHeaderBytes];
      uint8_t last_block[4];
      if (!ReadAt(span, 0, header, sizeof(header)) ||
          !ReadAt(span, uint64_t{TrackLayout(owner().track()).last_checked} * kDifBlockBytes, last_block,
                  sizeof(last_block)))
        return kMuxFileError;
      whole_frame = OfTrackType(header, sizeof(header)) && InStep(header, last_block);
    }
    if (whole_frame) {
      frame_start_ = LaterTime(frame_start_, start);
      frame_end_ = LaterTime(frame_end_, end);
      return Deliver(std::unique_ptr<CBufferedSample>(new (std::nothrow)
                                                          CBufferedSample(span, frame_start_, frame_end_)));
    }
  }
  // Off a frame boundary, damaged or of another type: taken as bytes.
  BlockPtr block(AcquireBlock(frame_size));
  if (!block) return kMuxNoMemory;
  if (!ReadAt(span, 0, block.get(), frame_size)) return kMuxFileError;
  return AddBlock(block, frame_size, start, end);
}

int32_t CStreamParserDV::Parse(int32_t flush) {
  const uint32_t frame_size = owner().track().frame_size;
  if (frame_size == 0 || type_changed_) return kMuxOk;
  for (;;) {
    const uint32_t size = buffer().GetDataSize();
    if (searching_) {
      const int64_t found = FindFrameStart();
      if (found >= 0) {
        const int32_t result = ResolveStretch(static_cast<uint32_t>(found));
        if (result < 0) return result;
        searching_ = false;
        continue;
      }
      if (flush != 0) {
        const int32_t result = ResolveStretch(size);
        NotifySkipped();
        return result;
      }
      // More than two frames without a frame start is no frame: all but
      // the bytes a start may still begin in go, so memory stays bounded.
      if (size > 2 * frame_size + kFrameStartBytes) {
        const uint32_t skip = size - kFrameStartBytes;
        buffer().Consume(skip);
        skipped_ += skip;
        searched_ = 0;
      }
      return kMuxOk;
    }
    if (size < frame_size) return flush != 0 ? kMuxOk : ResumeInStep();
    const uint8_t* frame = buffer().GetReadPtr();
    if (OfTrackType(frame, frame_size) && InStep(frame, LastCheckedBlock(frame))) {
      const int32_t result = DeliverBuffered(frame_size);
      if (result < 0) return result;
      continue;
    }
    if (OfAnotherType(frame, frame_size)) return RefuseFrame();
    searching_ = true;
    searched_ = 0;
  }
}

void CStreamParserDV::DropUnread() {
  frame_.reset();
  filled_ = 0;
  frame_start_ = frame_end_ = kTimeUnknown;
}

void CStreamParserDV::Reset() {
  frame_.reset();
  filled_ = 0;
  frame_start_ = frame_end_ = kTimeUnknown;
  type_changed_ = false;
  searching_ = false;
  searched_ = 0;
  delivered_ = 0;
  skipped_ = 0;
  input_ended_ = false;
  input_bytes_ = 0;
  CStreamParserVideo::Reset();
}

int32_t CStreamParserDV::EmitDVFrame(uint32_t size) {
  const uint8_t* frame = frame_.get();
  if (OfTrackType(frame, size) && InStep(frame, LastCheckedBlock(frame)))
    return Deliver(std::unique_ptr<CBufferedSample>(new (std::nothrow) CBufferedSample(
        std::move(frame_), static_cast<int32_t>(size), frame_start_, frame_end_)));
  if (OfAnotherType(frame, size)) return RefuseFrame();
  return FallOutOfStep(size);
}

int32_t CStreamParserDV::Deliver(std::unique_ptr<CBufferedSample> sample) {
  filled_ = 0;
  frame_start_ = frame_end_ = kTimeUnknown;
  if (!sample) return kMuxNoMemory;
  sample->picture_type = 1;
  ++delivered_;
  return owner().Push(std::move(sample));
}

bool CStreamParserDV::OfTrackType(const uint8_t* header, uint32_t size) const {
  const BufferTrackDescriptor& track = owner().track();
  if (track.codec_argument == SPL_DV::DV_Unknown) return true;
  SPL_DV::DVFrameInfo info{};
  if (SPL_DV::ParseDVFrameInfo(header, size, &info, nullptr, nullptr) == 0)
    return info.format == track.codec_argument && info.frameSize == track.frame_size;
  // Packs that a tape dropout damaged do not stop a frame that begins with a
  // DIF header block of the track's system; anything else is no frame of it.
  const bool header_block = size >= 8 && (header[0] & 0x70) == 0x10;
  return header_block && ((header[3] & 0x80) != 0) == TrackLayout(track).system625;
}

bool CStreamParserDV::InStep(const uint8_t* first_block, const uint8_t* last_block) const {
  // A track without a known kind has no layout to check against.
  if (owner().track().codec_argument == SPL_DV::DV_Unknown) return true;
  const DifLayout layout = TrackLayout(owner().track());
  // The first block says which frame of a 720-line pair this is.
  const bool second = layout.pairs && (first_block[1] & 0x04) == 0;
  return BlockInPlace(first_block, 0, layout, second) &&
         BlockInPlace(last_block, layout.last_checked, layout, second);
}

const uint8_t* CStreamParserDV::LastCheckedBlock(const uint8_t* frame) const {
  return frame + TrackLayout(owner().track()).last_checked * kDifBlockBytes;
}

bool CStreamParserDV::OfAnotherType(const uint8_t* frame, uint32_t size) const {
  const BufferTrackDescriptor& track = owner().track();
  if (track.codec_argument == SPL_DV::DV_Unknown || size < kFrameStartBytes) return false;
  SPL_DV::DVFrameInfo info{};
  if (SPL_DV::ParseDVFrameInfo(frame, size, &info, nullptr, nullptr) != 0) return false;
  if (info.format == track.codec_argument && info.frameSize == track.frame_size) return false;
  // Both header blocks: section type header, DIF sequences 0 and 1 of
  const uint8_t* second = frame + kDifSequenceBytes;
  // channel 0 (or 2, the second frame of a 720-line pair), block 0, with
  // the same system and application ids.
  return (frame[0] >> 5) == 0 && (frame[1] & 0xF8) == 0x00 && frame[2] == 0 && (second[0] >> 5) == 0 &&
         (second[1] & 0xF8) == 0x10 && ((frame[1] ^ second[1]) & 0x04) == 0 && second[2] == 0 &&
         std::memcmp(frame + 3, second + 3, 5) == 0;
}

int32_t CStreamParserDV::RefuseFrame() {
  frame_.reset();
  filled_ = 0;
  frame_start_ = frame_end_ = kTimeUnknown;
  buffer().Reset();
  searching_ = false;
  type_changed_ = true;
  Notify({StreamNoticeKind::kStreamChanged, delivered_ + 1, 0});
  return kMuxStreamChanged;
}

int32_t CStreamParserDV::FallOutOfStep(uint32_t size) {
  const int32_t result = buffer().AddData(frame_.get(), size, frame_start_, frame_end_);
  if (result < 0) return result;
  frame_.reset();
  filled_ = 0;
  frame_start_ = frame_end_ = kTimeUnknown;
  searching_ = true;
  searched_ = 0;
  return Parse(0);
}

int64_t CStreamParserDV::FindFrameStart() {
  const uint32_t size = buffer().GetDataSize();
  if (size <= kFrameStartBytes) return -1;
  const DifLayout layout = TrackLayout(owner().track());
  const uint8_t* data = buffer().GetReadPtr();
  const uint32_t last = size - kFrameStartBytes;
  for (uint32_t at = searched_ + 1; at <= last; ++at) {
    if (FrameStartsAt(data + at, layout)) return at;
  }
  searched_ = last;
  return -1;
}

int32_t CStreamParserDV::ResolveStretch(uint32_t to) {
  const uint32_t frame_size = owner().track().frame_size;
  const DifLayout layout = TrackLayout(owner().track());
  searched_ = 0;
  // The stretch begins at a frame start (or at the input's first byte).
  const bool second =
      buffer().GetDataSize() >= kFrameStartBytes && SecondOfPair(buffer().GetReadPtr(), layout);
  // A frame's length between two frame starts, mostly in place: a frame
  // whose header or other blocks are damaged.
  if (to == frame_size && 2 * BlocksInPlace(buffer().GetReadPtr(), layout, second) >= layout.blocks) {
    NotifySkipped();
    Notify({StreamNoticeKind::kDamagedFrame, delivered_ + 1, 0});
    return DeliverBuffered(frame_size);
  }
  // A frame that lost or gained bytes inside one DIF block: the blocks
  // before it are in place from the stretch's start, those after it from
  // its end. Its blocks are taken from where they lie, so the frame keeps
  // its length and its place in time, and only that block is damaged.
  const uint8_t* data = buffer().GetReadPtr();
  const uint32_t whole_blocks = std::min(layout.blocks, to / kDifBlockBytes);
  const uint32_t leading = LeadingBlocksInPlace(data, whole_blocks, layout, second);
  const uint32_t trailing = TrailingBlocksInPlace(data + to, whole_blocks, layout, second);
  const uint32_t head = (layout.blocks - std::min(trailing, layout.blocks)) * kDifBlockBytes;
  if (leading + trailing + 1 < layout.blocks || head > buffer().GetDataSize()) {
    skipped_ += to;
    buffer().Consume(to);
    NotifySkipped();
    return kMuxOk;
  }
  NotifySkipped();
  BlockPtr frame(AcquireBlock(frame_size));
  if (!frame) return kMuxNoMemory;
  std::memcpy(frame.get(), data, head);
  std::memcpy(frame.get() + head, data + to - (frame_size - head), frame_size - head);
  int64_t start = kTimeUnknown;
  int64_t end = kTimeUnknown;
  buffer().LatestTimes(data, data + to, &start, &end);
  buffer().Consume(to);
  Notify({StreamNoticeKind::kRepairedFrame, delivered_ + 1, int64_t{to} - int64_t{frame_size}});
  return Deliver(std::unique_ptr<CBufferedSample>(
      new (std::nothrow) CBufferedSample(std::move(frame), static_cast<int32_t>(frame_size), start, end)));
}

void CStreamParserDV::NotifySkipped() {
  if (skipped_ == 0) return;
  const auto bytes = static_cast<int64_t>(skipped_);
  skipped_ = 0;
  if (delivered_ == 0) return Notify({StreamNoticeKind::kLeadingBytes, 1, bytes});
  // Nothing left after them once the input has ended: they trail the stream.
  if (input_ended_ && filled_ == 0 && buffer().GetDataSize() == 0)
    return Notify({StreamNoticeKind::kTrailingBytes, 0, bytes, static_cast<int64_t>(input_bytes_) - bytes});
  Notify({StreamNoticeKind::kSkippedBytes, delivered_ + 1, bytes});
}

bool CStreamParserDV::BeginsFrame(const uint8_t* data, uint32_t size) const {
  const BufferTrackDescriptor& track = owner().track();
  if (track.codec_argument == SPL_DV::DV_Unknown) return true;
  constexpr uint32_t kBlockIdBytes = 4;
  if (size < kBlockIdBytes) return false;
  const DifLayout layout = TrackLayout(track);
  return BlockInPlace(data, 0, layout, layout.pairs && (data[1] & 0x04) == 0);
}

int32_t CStreamParserDV::EndInput(uint64_t input_bytes) {
  input_ended_ = true;
  input_bytes_ = input_bytes;
  if (filled_ == 0) return kMuxOk;
  // A whole last frame of another type changes the format, as one with more after it does.
  if (IsWholeFrameOfAnotherType(frame_.get(), filled_)) return RefuseFrame();
  if (BeginsFrame(frame_.get(), filled_)) return kMuxOk;
  Notify({StreamNoticeKind::kTrailingBytes, 0, int64_t{filled_}, static_cast<int64_t>(input_bytes - filled_)});
  DropUnread();
  return kMuxOk;
}

bool CStreamParserDV::IsWholeFrameOfAnotherType(const uint8_t* frame, uint32_t size) const {
  SPL_DV::DVFrameInfo info{};
  return OfAnotherType(frame, size) && SPL_DV::ParseDVFrameInfo(frame, size, &info, nullptr, nullptr) == 0 &&
         info.frameSize == size;
}

bool CStreamParserDV::HoldsWholeUnit() const {
  return delivered_ != 0 || (searching_ && unread_bytes() >= owner().track().frame_size);
}

int32_t CStreamParserDV::DeliverBuffered(uint32_t size) {
  std::unique_ptr<CBufferedSample> sample = MakeSample(buffer().GetReadPtr(), size);
  buffer().Consume(size);
  return Deliver(std::move(sample));
}

int32_t CStreamParserDV::ResumeInStep() {
  const uint32_t size = buffer().GetDataSize();
  if (size == 0) return kMuxOk;
  frame_.reset(AcquireBlock(owner().track().frame_size));
  if (!frame_) return kMuxNoMemory;
  const uint8_t* data = buffer().GetReadPtr();
  std::memcpy(frame_.get(), data, size);
  filled_ = size;
  buffer().LatestTimes(data, data + size, &frame_start_, &frame_end_);
  buffer().Reset();
  return kMuxOk;
}

uint32_t FindDVFrame(const uint8_t* data, uint32_t size, uint32_t from) {
  // The DIF header block of channel 0, or of channel 2 for the second
  // frame of a 720-line pair.
  constexpr uint8_t kDIFHeaderId[] = {0x1F, 0x07, 0x00};
  while (size >= SPL_DV::kDVHeaderBytes && from <= size - SPL_DV::kDVHeaderBytes) {
    const void* hit = std::memchr(data + from, kDIFHeaderId[0], size - SPL_DV::kDVHeaderBytes + 1 - from);
    if (hit == nullptr) break;
    from = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - data);
    SPL_DV::DVFrameInfo info{};
    if ((data[from + 1] | 0x04) == kDIFHeaderId[1] && data[from + 2] == kDIFHeaderId[2] &&
        SPL_DV::ParseDVFrameInfo(data + from, size - from, &info, nullptr, nullptr) == 0)
      return from;
    ++from;
  }
  return size;
}

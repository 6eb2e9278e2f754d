/*
 * Cuts MPEG-4 Part 2 bytes into one sample per VOP and times the samples group by group. Parse
 * finds start codes and hands each header to TakeHeader once the next prefix fixes its end; the
 * first header after a VOP makes EmitVOP deliver the unit in front of it. Offsets count from the
 * read position, so EmitVOP shifts them when it consumes bytes. Finished frames gather in
 * frames(), and CloseGroup moves them to previous_, where they wait until the smallest start of
 * the following group is known.
 */
#include "mux/parsers/mpeg4_stream_parser.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mux/engine/muxer_records.h"
#include "mux/parsers/start_code_scan.h"

namespace {

constexpr uint32_t kPictureI = 1;
constexpr uint32_t kPictureP = 2;
constexpr uint32_t kPictureB = 3;

constexpr uint8_t kLastVideoObjectCode = 0x1F;
constexpr uint8_t kFirstLayerCode = 0x20;
constexpr uint8_t kLastLayerCode = 0x2F;
constexpr uint8_t kGOVCode = 0xB3;
constexpr uint8_t kVOPCode = 0xB6;
constexpr uint8_t kCodingI = 0;
constexpr uint8_t kCodingP = 1;
constexpr uint8_t kCodingB = 2;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr uint32_t kMaxPendingBytes = 32u << 20;

}  // namespace

// layer_ is not cleared, so VOPs that arrive after a reset can still be parsed with the last valid
// layer header.
void CStreamParserMPEG4::Reset() {
  time_offset_ = 0;
  previous_.Clear();
  last_intra_start_ = 0;
  group_end_time_ = 0;
  seconds_ = 0;
  previous_seconds_ = 0;
  vop_in_unit_ = false;
  vop_parsed_ = false;
  cut_out_.clear();
  scan_offset_ = 0;
  open_offset_ = 0;
  open_ = false;
  CStreamParserVideo::Reset();
}

int32_t CStreamParserMPEG4::Parse(int32_t flush) {
  for (;;) {
    // Pointer and size are read again on each turn because TakeHeader may have consumed a unit.
    const uint8_t* base = buffer().GetReadPtr();
    const uint32_t size = buffer().GetDataSize();
    const uint32_t at = NextStartCodePrefix(base, size, scan_offset_);
    if (at == size) {
      // The last two bytes may be the beginning of a prefix. With 10 bytes the scan resumes at 8,
      // so 00 00 at 8 and 9 is still matched when 01 arrives.
      if (size >= 2) scan_offset_ = std::max(scan_offset_, size - 2);
      break;
    }
    scan_offset_ = at + 3;
    const uint32_t previous = open_offset_;
    const bool had_open = open_;
    open_offset_ = at;
    open_ = true;
    if (had_open) {
      const int32_t result = TakeHeader(previous, at);
      if (result < 0) {
        // The header is taken again next time.
        open_offset_ = previous;
        scan_offset_ = previous + 3;
        return result;
      }
    }
  }
  if (!flush) return buffer().GetDataSize() > kMaxPendingBytes ? kMuxNoStreamHeaders : kMuxOk;

  if (open_) {
    // The last header has no start code after it, so the end of the data closes it. If it is a
    // VOP, it is still in the unit afterwards and is emitted below.
    const int32_t result = TakeHeader(open_offset_, buffer().GetDataSize());
    if (result < 0) return result;
    open_ = false;
  }
  if (vop_in_unit_) return EmitVOP(buffer().GetDataSize(), true);
  return CloseGroup(true);
}

int32_t CStreamParserMPEG4::TakeHeader(uint32_t offset, uint32_t end) {
  if (vop_in_unit_) {
    const int32_t result = EmitVOP(offset, false);
    if (result < 0) return result;
    // EmitVOP consumed everything in front of this header, so its range moves to the new read
    // position: 500 to 520 becomes 0 to 20.
    end -= offset;
    offset = 0;
  }
  const uint8_t* data = buffer().GetReadPtr() + offset;
  const uint32_t size = end - offset;
  if (size < 4) return kMuxOk;
  const uint8_t code = data[3];
  if (code <= kLastVideoObjectCode || (code >= kFirstLayerCode && code <= kLastLayerCode)) {
    if (code >= kFirstLayerCode) {
      SPL_MPEG4::MPEG4HdrVidObjLayer layer;
      // An unusable layer header does not replace the one in use. The VOP in front was already
      // emitted, so a new resolution cannot alter its time.
      if (layer.Parse(data, size) && layer.IsValid()) layer_ = layer;
    }
    try {
      cut_out_.emplace_back(offset, end);
    } catch (const std::bad_alloc&) {
      return kMuxNoMemory;
    }
  } else if (code == kGOVCode) {
    // The time code sets the whole seconds the next VOP counts from.
    SPL_MPEG4::MPEG4HdrGOV group;
    // Time code 01:02:03 gives (1 * 60 + 2) * 60 + 3 = 3723 seconds.
    if (group.Parse(data, size))
      seconds_ = (int64_t{group.time_code_hours} * 60 + group.time_code_minutes) * 60 + group.time_code_seconds;
  } else if (code == kVOPCode) {
    vop_in_unit_ = true;
    // The resolution is checked here because EmitVOP later divides by it.
    vop_parsed_ = layer_.IsValid() && layer_.vop_time_increment_resolution != 0 &&
                  vop_.ParseWith(data, size, layer_);
  }
  return kMuxOk;
}

// Must run once per VOP in stream order, since I- and P-VOPs advance the seconds. With resolution
// 25 and seconds_ 3, a P-VOP with modulo 1 and increment 5 gets 4 * 25 + 5 = 105; a following
// B-VOP with modulo 0 and increment 20 gets 3 * 25 + 20 = 95, which places it before the P-VOP.
int64_t CStreamParserMPEG4::VOPTicks(const SPL_MPEG4::MPEG4HdrVidObjPlane& vop) {
  const int64_t resolution = layer_.vop_time_increment_resolution;
  if (vop.vop_coding_type == kCodingB) return (previous_seconds_ + vop.modulo_time_base) * resolution + vop.vop_time_increment;
  previous_seconds_ = seconds_;
  seconds_ += vop.modulo_time_base;
  return seconds_ * resolution + vop.vop_time_increment;
}

int32_t CStreamParserMPEG4::EmitVOP(uint32_t end, bool last) {
  // Without a layer there is no time base to order or time the VOPs by.
  if (!vop_parsed_) return kMuxNoStreamHeaders;
  const uint8_t* base = buffer().GetReadPtr();
  uint32_t size = end;
  // The cut ranges are in ascending order, do not overlap and lie below end, so the subtraction
  // cannot wrap and the copy below can walk them once.
  for (const auto& [from, to] : cut_out_) size -= to - from;
  if (size > uint32_t{INT32_MAX}) return kMuxNoMemory;
  try {
    output_.resize(size);
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  uint32_t at = 0;
  uint8_t* out = output_.data();
  for (const auto& [from, to] : cut_out_) {
    std::memcpy(out, base + at, from - at);
    out += from - at;
    at = to;
  }
  if (end > at) std::memcpy(out, base + at, end - at);

  int64_t start = kTimeUnknown;
  int64_t stop = kTimeUnknown;
  // The times are looked up by position in the unread bytes, so this has to come before Consume.
  // Chunks that began in a cut-out header count too.
  buffer().LatestTimes(base, base + end, &start, &stop);
  auto sample = CBufferedSample::Create(output_.data(), static_cast<int32_t>(size), start, stop);
  if (!sample) return kMuxNoMemory;

  const int64_t ticks = VOPTicks(vop_);
  const int64_t vop_time = ticks * kTicksPerSecond / layer_.vop_time_increment_resolution;
  // A known start fixes the offset that later VOPs without one use. At resolution 25, tick 50 is
  // 20000000; a start of 25000000 makes the offset 5000000, and tick 51 without a start then gets
  // 20400000 + 5000000 = 25400000.
  if (option() == 0) {
    if (!IsKnownTime(start)) {
      start = vop_time + time_offset_;
    } else {
      time_offset_ = start - vop_time;
    }
  }
  const uint8_t coding = vop_.vop_coding_type;
  sample->picture_type = coding == kCodingI ? kPictureI : coding == kCodingP ? kPictureP : coding == kCodingB ? kPictureB : 0;
  sample->key_frame = coding == kCodingI ? 1 : 0;

  buffer().Consume(end);
  cut_out_.clear();
  vop_in_unit_ = false;
  vop_parsed_ = false;
  // Clamped because at the end of the stream the scan position can be two bytes short of end, and
  // the unsigned difference would wrap.
  scan_offset_ -= std::min(scan_offset_, end);
  open_offset_ -= std::min(open_offset_, end);

  int32_t result = kMuxOk;
  if (coding == kCodingI) {
    // Has to come before group_end_time_ is overwritten: it still holds the smallest start of the
    // group now closing, which previous_ is timed with.
    result = CloseGroup(false);
    if (result < 0) return result;
    last_intra_start_ = start;
    group_end_time_ = start;
  }
  // B-VOPs that follow the intra VOP in the stream may be shown before it, so the smallest start,
  // not the intra VOP's, bounds the group before.
  if (IsKnownTime(start) && (!IsKnownTime(group_end_time_) || start < group_end_time_)) group_end_time_ = start;
  result = frames().Add(std::move(sample), ticks, start, kTimeUnknown);
  if (result < 0 || !last) return result;
  return CloseGroup(true);
}

int32_t CStreamParserMPEG4::CloseGroup(bool last) {
  previous_.AssignTimes(group_end_time_);
  int32_t result = previous_.Flush();
  if (result < 0) return result;
  previous_.Clear();
  previous_ = std::move(frames());
  if (!last) return kMuxOk;
  // No group follows the last one, so there is no start to bound it with.
  previous_.AssignTimes(kTimeUnknown);
  result = previous_.Flush();
  previous_.Clear();
  group_end_time_ = 0;
  return result;
}

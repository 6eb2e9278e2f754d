/*
 * Cuts an H.264 start-code stream into access units and hands each on as a length-prefixed sample
 * in a held group. Parse finds start codes and closes the NAL unit before each one; TakeNalUnit
 * classifies it into a record, and a slice of a new picture makes EmitAccessUnit build the sample
 * from the records before it. Samples wait in the frame sequence, with a parallel list of pointers
 * to them, until ReleasePictures numbers and flushes them. Offsets count from the buffer's read
 * position, so consuming bytes shifts them all.
 */
#include "mux/parsers/h264_stream_parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "mux/engine/muxer_records.h"
#include "mux/parsers/start_code_scan.h"
#include "parsing/elementary/h264/h264_sei.h"

namespace {

constexpr uint32_t kPictureI = 1;
constexpr uint32_t kPictureP = 2;
constexpr uint32_t kPictureB = 3;

constexpr uint8_t kNalNonIdrSlice = 1;
constexpr uint8_t kNalIdrSlice = 5;
constexpr uint8_t kNalSei = 6;
constexpr uint8_t kNalSequenceParameterSet = 7;
constexpr uint8_t kNalPictureParameterSet = 8;
constexpr uint8_t kNalDelimiter = 9;
// Types 14 to 18, like delimiters, SEI and parameter sets, start the next access unit when they
// come after a slice.
constexpr uint8_t kNalFirstPrefixType = 14;
constexpr uint8_t kNalLastPrefixType = 18;
constexpr uint32_t kSeiPictureTiming = 1;
constexpr uint32_t kSeiRecoveryPoint = 6;
constexpr uint32_t kLengthBytes = 4;
constexpr size_t kPaddedSetBytes = 64;
// An index entry's key-frame offset is a signed byte: no picture points
// farther back than this.
constexpr uint32_t kFarthestKeyFrameDistance = 128;

// Bytes that may wait for an access unit to end before the stream is taken
// as one that cannot be cut (no usable parameter sets, or no slices).
constexpr uint32_t kMaxPendingBytes = 32u << 20;
// Bounds the records separately from the bytes: 65536 units of 5 bytes are only 320 KB of stream,
// yet each needs a full record.
constexpr size_t kMaxPendingNalUnits = 65536;

void PutBigEndian32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

}  // namespace

// The last sequence and picture parameter sets stay, so slices after a reset can be parsed before
// new sets arrive.
void CStreamParserH264::Reset() {
  slices_.Reset();
  records_.clear();
  has_slice_ = false;
  scan_offset_ = 0;
  open_offset_ = 0;
  open_length_ = 0;
  opens_next_ = SIZE_MAX;
  held_.clear();
  group_pictures_ = 0;
  group_released_early_ = false;
  previous_group_released_early_ = false;
  CStreamParserVideo::Reset();
}

int32_t CStreamParserH264::Parse(int32_t flush) {
  for (;;) {
    // Read again on each pass, because TakeNalUnit may have consumed an access unit and moved the
    // read position.
    const uint8_t* base = buffer().GetReadPtr();
    const uint32_t size = buffer().GetDataSize();
    const uint32_t at = NextStartCodePrefix(base, size, scan_offset_);
    if (at == size) {
      // The last two bytes may be the beginning of a prefix split between chunks, so they are
      // scanned again. The max keeps the scan from going back into a start code already taken.
      if (size >= 2) scan_offset_ = std::max(scan_offset_, size - 2);
      break;
    }
    scan_offset_ = at + 3;
    // A zero byte in front belongs to the start code (zero_byte), unless it
    // is the header of the unit before.
    const bool four = at > 0 && base[at - 1] == 0 && (open_length_ == 0 || at - 1 > open_offset_ + open_length_);
    const uint32_t start = four ? at - 1 : at;
    // The new start code is stored before the unit in front of it is taken, because EmitAccessUnit
    // shifts the stored offset when it consumes bytes.
    const uint32_t previous_offset = open_offset_;
    const uint8_t previous_length = open_length_;
    open_offset_ = start;
    open_length_ = four ? 4 : 3;
    if (previous_length != 0) {
      const int32_t result = TakeNalUnit(previous_offset, start, previous_length);
      if (result < 0) return result;
    }
  }
  if (!flush) {
    // A unit this long never ends: the stream cannot be cut.
    const bool endless = buffer().GetDataSize() > kMaxPendingBytes || records_.size() > kMaxPendingNalUnits;
    return endless ? kMuxNoStreamHeaders : kMuxOk;
  }

  // End of stream: the last NAL unit runs to the end of the data, and the
  // unit being assembled is delivered on its own.
  if (open_length_ != 0) {
    const uint8_t length = open_length_;
    // Cleared first, so that the last unit is not taken a second time by a later call.
    open_length_ = 0;
    const int32_t result = TakeNalUnit(open_offset_, buffer().GetDataSize(), length);
    if (result < 0) return result;
  }
  // Input with no bytes left is no error; bytes without a slice are one only while either
  // parameter set is still missing.
  if (!has_slice_ && buffer().GetDataSize() != 0 && !(sequence_.IsValid() && picture_.IsValid()))
    return kMuxNoStreamHeaders;
  if (!records_.empty()) {
    const int32_t result = EmitAccessUnit(records_.size(), buffer().GetDataSize());
    if (result < 0) return result;
  }
  return ReleasePictures(true);
}

// A new picture's slice cuts at the first opening unit after the previous slice, or at itself.
// With records slice, slice, delimiter, SEI, new slice, the cut is 2: two records go out, and the
// delimiter and SEI stay with the new picture.
int32_t CStreamParserH264::TakeNalUnit(uint32_t offset, uint32_t end, uint8_t start_code_length) {
  const uint8_t* base = buffer().GetReadPtr();
  const uint8_t* nal = base + offset + start_code_length;
  const uint32_t size = end - offset - start_code_length;
  H264NalRecord record{offset, end, start_code_length, NalKind::kOther, 0, false, false, 0.0f, 0};
  bool new_picture = false;
  // The low five bits hold the type: 0x65 gives 5, an IDR slice. An empty unit gets 0 and is kept
  // as kOther.
  const uint8_t type = size >= 1 ? (nal[0] & 0x1F) : 0;
  if (type == kNalSequenceParameterSet) {
    // The header parse wants more bytes than a small picture's set holds:
    // zeros after the set's stop bit are never read as fields.
    std::array<uint8_t, kPaddedSetBytes> padded{};
    std::memcpy(padded.data(), nal, std::min<size_t>(size, padded.size()));
    SPL_H264::H264HdrSeqParSet sequence;
    if (size < padded.size() ? sequence.ParseNalUnit(padded.data(), static_cast<uint32_t>(padded.size()))
                             : sequence.ParseNalUnit(nal, size))
      sequence_ = sequence;
    // Set even when the parse fails: the unit is still left out of the output, and the set parsed
    // earlier stays in use.
    record.kind = NalKind::kParameterSet;
  } else if (type == kNalPictureParameterSet) {
    SPL_H264::H264HdrPictParSet picture;
    if (picture.ParseNalUnit(nal, size)) picture_ = picture;
    record.kind = NalKind::kParameterSet;
  } else if (type == kNalSei) {
    record.kind = NalKind::kOpensUnit;
    SPL_H264::H264HdrSEI sei;
    if (sei.ParseWith(base + offset, end - offset, sequence_)) {
      record.recovery_point = sei.HasPayloadType(kSeiRecoveryPoint);
      if (sei.HasPayloadType(kSeiPictureTiming)) record.duration_factor = sei.pictureTiming.durationFactor;
    }
  } else if (type == kNalDelimiter || (type >= kNalFirstPrefixType && type <= kNalLastPrefixType)) {
    record.kind = NalKind::kOpensUnit;
  } else if ((type == kNalNonIdrSlice || type == kNalIdrSlice) && sequence_.IsValid() && picture_.IsValid()) {
    // A slice that comes before both parameter sets, or fails to parse, stays kOther: it neither
    // cuts a unit nor makes one a picture.
    SPL_H264::H264HdrSlice slice;
    if (slice.ParseNalUnit(nal, size, sequence_, picture_)) {
      record.kind = NalKind::kSlice;
      record.picture_type = slice.IsIntra() ? kPictureI : slice.IsBiPredicted() ? kPictureB : kPictureP;
      record.idr = slice.IsIdr();
      slices_.Update(slice, sequence_);
      new_picture = slices_.IsNewPicture();
      record.picture_order_count = slices_.GetPictureOrderCount();
    }
  }

  // Taken before this record counts, so that the first slice of a unit finds no slice before it
  // and cuts nothing.
  const bool has_slice = has_slice_;
  try {
    records_.push_back(record);
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  has_slice_ = has_slice_ || record.kind == NalKind::kSlice;
  if (record.kind != NalKind::kSlice) {
    // After the last slice, these begin the next access unit.
    if (has_slice && record.kind != NalKind::kOther && opens_next_ == SIZE_MAX) opens_next_ = records_.size() - 1;
    return kMuxOk;
  }
  const size_t cut = opens_next_ != SIZE_MAX ? opens_next_ : records_.size() - 1;
  // Cleared even without a cut: when the slice continues the same picture, the units in front of
  // it stay inside the current access unit.
  opens_next_ = SIZE_MAX;
  if (!new_picture || !has_slice) return kMuxOk;
  return EmitAccessUnit(cut, records_[cut].offset);
}

// The first pass sums the size and gathers the picture's properties, the second copies. Both must
// skip the same records, or the copy would not fit output_.
int32_t CStreamParserH264::EmitAccessUnit(size_t count, uint32_t end) {
  const uint8_t* base = buffer().GetReadPtr();
  // Kept in 64 bits so that the sum can be checked against INT32_MAX before it is narrowed for the
  // sample.
  uint64_t size = 0;
  bool any_slice = false;
  bool all_intra = true;
  bool any_bipredicted = false;
  bool idr = false;
  bool recovery_point = false;
  float duration_factor = 0.0f;
  int32_t picture_order_count = 0;
  for (size_t i = 0; i < count; ++i) {
    const H264NalRecord& record = records_[i];
    if (record.kind == NalKind::kParameterSet) continue;
    size += kLengthBytes + (record.end - record.offset - record.start_code_length);
    if (record.kind == NalKind::kSlice) {
      if (!any_slice) picture_order_count = record.picture_order_count;
      any_slice = true;
      all_intra = all_intra && record.picture_type == kPictureI;
      any_bipredicted = any_bipredicted || record.picture_type == kPictureB;
      idr = idr || record.idr;
    }
    recovery_point = recovery_point || record.recovery_point;
    if (record.duration_factor != 0.0f) duration_factor = record.duration_factor;
  }

  // An intra picture only when every slice is; bi-predicted when any is.
  const uint32_t picture_type = !any_slice ? 0 : all_intra ? kPictureI : any_bipredicted ? kPictureB : kPictureP;
  int32_t result = kMuxOk;
  // Records without any slice make no sample, but their bytes are still consumed below.
  if (picture_type != 0) {
    if (size > uint32_t{INT32_MAX}) return kMuxNoMemory;
    try {
      output_.resize(size);
    } catch (const std::bad_alloc&) {
      return kMuxNoMemory;
    }
    uint8_t* out = output_.data();
    for (size_t i = 0; i < count; ++i) {
      const H264NalRecord& record = records_[i];
      if (record.kind == NalKind::kParameterSet) continue;
      const uint32_t length = record.end - record.offset - record.start_code_length;
      PutBigEndian32(out, length);
      if (length != 0) std::memcpy(out + kLengthBytes, base + record.offset + record.start_code_length, length);
      out += kLengthBytes + length;
    }
    int64_t start = kTimeUnknown;
    int64_t stop = kTimeUnknown;
    buffer().LatestTimes(base, base + end, &start, &stop);
    auto sample = CBufferedSample::Create(output_.data(), static_cast<int32_t>(size), start, stop);
    if (!sample) return kMuxNoMemory;
    int64_t duration = 0;
    // With the option set, the duration comes from the input times and stays 0 if either is
    // unknown; otherwise it is the sequence's frame duration, scaled by the SEI factor when there
    // is one.
    if (option() != 0) {
      if (IsKnownTime(start) && IsKnownTime(stop)) duration = stop - start;
    } else {
      duration = sequence_.GetFrameDuration();
      if (duration_factor != 0.0f)
        duration = static_cast<int64_t>(static_cast<float>(duration) * duration_factor);
    }
    sample->picture_type = picture_type;
    // A recovery point alone makes no key frame; the picture must be intra as well.
    sample->key_frame = idr || (picture_type == kPictureI && recovery_point) ? 1 : 0;
    // Any release comes before Add, so this picture is not numbered with the ones before it.
    if (picture_type == kPictureI || recovery_point) {
      // An intra picture completes the group before it and opens the next;
      // so does a recovery point, so that a stream refreshed by intra
      // slices, with no intra picture after its first, is not held whole.
      result = ReleasePictures(true);
    } else if (CanReleaseBefore(picture_type, picture_order_count)) {
      // Nor is a long group without either.
      result = ReleasePictures(false);
    }
    if (result < 0) return result;
    // Add takes ownership, so the pointer is saved before the move.
    CBufferedSample* held = sample.get();
    result = frames().Add(std::move(sample), picture_order_count, start, duration);
    if (result >= 0) result = Hold(held, picture_order_count, picture_type);
  }

  buffer().Consume(end);
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(count));
  // What remains now starts at the new read position: with end 500, a record at 500 to 900 becomes
  // 0 to 400.
  for (H264NalRecord& record : records_) {
    record.offset -= end;
    record.end -= end;
  }
  has_slice_ = std::any_of(records_.begin(), records_.end(),
                           [](const H264NalRecord& r) { return r.kind == NalKind::kSlice; });
  if (opens_next_ != SIZE_MAX) opens_next_ = opens_next_ >= count ? opens_next_ - count : SIZE_MAX;
  // The min stops the unsigned offset at 0 when it lies before end.
  scan_offset_ -= std::min(scan_offset_, end);
  open_offset_ -= std::min(open_offset_, end);
  return result;
}

int32_t CStreamParserH264::Hold(CBufferedSample* sample, int32_t picture_order_count, uint32_t picture_type) {
  try {
    held_.push_back({sample, picture_order_count, picture_type});
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  // Counts on through partial releases; only the end of a group sets it back to 0.
  ++group_pictures_;
  return kMuxOk;
}

// With 128 pictures counted and held order counts up to 254, a P picture at 260 allows the
// release, while one at 252 must wait because 254 is displayed after it.
bool CStreamParserH264::CanReleaseBefore(uint32_t picture_type, int32_t picture_order_count) const {
  return group_pictures_ >= kFarthestKeyFrameDistance && picture_type == kPictureP &&
         std::all_of(held_.begin(), held_.end(),
                     [&](const HeldPicture& p) { return p.picture_order_count < picture_order_count; });
}

int32_t CStreamParserH264::ReleasePictures(bool group_ends) {
  frames().RankKeys();
  frames().Finish();
  // Pinning needs the held pointers and the flags of the group being released, so it runs before
  // both change and before Flush hands the samples on.
  PinFarKeyFrameOffsets();
  held_.clear();
  if (group_ends) {
    previous_group_released_early_ = group_released_early_;
    group_released_early_ = false;
    group_pictures_ = 0;
  } else {
    group_released_early_ = true;
  }
  return frames().Flush();
}

void CStreamParserH264::PinFarKeyFrameOffsets() {
  if (held_.empty()) return;
  const HeldPicture& first = held_.front();
  // Bi-predicted pictures that follow the intra picture in the stream but have a lower order
  // count, such as 4 and 6 after 8, are displayed before it and so belong with the long group.
  const bool after_long_group = previous_group_released_early_ && first.picture_type == kPictureI;
  for (const HeldPicture& p : held_) {
    const bool before_intra =
        after_long_group && p.picture_type == kPictureB && p.picture_order_count < first.picture_order_count;
    // The unsigned value wraps to 0xFFFFFF80, whose low byte is -128 as a signed byte. The first
    // part of a long group is not pinned here, since its flag is set only after this call.
    if (group_released_early_ || before_intra) p.sample->key_frame_offset = 0u - kFarthestKeyFrameDistance;
  }
}

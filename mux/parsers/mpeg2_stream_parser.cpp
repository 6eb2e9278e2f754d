#include "mux/parsers/mpeg2_stream_parser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

#include "mux/engine/muxer_records.h"
#include "mux/parsers/dv_stream_parser.h"
#include "mux/parsers/start_code_scan.h"
#include "parsing/elementary/mpeg_video/ves_parser.h"

namespace {

// More than any of the headers reads: a start code with fewer bytes behind
// it may still parse once more bytes arrive.
constexpr uint32_t kSettledHeaderBytes = 64;

// A start code is only taken with more than this many bytes behind it, as
// the start-code scanner does.
const uint32_t kLookAhead = SPL_VES::VESParser().GetLookAhead();

// The next 00 00 01 at or after offset `from` that the start-code scanner
// would report (one with more than the look-ahead behind it); size when
// there is none yet.
uint32_t NextStartCode(const uint8_t* data, uint32_t size, uint32_t from) {
  if (size <= kLookAhead) return size;
  // Candidates lie below size - kLookAhead; their prefixes end two bytes further.
  return NextStartCodePrefix(data, size, from, size - kLookAhead + 2);
}

constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kFirstSliceStartCode = 0x01;
constexpr uint8_t kLastSliceStartCode = 0xAF;
constexpr uint8_t kExtensionStartCode = 0xB5;
// A group header: its start code, the 25-bit time code, closed_gop and broken_link.
constexpr uint32_t kGroupFlagsByte = 7;
constexpr uint8_t kClosedGop = 0x40;
constexpr uint8_t kBrokenLink = 0x20;
constexpr uint8_t kSequenceEndCode = 0xB7;
// A picture header: its start code, temporal reference, coding type and
// VBV delay.
constexpr uint32_t kPictureHeaderBytes = 8;
constexpr uint8_t kTopField = 1;
constexpr uint8_t kBottomField = 2;
// Taller pictures number their slice rows beyond 175 with three more bits
// in the slice header.
constexpr uint32_t kRowExtensionHeight = 2800;
// A picture and the headers around it are a handful; a stream that piles up
// more before its next picture is refused rather than remembered header by
// header (each record is several times the bytes of a short header).
constexpr size_t kMostHeadersPerUnit = 1024;

// The next start code at or after `from` whose code byte is present, to the
// very end of the bytes; size when there is none.
uint32_t NextCompleteStartCode(const uint8_t* data, uint32_t size, uint32_t from) {
  if (size < 4) return size;
  return NextStartCodePrefix(data, size, from, size - 1);  // the code byte follows the prefix
}

// True when a picture begins at data: its header parses, or the input ends
// inside it. A picture start code in zero stuffing (a flipped bit) gives
// picture coding type 0, which no picture has.
bool BeginsPicture(const uint8_t* data, uint32_t size) {
  if (size < kPictureHeaderBytes) return true;
  SPL_VES::VESPictureHdr picture;
  return picture.Parse(data, size);
}

// The first byte at or after from that is not zero; size when none is.
uint32_t ZeroStuffingEnd(const uint8_t* data, uint32_t size, uint32_t from) {
  while (from < size && data[from] == 0) ++from;
  return from;
}

}  // namespace

CStreamParserMPEG2::UnreadLayout CStreamParserMPEG2::Layout() const {
  const uint8_t* data = buffer().GetReadPtr();
  const uint32_t size = buffer().GetDataSize();
  // Flush delivers nothing then.
  if (size == 0 || !picture_header_.IsValid()) return {size, size, size, false};
  bool picture_seen = false;
  uint8_t structure = 0;
  uint32_t rows_seen = 0;  // the lowest row a slice began in; a stray slice code cannot undo it
  uint32_t last_slice = 0;
  uint32_t whole_end = 0;
  uint32_t trailing_from = size;
  uint32_t last_start = 0;
  bool sequence_ended = false;
  const auto complete = [&] { return picture_seen && rows_seen >= MacroblockRows(structure); };
  for (uint32_t at = NextCompleteStartCode(data, size, 0); at < size;
       at = NextCompleteStartCode(data, size, at + 4)) {
    const uint8_t code = data[at + 3];
    const bool slice = code >= kFirstSliceStartCode && code <= kLastSliceStartCode;
    if (code == kPictureStartCode && BeginsPicture(data + at, size - at)) {
      // The headers of the next picture end a picture whose rows are
      // complete; bytes in front of a later picture do not trail the stream.
      if (picture_seen) last_start = std::min(trailing_from, at);
      if (complete()) whole_end = last_start;
      picture_seen = true;
      structure = 0;
      rows_seen = 0;
      trailing_from = size;
      sequence_ended = false;
      continue;
    }
    if (!complete()) {
      if (code == kExtensionStartCode) {
        SPL_VES::VESPictureCodingExt coding;
        if (coding.Parse(data + at, size - at)) structure = coding.picture_structure;
      } else if (slice) {
        rows_seen = std::max(rows_seen, SliceRow(data + at, size - at));
        last_slice = at;
      }
      continue;
    }
    if (trailing_from < size || sequence_ended) continue;
    if (code == kSequenceEndCode) {
      // Zero stuffing after the sequence end belongs to it; anything else
      // follows the stream.
      sequence_ended = true;
      trailing_from = ZeroStuffingEnd(data, size, at + 4);
      continue;
    }
    // A picture start code that begins no picture lies in zero stuffing
    // when only zeros follow it. Extensions and user data follow sequence,
    // group and picture headers, never a picture's slices: after the last
    // slices they belong to no picture.
    const bool stuffing = code == kPictureStartCode &&
                          ZeroStuffingEnd(data, size, at + 4) >= NextCompleteStartCode(data, size, at + 4);
    if (!slice && !stuffing) trailing_from = at;
  }
  const bool marked_by_code = trailing_from < size || sequence_ended;
  if (!complete()) return {whole_end, size, last_start, false};
  // A start code prefix cut off before its code byte ends no slice.
  if (trailing_from == size && size >= 3 && data[size - 3] == 0 && data[size - 2] == 0 && data[size - 1] == 1)
    trailing_from = size - 3;
  // A DV stream glued onto the last slice carries no start code.
  const uint32_t dv_frame = FindDVFrame(data, trailing_from, last_slice + 4);
  trailing_from = std::min(trailing_from, dv_frame);
  return {size, trailing_from, last_start, marked_by_code || dv_frame < size};
}

uint32_t CStreamParserMPEG2::KnownWholeEnd() const {
  const UnreadLayout layout = Layout();
  const uint32_t size = buffer().GetDataSize();
  if (layout.whole_end < size || input_ended_) return layout.whole_end;
  // Before the input ended, more of the last slice (or its zero stuffing)
  // may follow, unless a start code or another stream's frame ends it.
  return layout.end_marked ? layout.trailing_from : layout.last_start;
}

bool CStreamParserMPEG2::EndsInsideUnit() const {
  return KnownWholeEnd() < buffer().GetDataSize();
}

bool CStreamParserMPEG2::HoldsWholeUnit() const {
  return frames().pending() != 0 || (picture_header_.IsValid() && Layout().whole_end != 0);
}

int32_t CStreamParserMPEG2::EndInput(uint64_t input_bytes) {
  input_ended_ = true;
  const uint32_t size = buffer().GetDataSize();
  const uint32_t trailing_from = Layout().trailing_from;
  if (trailing_from >= size) return kMuxOk;
  Notify({StreamNoticeKind::kTrailingBytes, 0, int64_t{size - trailing_from},
          static_cast<int64_t>(input_bytes - (size - trailing_from))});
  buffer().RemoveRange(buffer().GetReadPtr() + trailing_from, size - trailing_from);
  if (scan_offset_ > trailing_from) scan_offset_ = trailing_from;
  return kMuxOk;
}

void CStreamParserMPEG2::DropCutUnit() {
  const uint32_t whole_end = KnownWholeEnd();
  if (whole_end == 0) return DropUnread();
  // The complete pictures in front of the one cut short are kept.
  uint8_t* base = buffer().GetReadPtr();
  buffer().RemoveRange(base + whole_end, buffer().GetDataSize() - whole_end);
  records_.clear();
  scan_offset_ = 0;
}

uint32_t CStreamParserMPEG2::PictureHeight() const {
  return sequence_header_.vertical_size | (uint32_t{sequence_extension_.vertical_size_extension} << 12);
}

uint32_t CStreamParserMPEG2::MacroblockRows(uint8_t picture_structure) const {
  const uint32_t height = PictureHeight();
  if (!sequence_extension_.IsValid() || sequence_extension_.progressive_sequence != 0)
    return (height + 15) / 16;
  const uint32_t frame_rows = 2 * ((height + 31) / 32);
  const bool field = picture_structure == kTopField || picture_structure == kBottomField;
  return field ? frame_rows / 2 : frame_rows;
}

uint32_t CStreamParserMPEG2::SliceRow(const uint8_t* data, uint32_t size) const {
  const uint32_t height = PictureHeight();
  const uint32_t row = data[3];
  if (height <= kRowExtensionHeight) return row;
  // A slice cut before its header counts as no row at all.
  if (size < 5) return 0;
  return (uint32_t{data[4]} >> 5 << 7) + row;
}

void CStreamParserMPEG2::DropUnread() {
  records_.clear();
  scan_offset_ = 0;
  CStreamParserVideo::DropUnread();
}

void CStreamParserMPEG2::Reset() {
  records_.clear();
  scan_offset_ = 0;
  first_unit_cut_ = false;
  first_unit_emitted_ = false;
  input_ended_ = false;
  CStreamParserVideo::Reset();
}

bool CStreamParserMPEG2::ChangesPictureFormat(HeaderKind kind) {
  // The first header of a kind is kept; a later one is compared with it.
  const auto differs = [](auto& first, const auto& now, auto format_of) {
    if (!first.IsValid()) {
      first = now;
      return false;
    }
    return format_of(first) != format_of(now);
  };
  if (kind == HeaderKind::kSequence) {
    return differs(first_sequence_header_, sequence_header_, [](const SPL_VES::VESSeqHdr& h) {
      return std::tuple(h.horizontal_size, h.vertical_size, h.frame_rate_code);
    });
  }
  if (kind == HeaderKind::kSequenceExtension) {
    return differs(first_sequence_extension_, sequence_extension_, [](const SPL_VES::VESSeqExt& e) {
      return std::tuple(e.chroma_format, e.progressive_sequence, e.horizontal_size_extension,
                        e.vertical_size_extension, e.frame_rate_extension_n, e.frame_rate_extension_d);
    });
  }
  return false;
}

int32_t CStreamParserMPEG2::EndAtFormatChange(uint32_t change) {
  format_changed_ = true;
  size_t before = 0;  // records in front of the change
  while (before < records_.size() && records_[before].offset < change) ++before;
  size_t first_picture = 0;
  while (first_picture < before && records_[first_picture].kind != HeaderKind::kPicture) ++first_picture;
  int32_t result = kMuxOk;
  if (first_picture < before) {
    // The new sequence's header ends the picture in front of it.
    const uint32_t from = records_.front().offset;
    result = EmitPicture(buffer().GetReadPtr() + from, change - from, records_[first_picture].picture,
                         UnitDuration(before), true);
  } else {
    frames().Finish();
    result = frames().Flush();
  }
  DropUnread();
  return result < 0 ? result : kMuxStreamChanged;
}

bool CStreamParserMPEG2::RecogniseHeader(const uint8_t* data, uint32_t size, VESHeaderRecord* record) {
  SPL_VES::VESSeqHdr sequence;
  SPL_VES::VESSeqExt extension;
  SPL_VES::VESGop group;
  if (sequence.Parse(data, size)) {
    sequence_header_ = sequence;
    record->kind = HeaderKind::kSequence;
  } else if (extension.Parse(data, size)) {
    sequence_extension_ = extension;
    record->kind = HeaderKind::kSequenceExtension;
  } else if (record->coding_extension.Parse(data, size)) {
    record->kind = HeaderKind::kPictureCodingExtension;
  } else if (group.Parse(data, size, true)) {
    record->kind = HeaderKind::kGroup;
  } else if (record->picture.Parse(data, size)) {
    record->kind = HeaderKind::kPicture;
  } else {
    return false;
  }
  return true;
}

int32_t CStreamParserMPEG2::Parse(int32_t flush) {
  if (format_changed_) {
    // Nothing of the changed stream is delivered, at its end neither.
    DropUnread();
    return flush ? kMuxOk : kMuxStreamChanged;
  }
  for (;;) {
    const uint8_t* base = buffer().GetReadPtr();
    const uint32_t size = buffer().GetDataSize();
    const uint32_t offset = NextStartCode(base, size, scan_offset_);
    if (offset == size) {
      // Nothing before the look-ahead tail: the scan goes on there.
      if (size > kLookAhead && scan_offset_ < size - kLookAhead) scan_offset_ = size - kLookAhead;
      break;
    }
    scan_offset_ = offset + 1;
    const uint8_t* header = base + offset;
    VESHeaderRecord record{offset, HeaderKind::kPicture, {}, {}};
    if (!RecogniseHeader(header, size - offset, &record)) {
      // Not settled yet: try again here when more bytes have come.
      if (!flush && size - offset < kSettledHeaderBytes) {
        scan_offset_ = offset;
        return kMuxOk;
      }
      continue;
    }
    if (!first_unit_cut_ && !BeginsFirstUnit(record.kind)) continue;
    if (ChangesPictureFormat(record.kind)) {
      // An extension belongs to the sequence header in front of it.
      const bool extension_of_last = record.kind == HeaderKind::kSequenceExtension && !records_.empty() &&
                                     records_.back().kind == HeaderKind::kSequence;
      return EndAtFormatChange(extension_of_last ? records_.back().offset : offset);
    }
    if (records_.size() >= kMostHeadersPerUnit) {
      scan_offset_ = offset;
      return kMuxUnitTooLarge;
    }
    try {
      records_.push_back(record);
    } catch (const std::bad_alloc&) {
      scan_offset_ = offset;
      return kMuxNoMemory;
    }
    if (record.kind != HeaderKind::kPicture) continue;
    picture_header_ = record.picture;
    LeaveOutLeadingBytes();
    const int32_t result = CutUnit();
    if (result < 0) return result;
  }
  if (!flush) return kMuxOk;

  // End of stream: the rest is the last picture, with the plain frame duration.
  LeaveOutLeadingBytes();
  records_.clear();
  const uint32_t rest = buffer().GetDataSize();
  if (rest == 0 || !picture_header_.IsValid()) {
    frames().Finish();
    return frames().Flush();
  }
  return EmitPicture(buffer().GetReadPtr(), rest, picture_header_,
                     static_cast<int64_t>(sequence_header_.frameDuration), true);
}

bool CStreamParserMPEG2::BeginsFirstUnit(HeaderKind kind) {
  // A later sequence header before the first picture starts the unit
  // again: the headers before it are skipped, and the stream's format is
  // that of the one the picture follows.
  if (kind == HeaderKind::kSequence) {
    records_.clear();
    first_sequence_header_.Reset();
    first_sequence_extension_.Reset();
  }
  return kind == HeaderKind::kSequence || !records_.empty();
}

void CStreamParserMPEG2::LeaveOutLeadingBytes() {
  if (first_unit_cut_ || records_.empty()) return;
  first_unit_cut_ = true;
  const uint32_t from = records_.front().offset;
  if (from == 0) return;
  Notify({StreamNoticeKind::kLeadingBytes, 1, int64_t{from}});
  buffer().Consume(from);
  for (VESHeaderRecord& record : records_) record.offset -= from;
  scan_offset_ -= from;
}

int32_t CStreamParserMPEG2::CutUnit() {
  size_t first_picture = 0;
  while (records_[first_picture].kind != HeaderKind::kPicture) ++first_picture;
  const size_t last = records_.size() - 1;
  if (first_picture == last) return kMuxOk;

  // The sequence, extension and group headers in front of the second
  // picture belong to it.
  size_t stop = last - 1;
  while (stop > 0 && records_[stop].kind != HeaderKind::kPicture &&
         records_[stop].kind != HeaderKind::kPictureCodingExtension) {
    --stop;
  }
  const size_t next = stop + 1;
  if (!first_unit_emitted_) {
    first_unit_emitted_ = true;
    MarkBrokenLinkOfFirstGroup(next);
  }
  const uint8_t* base = buffer().GetReadPtr();
  const uint32_t from = records_.front().offset;
  const uint32_t to = records_[next].offset;
  const int32_t result =
      EmitPicture(base + from, to - from, records_[first_picture].picture, UnitDuration(next), false);
  if (result < 0) return result;

  buffer().Consume(to);
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(next));
  for (VESHeaderRecord& record : records_) record.offset -= to;
  scan_offset_ -= to;
  return kMuxOk;
}

void CStreamParserMPEG2::MarkBrokenLinkOfFirstGroup(size_t first_unit_records) {
  if (records_.back().kind != HeaderKind::kPicture ||
      records_.back().picture.picture_coding_type != SPL_VES::PCT_B)
    return;
  for (size_t i = 0; i < first_unit_records; ++i) {
    if (records_[i].kind != HeaderKind::kGroup) continue;
    // The flags follow the 25-bit time code, in the header's last byte.
    uint8_t& flags = buffer().GetReadPtr()[records_[i].offset + kGroupFlagsByte];
    if ((flags & kClosedGop) == 0) flags |= kBrokenLink;
  }
}

int64_t CStreamParserMPEG2::UnitDuration(size_t next) const {
  const auto duration = static_cast<int64_t>(sequence_header_.frameDuration);
  // Only the picture's own extension counts: repeats of it in a broken
  // stream would lengthen the duration past any time value.
  for (size_t i = 0; i < next; ++i) {
    const VESHeaderRecord& record = records_[i];
    if (record.kind != HeaderKind::kPictureCodingExtension) continue;
    const SPL_VES::VESPictureCodingExt& coding = record.coding_extension;
    if (!coding.progressive_frame || !coding.repeat_first_field) return duration;
    if (sequence_extension_.progressive_sequence == 0)
      return static_cast<int64_t>(static_cast<double>(duration) * 1.5);  // a repeated field
    return duration * (coding.top_field_first ? 3 : 2);                  // a repeated frame, or two
  }
  return duration;
}

int32_t CStreamParserMPEG2::EmitPicture(const uint8_t* data, uint32_t size,
                                        const SPL_VES::VESPictureHdr& picture, int64_t duration, bool last) {
  std::unique_ptr<CBufferedSample> sample = MakeSample(data, size);
  if (!sample) return kMuxNoMemory;
  const uint32_t type = picture.picture_coding_type;
  if (type >= SPL_VES::PCT_I && type <= SPL_VES::PCT_B) sample->picture_type = type;
  if (type == SPL_VES::PCT_I) {
    // An intra picture completes the group before it and opens the next.
    sample->key_frame = 1;
    frames().Finish();
    const int32_t result = frames().Flush();
    if (result < 0) return result;
  }
  const int64_t start = sample->start;
  int32_t result = frames().Add(std::move(sample), picture.temporal_reference, start, duration);
  if (result < 0 || !last) return result;
  frames().Finish();
  return frames().Flush();
}

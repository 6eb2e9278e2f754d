/*
 * Stores sample records in a multimap sorted by file offset, with a second map of per-track totals
 * that grows as records are added. One cursor is shared by all tracks: sequential reads advance
 * it, and time lookups can place it. The totals answer the count, size, duration and bit rate
 * queries without walking the records, while time lookups scan them in file order. Unless the
 * table borrows its records, clearing or destroying it deletes them.
 */
#include "mux/containers/samples_table.h"

#include <cinttypes>
#include <iterator>
#include <new>

#include "mux/engine/muxer_records.h"
#include "mux/engine/sample_buffer.h"

namespace {

constexpr uint32_t kHandlerObjectDescriptors = FourCC("odsm");
constexpr uint32_t kHandlerSceneDescriptors = FourCC("sdsm");

constexpr const char* kSeparator = "----------------------------------\n";

const char* type_line(uint32_t handler) {
  switch (handler) {
    case kHandlerVideo:
      return "Type\t\tVideo\n";
    case kHandlerSound:
      return "Type\t\tAudio\n";
    case kHandlerObjectDescriptors:
      return "Type\t\tObject descriptor\n";
    case kHandlerSceneDescriptors:
      return "Type\t\tScene descriptor\n";
    default:
      return "Type\t\tUnknown\n";
  }
}

const char* frame_type_line(uint32_t frame_type) {
  switch (frame_type) {
    case 1:
      return "FrameType\tI\n";
    case 2:
      return "FrameType\tP\n";
    case 3:
      return "FrameType\tB\n";
    default:
      return "FrameType\tUnknown\n";
  }
}

const char* data_flag_line(uint32_t flag) {
  switch (flag) {
    case kTrackDataUnknown:
      return "Unknown\n";
    case kTrackDataShuffled:
      return "Shuffled\n";
    case kTrackDataSolid:
      return "Solid\n";
    default:
      // SetTrackDataFlag refuses values above kTrackDataSolid, so this is only a fallback.
      return "";
  }
}

void dump_record(FILE* out, const SampleRecord& r) {
  std::fputs(kSeparator, out);
  if (r.handler == kHandlerObjectDescriptors) std::fputs(kSeparator, out);
  std::fputs(type_line(r.handler), out);
  std::fprintf(out, "Track ID \t%" PRIu32 "\n", r.track_id);
  std::fprintf(out, "Number \t\t%" PRIu32 "\t\n", r.number);
  // The decimal value is the full offset, while the hexadecimal one shows its low 32 bits:
  // 4294967312 is followed by (10).
  std::fprintf(out, "Offset \t\t%" PRId64 "\t(%" PRIX32 ")\n", r.offset, static_cast<uint32_t>(r.offset));
  if (r.handler == kHandlerVideo) {
    std::fprintf(out, "KFOffset \t%" PRId64 "\t(%" PRIX32 ")\n", r.key_frame_offset,
                 static_cast<uint32_t>(r.key_frame_offset));
  }
  std::fprintf(out, "Size   \t\t%" PRIu32 "\n", r.size);
  std::fprintf(out, "Duration \t%f\n", r.duration);
  std::fprintf(out, "Time \t\t(%f, %f)\n", r.start, r.end);
  if (r.skipped != 0) std::fputs("Skipped \tTrue\n", out);
  std::fputs(frame_type_line(r.frame_type), out);
}

void dump_heading(FILE* out, const char* title) {
  std::fputs(kSeparator, out);
  std::fputs(title, out);
  std::fputs(kSeparator, out);
}

}  // namespace

CSamplesTable::~CSamplesTable() {
  Clear();
}

// Records may arrive in any order, since the map sorts them by offset and last_number keeps the
// highest number seen. Records with equal offsets stay in order of arrival.
int32_t CSamplesTable::AddSample(SampleRecord* record) {
  if (record == nullptr) return kMuxNullArgument;
  try {
    auto [track, added] = tracks_.try_emplace(record->track_id);
    SamplesTrackRecord& t = track->second;
    if (added) {
      t.track_id = record->track_id;
      t.last_number = record->number;
    } else if (record->number > t.last_number) {
      t.last_number = record->number;
    }
    // The insertion can throw, so it comes before the size and duration sums, which then never
    // include a record that was not stored.
    samples_.emplace(record->offset, record);
    t.size += record->size;
    t.duration += record->duration;
  } catch (const std::bad_alloc&) {
    // The caller gave up an owned record with the call, so it must be freed here; a borrowed one
    // stays the caller's.
    if (!borrowed_) delete record;
    return kMuxNoMemory;
  }
  // In an empty table the cursor is end(), and an insertion would leave it there, so the first
  // record has to set it. Later records do not move it, even when their offset is lower;
  // MoveCursorToFirst goes to the lowest offset.
  if (samples_.size() == 1) cursor_ = samples_.begin();
  return kMuxOk;
}

void CSamplesTable::Clear() {
  if (!borrowed_) {
    for (auto& entry : samples_) delete entry.second;
  }
  samples_.clear();
  tracks_.clear();
  // Clearing invalidates iterators into the map, so the cursor is taken anew; in the empty map it
  // equals end().
  cursor_ = samples_.begin();
}

const SampleRecord* CSamplesTable::MoveCursorToFirst() {
  cursor_ = samples_.begin();
  return cursor_ != samples_.end() ? cursor_->second : nullptr;
}

const SampleRecord* CSamplesTable::MoveCursorToLast() {
  // Stepping back from end() is undefined in an empty map, hence the early return.
  if (samples_.empty()) return nullptr;
  cursor_ = std::prev(samples_.end());
  return cursor_->second;
}

// Records of other tracks that are passed over are not revisited, because the cursor is shared.
// With records of tracks 1, 2, 1, two calls for track 1 leave the cursor at the end, and a call
// for track 2 then returns null until the cursor is moved back.
const SampleRecord* CSamplesTable::NextSampleOfTrack(uint32_t track_id) {
  while (cursor_ != samples_.end() && cursor_->second->track_id != track_id) ++cursor_;
  if (cursor_ == samples_.end()) return nullptr;
  return (cursor_++)->second;
}

const SamplesTrackRecord* CSamplesTable::FindTrack(uint32_t track_id) const {
  auto found = tracks_.find(track_id);
  return found != tracks_.end() ? &found->second : nullptr;
}

uint32_t CSamplesTable::GetSampleCount(uint32_t track_id) const {
  const SamplesTrackRecord* track = FindTrack(track_id);
  // The count comes from the highest number, not from the records stored, so it relies on
  // numbering from 0 without gaps: numbers 0, 1 and 2 give 3.
  return track != nullptr ? track->last_number + 1 : 0;
}

uint32_t CSamplesTable::GetTotalSampleCount(uint32_t tracks) const {
  uint32_t total = 0;
  for (uint32_t id = 0; id < tracks; ++id) total += GetSampleCount(id);
  return total;
}

uint64_t CSamplesTable::GetTrackSize(uint32_t track_id) const {
  const SamplesTrackRecord* track = FindTrack(track_id);
  return track != nullptr ? track->size : 0;
}

double CSamplesTable::GetTrackDuration(uint32_t track_id) const {
  const SamplesTrackRecord* track = FindTrack(track_id);
  return track != nullptr ? track->duration : 0.0;
}

int32_t CSamplesTable::GetTrackDataFlag(uint32_t track_id, uint32_t* flag) const {
  const SamplesTrackRecord* track = FindTrack(track_id);
  if (track == nullptr || flag == nullptr) return kMuxNullArgument;
  *flag = track->data_flag;
  return kMuxOk;
}

int32_t CSamplesTable::SetTrackDataFlag(uint32_t track_id, uint32_t flag,
                                        const std::vector<uint32_t>& shuffled_with) {
  auto found = tracks_.find(track_id);
  if (found == tracks_.end()) return kMuxNullArgument;
  if (flag > kTrackDataSolid) return kMuxFileError;
  try {
    // Copying the ids can run out of memory, so it precedes the flag, which keeps its old value on
    // failure.
    found->second.shuffled_with = shuffled_with;
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  found->second.data_flag = flag;
  return kMuxOk;
}

// Bytes times 8 over the scaled duration: 1000000 bytes in 4 seconds give 2000000 with factor 1
// and 4000000 with factor 0.5. The fraction is dropped.
uint32_t CSamplesTable::GetBitRate(uint32_t track_id, double factor) const {
  double seconds = factor * GetTrackDuration(track_id);
  // Written as a negated comparison so that a NaN duration or factor also gives 0.
  if (!(seconds > 0.0)) return 0;
  double rate = static_cast<double>(GetTrackSize(track_id)) * 8.0 / seconds;
  if (!(rate > 0.0)) return 0;
  // Converting a double beyond the 32-bit range is undefined, so the limit is applied before the
  // cast.
  if (rate >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(rate);
}

// Scans in file order and takes the first record of the track whose interval holds t, so if
// intervals overlap the lowest offset wins. The interval includes its start and excludes its end.
CSamplesTable::Position CSamplesTable::FindByTime(uint32_t track_id, double t, SampleLookup mode) {
  Position found = samples_.end();
  for (Position it = samples_.begin(); it != samples_.end(); ++it) {
    const SampleRecord& r = *it->second;
    if (r.track_id != track_id) continue;
    double from = r.time_base + r.start;
    double to = r.time_base + r.end;
    double d = r.duration;
    if (d == 0.0) {
      d = 1.0;
      to = from + 1.0;
    }
    double probe = t;
    // The two shifts together move the interval a sixth of a duration earlier. A frame from 1.0 to
    // 1.04 s matches times from about 0.9933 up to 1.0333, so a time rounded slightly below a
    // frame's start still finds that frame.
    if (r.handler == kHandlerVideo || r.handler == kHandlerSound) {
      from += d / 3.0;
      to += d / 3.0;
      probe = t + d / 2.0;
    }
    if (from <= probe && probe < to) {
      found = it;
      break;
    }
  }
  // When nothing matches, both moving modes leave the cursor at end(), and NextSampleOfTrack then
  // returns null until the cursor is set again.
  if (mode == SampleLookup::kMoveCursor) cursor_ = found;
  if (mode == SampleLookup::kMoveToKeyFrame) {
    cursor_ = found != samples_.end() ? WalkBackToOffset(found, found->second->key_frame_offset) : found;
  }
  return found;
}

// Compares offsets only, without looking at the track. An offset that is absent, or lies after the
// starting record, ends the walk on the first record. end() is returned untouched because it
// cannot be dereferenced.
CSamplesTable::Position CSamplesTable::WalkBackToOffset(Position from, int64_t offset) const {
  if (from == samples_.end()) return from;
  while (from->second->offset != offset && from != samples_.begin()) --from;
  return from;
}

void CSamplesTable::Dump(FILE* out) const {
  uint64_t video_size = 0;
  uint64_t audio_size = 0;
  uint32_t video_count = 0;
  uint32_t audio_count = 0;
  for (const auto& entry : samples_) {
    const SampleRecord& r = *entry.second;
    dump_record(out, r);
    // These totals are summed from the records by handler, so they are also available for a
    // borrowed table; descriptor samples enter neither sum.
    if (r.handler == kHandlerVideo) {
      video_size += r.size;
      ++video_count;
    } else if (r.handler == kHandlerSound) {
      audio_size += r.size;
      ++audio_count;
    }
  }
  std::fputs("\n", out);

  if (!borrowed_) {
    dump_heading(out, "\tTrack samples count\n");
    for (const auto& [id, track] : tracks_) {
      std::fprintf(out, "Track[%" PRIu32 "]\t\t%" PRIu32 "\n", id, track.last_number + 1);
    }
    std::fputs("\n", out);
  }
  std::fputs("\n", out);
  std::fputs(kSeparator, out);
  std::fprintf(out, "Total video count \t%" PRIu32 "\n", video_count);
  std::fprintf(out, "Total audio count \t%" PRIu32 "\n", audio_count);
  std::fputs(kSeparator, out);
  std::fputs("\n", out);

  if (!borrowed_) {
    dump_heading(out, "\t   Track size\n");
    for (const auto& [id, track] : tracks_) std::fprintf(out, "Track[%" PRIu32 "]\t\t%" PRIu64 "\n", id, track.size);
    std::fputs("\n", out);
  }
  std::fputs(kSeparator, out);
  std::fprintf(out, "Total video size \t%" PRIu64 "\n", video_size);
  std::fprintf(out, "Total audio size \t%" PRIu64 "\n", audio_size);
  std::fputs(kSeparator, out);

  if (!borrowed_) {
    std::fputs("\n", out);
    dump_heading(out, "\tTrack data flag\n");
    for (const auto& [id, track] : tracks_) {
      // The format has no line break because the text from data_flag_line brings its own.
      std::fprintf(out, "Track[%" PRIu32 "] %s", id, data_flag_line(track.data_flag));
    }
    std::fputs("\n\n", out);
    dump_heading(out, "\tShuffled with tracks\n");
    for (const auto& [id, track] : tracks_) {
      std::fprintf(out, "Track[%" PRIu32 "] ", id);
      if (track.shuffled_with.empty()) std::fputs("None", out);
      for (size_t i = 0; i < track.shuffled_with.size(); ++i) {
        if (i != 0) std::fputc(',', out);
        std::fprintf(out, "%" PRIu32, track.shuffled_with[i]);
      }
      std::fputs("\n", out);
    }
  }
}

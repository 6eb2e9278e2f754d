/*
 * Converts a time range into file positions through the samples table, then starts a stream source
 * there. SeekTo stores the position and number of the sample to start from, the number of the last
 * sample and, for video, what must be decoded beforehand; ReadFromKeyFrame uses the stored
 * position. Restart sets these results back to zero, so a seek has to follow it before reading
 * from anywhere but position 0. The collector applies resets and seeks to its members and picks
 * which one reads next by byte position.
 */
#include "mux/containers/stream_info.h"

#include <cstring>
#include <new>

#include "mux/engine/muxer_records.h"

namespace {

constexpr double kSecondsPer100ns = 1e-7;
constexpr double k100nsPerSecond = 1e7;

int64_t to_100ns(double seconds) {
  // The cast cuts toward zero, for negative times too.
  return static_cast<int64_t>(seconds * k100nsPerSecond);
}

}  // namespace

int32_t CStreamInfoBase::Reset() {
  return Restart();
}

int32_t CStreamInfoBase::ResetRange() {
  int32_t code = Restart();
  // Restart leaves the requested range alone, so it can still be copied here. The reported values
  // change only in this method, even when restarting the input fails.
  reported_start_ = range_start_;
  reported_end_ = range_end_;
  return code;
}

int32_t CStreamInfoBase::Restart() {
  key_frame_number_ = 0;
  end_number_ = 0;
  key_frame_position_ = 0;
  preroll_time_ = 0;
  preroll_.clear();
  return input_ != nullptr ? input_->Restart(0) : kMuxOk;
}

int32_t CStreamInfoBase::ReadFromKeyFrame() {
  return source_ != nullptr ? source_->ReadFrom(key_frame_position_, 1) : kMuxNullArgument;
}

// An empty header still gets a one-byte block, so codec_header() is non-null once a header of size
// 0 has been set.
int32_t CStreamInfoBase::SetCodecHeader(const uint8_t* data, uint32_t size) {
  if (data == nullptr) return kMuxNullArgument;
  // The new copy is made before the old block goes: data may point into it.
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!copy) return kMuxNoMemory;
  if (size != 0) std::memcpy(copy.get(), data, size);
  codec_header_ = std::move(copy);
  codec_header_size_ = size;
  return kMuxOk;
}

bool CStreamInfoBase::FindRange(int64_t start, int64_t end, CSamplesTable::Position& first) {
  if (table_ == nullptr) return false;
  // Both lookups use kFind so that a seek does not disturb the table's cursor, which other readers
  // of the table share.
  first = table_->FindByTime(track_id_, static_cast<double>(start) * kSecondsPer100ns, SampleLookup::kFind);
  if (first == table_->end()) return false;
  CSamplesTable::Position last =
      table_->FindByTime(track_id_, static_cast<double>(end) * kSecondsPer100ns, SampleLookup::kFind);
  if (last != table_->end()) {
    end_number_ = last->second->number;
  } else {
    const SamplesTrackRecord* track = table_->FindTrack(track_id_);
    end_number_ = track != nullptr ? track->last_number : 0;
  }
  range_start_ = start;
  range_end_ = end;
  return true;
}

int32_t CStreamInfoAudio::SeekTo(int64_t start, int64_t end) {
  CSamplesTable::Position first;
  if (!FindRange(start, end, first)) return kMuxOk;
  key_frame_position_ = static_cast<uint64_t>(first->second->offset);
  key_frame_number_ = first->second->number;
  preroll_.clear();
  return kMuxOk;
}

int32_t CStreamInfoVideo::SeekTo(int64_t start, int64_t end) {
  CSamplesTable::Position first;
  if (!FindRange(start, end, first)) return kMuxOk;
  const SampleRecord& s = *first->second;
  // A key frame that is not in the table: the walk ends on the first record,
  // from which decoding can always start.
  CSamplesTable::Position key = table_->WalkBackToOffset(first, s.key_frame_offset);
  const SampleRecord& k = *key->second;
  key_frame_position_ = static_cast<uint64_t>(k.offset);
  key_frame_number_ = k.number;
  const double first_time = s.time_base + s.start;
  // Zero or negative when the key frame starts no later than the first sample: a key frame at 1.0
  // s and a first sample at 1.5 s give -5000000.
  preroll_time_ = to_100ns(k.time_base + k.start - first_time);
  preroll_.clear();
  // The walk only goes backwards, so key is never after first and the loop ends. It adds nothing
  // when the first sample is itself the key frame.
  for (CSamplesTable::Position it = key; it != first; ++it) {
    const SampleRecord& r = *it->second;
    if (r.track_id != track_id()) continue;
    preroll_.push_back(PrerollEntry{to_100ns(r.time_base + r.start - first_time), static_cast<uint64_t>(r.offset)});
  }
  return kMuxOk;
}

int32_t CStreamInfoCollector::Add(std::unique_ptr<CStreamInfoBase> member) {
  if (!member) return kMuxNullArgument;
  try {
    members_.push_back(std::move(member));
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  return kMuxOk;
}

int32_t CStreamInfoCollector::ResetAll() {
  int32_t result = kMuxOk;
  for (auto& member : members_) {
    int32_t code = member->Reset();
    // A failing member does not stop the others; only the first error is kept.
    if (code < 0 && result == kMuxOk) result = code;
  }
  return result;
}

int32_t CStreamInfoCollector::SeekAll(int64_t start, int64_t end) {
  int32_t result = kMuxOk;
  for (auto& member : members_) {
    int32_t code = member->SeekTo(start, end);
    if (code < 0 && result == kMuxOk) result = code;
  }
  return result;
}

CStreamInfoBase* CStreamInfoCollector::ReadNext() {
  CStreamInfoBase* behind = nullptr;
  uint64_t lowest = 0;
  for (auto& member : members_) {
    IStreamSource* source = member->source();
    if (source == nullptr || !source->IsReady()) continue;
    uint64_t position = source->GetPosition();
    // The strict comparison lets the member added first win a tie: positions 900, 300, 300 select
    // the second.
    if (behind == nullptr || position < lowest) {
      behind = member.get();
      lowest = position;
    }
  }
  if (behind != nullptr) behind->ReadFromKeyFrame();
  return behind;
}

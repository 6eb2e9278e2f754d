#include <algorithm>
#include <map>
#include <new>
#include <vector>

#include "mux/engine/muxer_records.h"
#include "mux/parsers/stream_parser.h"

namespace {

enum PictureType : uint32_t { kPictureI = 1, kPictureP = 2, kPictureB = 3 };

// The index entry's flags of a picture: random access, forward and backward
// prediction; an I or B picture of the stream's first group is marked closed.
uint8_t IndexFlags(uint32_t picture_type, bool first_group) {
  switch (picture_type) {
    case kPictureI:
      return first_group ? 0xC0 : 0x40;
    case kPictureP:
      return 0x22;
    case kPictureB:
      return first_group ? 0x13 : 0x33;
    default:
      return 0;
  }
}

// The index entry's key-frame offset of a picture that many pictures after
// the group's first: a signed byte, so a group longer than that points as
// far back as the byte reaches rather than wrapping round to a later picture.
uint32_t KeyFrameOffset(uint32_t distance) {
  return 0u - std::min(distance, 128u);
}

}  // namespace

using CFrameSequence = CStreamParserVideo::CFrameSequence;

int32_t CFrameSequence::Add(std::unique_ptr<CBufferedSample> sample, int64_t key, int64_t start,
                            int64_t duration) {
  try {
    pending_.push_back({key, start, duration, std::move(sample)});
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  return kMuxOk;
}

void CFrameSequence::DropPicturesNotShownWhole() {
  // A group's keys count its pictures in display order from 0: a run in
  // coding order shows whole when its keys are 0 to its length - 1.
  std::vector<bool> seen(pending_.size(), false);
  size_t run = 0;
  size_t whole = 0;
  int64_t highest = -1;
  for (const Entry& entry : pending_) {
    const auto key = static_cast<size_t>(entry.key);
    if (entry.key < 0 || key >= seen.size() || seen[key]) break;
    seen[key] = true;
    highest = std::max(highest, entry.key);
    if (highest + 1 == static_cast<int64_t>(++run)) whole = run;
  }
  pending_.resize(whole);
}

void CFrameSequence::Finish() {
  if (whole_display_only_) DropPicturesNotShownWhole();
  // Display order; pictures with an equal key (a damaged stream) keep their
  // coding order, so each of them still gets a time.
  std::multimap<int64_t, Entry*> display;
  // Key -> coding position minus the key: how far a picture moves from
  // display to coding order.
  std::map<int64_t, int32_t> moves;
  bool p_seen = false;
  uint32_t i = 0;
  // B pictures shown before the group's intra picture are decoded from the
  // previous group's intra picture.
  const bool opens_with_intra = !pending_.empty() && pending_.front().sample->picture_type == kPictureI;
  const int64_t intra_key = opens_with_intra ? pending_.front().key : 0;
  for (Entry& entry : pending_) {
    CBufferedSample& sample = *entry.sample;
    if (sample.picture_type == kPictureB && opens_with_intra && entry.key < intra_key) {
      sample.key_frame_offset = KeyFrameOffset(i + previous_group_size_);
    } else {
      sample.key_frame_offset = KeyFrameOffset(i);
      p_seen = p_seen || sample.picture_type == kPictureP;
    }
    sample.flags = IndexFlags(sample.picture_type, previous_group_size_ == 0 && !p_seen);
    display.emplace(entry.key, &entry);
    moves[entry.key] = static_cast<int32_t>(i - static_cast<uint32_t>(entry.key));
    ++i;
  }
  auto coding = pending_.begin();
  int64_t j = 0;
  for (auto& [key, entry] : display) {
    if (IsKnownTime(entry->start)) running_time_ = entry->start;
    const int64_t end = TimeAdd(running_time_, entry->duration);
    entry->sample->SetTimes(running_time_, end, entry->duration);
    running_time_ = end;
    auto move = moves.find(j++);
    coding->sample->temporal_offset = move == moves.end() ? 0 : static_cast<uint32_t>(move->second);
    ++coding;
  }
  previous_group_size_ = static_cast<uint32_t>(pending_.size());
}

int32_t CFrameSequence::Flush() {
  while (!pending_.empty()) {
    std::unique_ptr<CBufferedSample> sample = std::move(pending_.front().sample);
    pending_.pop_front();
    const int32_t result = owner_.Push(std::move(sample));
    if (result < 0) return result;
  }
  return kMuxOk;
}

void CFrameSequence::Clear() {
  pending_.clear();
  running_time_ = 0;
  previous_group_size_ = 0;
  whole_display_only_ = false;
}

void CFrameSequence::RankKeys() {
  std::multimap<int64_t, Entry*> display;
  for (Entry& entry : pending_) display.emplace(entry.key, &entry);
  int64_t rank = 0;
  for (auto& [key, entry] : display) entry->key = rank++;
}

void CFrameSequence::AssignTimes(int64_t end) {
  std::multimap<int64_t, Entry*> display;
  for (Entry& entry : pending_) display.emplace(entry.key, &entry);
  int64_t previous_duration = 0;
  for (auto it = display.begin(); it != display.end(); ++it) {
    const int64_t start = it->second->start;
    auto next = std::next(it);
    int64_t stop = kTimeUnknown;
    if (next != display.end()) {
      stop = next->second->start;
    } else {
      stop = IsKnownTime(end) ? end : TimeAdd(start, previous_duration);
    }
    const int64_t duration = IsKnownTime(start) && IsKnownTime(stop) ? stop - start : 0;
    it->second->sample->SetTimes(start, stop, duration);
    previous_duration = duration;
  }
  running_time_ = end;
}

CFrameSequence& CFrameSequence::operator=(CFrameSequence&& other) noexcept {
  if (&other == this) return *this;
  Clear();
  pending_ = std::move(other.pending_);
  running_time_ = other.running_time_;
  previous_group_size_ = other.previous_group_size_;
  whole_display_only_ = other.whole_display_only_;
  other.Clear();
  return *this;
}

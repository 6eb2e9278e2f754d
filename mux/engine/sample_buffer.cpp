/*
 * Sorts incoming stream chunks into per-track queues of samples and decides when a track holds
 * enough for one edit unit. A chunk enters through the manager, goes to the track's parser, and
 * finished samples join the queue through Push; the manager then puts the track on its ready list,
 * from which tracks are picked in turn. Video tracks and AES3 sound are measured by sample count,
 * other tracks by duration against boundaries that the first video track supplies. The ready list
 * holds plain pointers to buffers the manager owns, so both must be kept in step.
 */
#include "mux/engine/sample_buffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "mux/engine/muxer_records.h"
#include "mux/parsers/stream_parser.h"

// ---- CBufferedSample ----

CBufferedSample::CBufferedSample(BlockPtr data, int32_t size, int64_t start, int64_t end)
    : start(start), end(end), duration(TimeSpan(start, end)) {
  // With null data or a size of zero or less the sample keeps its times but carries no bytes.
  if (data && size > 0) {
    data_ = std::move(data);
    size_ = size;
  }
}

// A sample made from a span holds no block, so GetData gives null and 0 for it although its size
// is set. The size is kept as a signed 32-bit number, hence the upper limit on the span.
CBufferedSample::CBufferedSample(const FileSpan& span, int64_t start, int64_t end)
    : start(start), end(end), duration(TimeSpan(start, end)) {
  if (span.size != 0 && span.size <= uint32_t{INT32_MAX}) {
    span_ = span;
    size_ = static_cast<int32_t>(span.size);
  }
}

std::unique_ptr<CBufferedSample> CBufferedSample::Create(const uint8_t* data, int32_t size, int64_t start,
                                                         int64_t end) {
  BlockPtr block;
  if (data != nullptr && size > 0) {
    block = CopyToBlock(data, static_cast<size_t>(size));
    // Null means only that memory ran out; empty input still yields a sample, one without data.
    if (!block) return nullptr;
  }
  return std::unique_ptr<CBufferedSample>(new (std::nothrow)
                                              CBufferedSample(std::move(block), size, start, end));
}

int32_t CBufferedSample::GetData(uint8_t** out) const {
  *out = data_.get();
  return data_ ? size_ : 0;
}

int32_t CBufferedSample::SetData(const uint8_t* data, int32_t size) {
  BlockPtr block;
  if (data != nullptr && size > 0) {
    // The copy is made before the old block is released, so a failed allocation leaves the sample
    // as it was. Null data or a size of zero or less empties the block.
    block = CopyToBlock(data, static_cast<size_t>(size));
    if (!block) return kMuxNoMemory;
  }
  data_ = std::move(block);
  size_ = data_ ? size : 0;
  return kMuxOk;
}

// ---- CBuffer ----

CBuffer::CBuffer(const BufferTrackDescriptor& track, CBuffersManager& manager)
    : manager_(manager), track_(track) {}

CBuffer::~CBuffer() = default;

std::unique_ptr<CBuffer> CBuffer::Create(const BufferTrackDescriptor& track, CBuffersManager& manager,
                                         uint32_t parser_option) {
  std::unique_ptr<CBuffer> buffer(new (std::nothrow) CBuffer(track, manager));
  if (!buffer) return nullptr;
  // The parser is tied to this buffer object, so it can be made only once the buffer exists. A
  // buffer is handed out only with a parser, which is why the other methods use parser_ unchecked.
  buffer->parser_ = MakeStreamParser(track, *buffer);
  if (!buffer->parser_) return nullptr;
  buffer->parser_->SetOption(parser_option);
  return buffer;
}

// When a block is given, data is ignored and the parser receives the block by reference, so the
// caller's block may be empty afterwards.
int32_t CBuffer::AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end, BlockPtr* block) {
  return block != nullptr ? parser_->AddBlock(*block, size, start, end)
                          : parser_->AddData(data, size, start, end);
}

int32_t CBuffer::AddSpan(const FileSpan& span, int64_t start, int64_t end) {
  return parser_->AddSpan(span, start, end);
}

int32_t CBuffer::Flush(bool whole_units_only) {
  const int32_t result = whole_units_only ? parser_->FlushWholeUnits() : parser_->Flush();
  // Set even when the parser reports a failure.
  flushed_ = true;
  return result;
}

size_t CBuffer::held_units() const {
  return parser_->HeldUnits();
}

bool CBuffer::EndsInsideUnit() const {
  return parser_->EndsInsideUnit();
}

// samples_pushed_ does not go down when samples are taken, so this stays true after the queue has
// been drained, until Reset.
bool CBuffer::HoldsWholeUnit() const {
  return samples_pushed_ != 0 || parser_->HoldsWholeUnit();
}

int32_t CBuffer::EndInput(uint64_t input_bytes) {
  return parser_->EndInput(input_bytes);
}

bool CBuffer::TakeNotice(StreamNotice* out) {
  return parser_->TakeNotice(out);
}

// Takes ownership of one finished sample. In sample-count mode it also adds up durations and
// offers the sum as a boundary at each full edit unit; with one sample per edit unit, every
// sample's duration is offered.
int32_t CBuffer::Push(std::unique_ptr<CBufferedSample> sample) {
  if (!sample) return kMuxNullArgument;
  // Read before the move below, after which the sample pointer is null.
  const int64_t duration = sample->duration;
  const int32_t size = sample->size();
  // Worked on as a copy and stored only once the sample is queued, so a failed push leaves the
  // display state unchanged.
  CDisplayEnds ends = display_ends_;
  // The low byte is read as a signed number: 0xFF counts as -1.
  sample->ends_display = ends.Add(static_cast<int8_t>(sample->temporal_offset & 0xFF));
  try {
    queue_.push_back(std::move(sample));
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  display_ends_ = ends;
  queued_duration_ = TimeAdd(queued_duration_, duration);
  ++samples_pushed_;
  bytes_pushed_ += size;
  if (mode_ == Mode::kBySampleCount) {
    pending_duration_ = TimeAdd(pending_duration_, duration);
    if (samples_pushed_ % samples_per_edit_unit_ == 0) {
      manager_.PushBoundary(pending_duration_, *this);
      pending_duration_ = 0;
    }
  }
  return kMuxOk;
}

// The caller chooses which counter the bytes go to, so that taken and dropped bytes stay apart;
// TrackBytes reports only the taken ones.
std::unique_ptr<CBufferedSample> CBuffer::PopFront(int64_t& counted_bytes) {
  if (queue_.empty()) return nullptr;
  std::unique_ptr<CBufferedSample> sample = std::move(queue_.front());
  queue_.pop_front();
  queued_duration_ = TimeAdd(queued_duration_, -sample->duration);
  counted_bytes += sample->size();
  return sample;
}

std::unique_ptr<CBufferedSample> CBuffer::TakeFront() {
  return PopFront(bytes_taken_);
}

std::unique_ptr<CBufferedSample> CBuffer::DropFront() {
  return PopFront(bytes_dropped_);
}

// In duration mode the excess carried over from the last edit unit counts too: with 50 carried,
// 350 queued and a boundary of 400 the track is ready. While no boundary is known it is not.
bool CBuffer::IsReady() const {
  if (queue_.empty()) return false;
  if (mode_ == Mode::kBySampleCount) return queue_.size() >= samples_per_edit_unit_;
  const int64_t boundary = manager_.NextBoundary(false);
  return IsKnownTime(boundary) && TimeAdd(carried_duration_, queued_duration_) >= boundary;
}

// Returns how many units from the front reach the first one that ends a display run, that unit
// included, or 0 when none of the first limit units does.
size_t CBuffer::UnitsToDisplayEnd(size_t limit) const {
  const size_t count = std::min(limit, queue_.size());
  for (size_t i = 0; i < count; ++i)
    if (queue_[i]->ends_display) return i + 1;
  return 0;
}

// Counts the units and bytes of the next edit unit without removing them. In duration mode it also
// moves carried_duration_ on, so call it once per edit unit, while that unit's boundary is still
// at the front. With a boundary of 400 and units of 150, the first call counts 3 and carries 50,
// the second counts 3 and carries 100, and the third counts 2 and carries 0.
void CBuffer::CountForEditUnit(uint32_t* count, int64_t* bytes) {
  uint32_t n = 0;
  int64_t sum = 0;
  if (mode_ == Mode::kBySampleCount) {
    for (auto it = queue_.begin(); it != queue_.end() && n < samples_per_edit_unit_; ++it, ++n) {
      sum += (*it)->size();
    }
  } else {
    // The last unit of an edit unit may reach past its boundary; the excess
    // counts towards the next edit unit.
    const int64_t boundary = manager_.NextBoundary(false);
    int64_t carried = carried_duration_;
    for (const auto& sample : queue_) {
      ++n;
      sum += sample->size();
      carried = TimeAdd(carried, sample->duration);
      if (IsKnownTime(boundary) && carried >= boundary) {
        carried -= boundary;
        break;
      }
    }
    carried_duration_ = carried;
  }
  *count = n;
  *bytes = sum;
}

// Mode, track description and parser object are kept, so the buffer can take a new stream without
// another SetUpTrack.
void CBuffer::Reset() {
  queue_.clear();
  queued_duration_ = carried_duration_ = pending_duration_ = 0;
  samples_pushed_ = 0;
  bytes_pushed_ = bytes_taken_ = bytes_dropped_ = 0;
  display_ends_ = {};
  flushed_ = false;
  parser_->Reset();
}

// ---- CBuffersManager ----

CBuffersManager::~CBuffersManager() = default;

CBuffer* CBuffersManager::SetUpTrack(const BufferTrackDescriptor& track, int64_t frame_duration) {
  // A track that already exists is returned as it is; the new description and frame duration are
  // ignored.
  if (CBuffer* existing = Find(track.track_id)) return existing;
  std::unique_ptr<CBuffer> buffer = CBuffer::Create(track, *this, parser_option_);
  if (!buffer) return nullptr;
  CBuffer* added = buffer.get();
  try {
    buffers_.emplace(track.track_id, std::move(buffer));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (track.handler == kHandlerVideo) video_frame_duration_ = frame_duration;
  if (track.handler == kHandlerSound) sound_frame_duration_ = frame_duration;
  SetMode(*added);
  return added;
}

void CBuffersManager::SetMode(CBuffer& buffer) {
  BufferTrackDescriptor& track = buffer.track_;
  if (track.handler == kHandlerVideo) {
    buffer.mode_ = CBuffer::Mode::kBySampleCount;
    buffer.samples_per_edit_unit_ = 1;
    time_scale_ = track.time_scale;
    // Sound is cut at the video frame rate from now on.
    for (auto& [id, other] : buffers_) {
      if (other->track_.handler != kHandlerVideo) other->track_.time_scale = time_scale_;
    }
    // The first video track set up stays the one whose boundaries count, even if more video tracks
    // follow.
    if (!has_video_) {
      has_video_ = true;
      first_video_track_ = track.track_id;
    }
  } else if (track.handler == kHandlerSound && track.codec == kCodecAES3) {
    // AES3 arrives in units of one video frame.
    buffer.mode_ = CBuffer::Mode::kBySampleCount;
    buffer.samples_per_edit_unit_ = 1;
    if (has_video_) track.time_scale = time_scale_;
  } else {
    buffer.mode_ = CBuffer::Mode::kByDuration;
  }
}

CBuffer* CBuffersManager::Find(uint32_t track_id, bool ready_only) const {
  if (ready_only) {
    auto it = ready_.find(track_id);
    return it == ready_.end() ? nullptr : it->second;
  }
  auto it = buffers_.find(track_id);
  return it == buffers_.end() ? nullptr : it->second.get();
}

int32_t CBuffersManager::AddData(uint32_t track_id, const uint8_t* data, uint32_t size, int64_t start,
                                 int64_t end, BlockPtr* block) {
  CBuffer* buffer = Find(track_id);
  if (buffer == nullptr) return kMuxNullArgument;
  return AfterChunk(*buffer, buffer->AddData(data, size, start, end, block));
}

int32_t CBuffersManager::AddSpan(uint32_t track_id, const FileSpan& span, int64_t start, int64_t end) {
  CBuffer* buffer = Find(track_id);
  if (buffer == nullptr) return kMuxNullArgument;
  return AfterChunk(*buffer, buffer->AddSpan(span, start, end));
}

// Returns the parser's sample count, so unlike AddData the result does not tell whether the track
// became ready.
int32_t CBuffersManager::AddSilence(uint32_t track_id) {
  CBuffer* buffer = Find(track_id);
  if (buffer == nullptr) return kMuxNullArgument;
  const int32_t samples = buffer->parser_->AddSilence();
  if (samples < 0) return samples;
  if (buffer->IsReady() && !MarkReady(*buffer)) return kMuxNoMemory;
  return samples;
}

// Turns a parser result into the manager's: failures pass through, 10 says the track can now give
// an edit unit, and kMuxOk says it needs more data.
int32_t CBuffersManager::AfterChunk(CBuffer& buffer, int32_t result) {
  if (result < 0) return result;
  if (!buffer.IsReady()) return kMuxOk;
  if (!MarkReady(buffer)) return kMuxNoMemory;
  return 10;
}

bool CBuffersManager::MarkReady(CBuffer& buffer) {
  const bool was_empty = ready_.empty();
  try {
    // A track already listed is left in place. The cursor is set only when the list was empty, so
    // that adding a track does not disturb the turn order.
    ready_.emplace(buffer.track_.track_id, &buffer);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (was_empty) cursor_ = ready_.begin();
  return true;
}

// Hands out ready tracks in rotation, wrapping at the end; with tracks 1, 2 and 3 listed the calls
// give 1, 2, 3, 1. The track stays listed until Prune or Reset removes it.
CBuffer* CBuffersManager::NextReady() {
  if (ready_.empty()) return nullptr;
  if (ready_.size() == 1) return ready_.begin()->second;
  if (cursor_ == ready_.end()) cursor_ = ready_.begin();
  CBuffer* buffer = cursor_->second;
  if (++cursor_ == ready_.end()) cursor_ = ready_.begin();
  return buffer;
}

CBuffer* CBuffersManager::FindReadyByHandler(uint32_t handler) {
  for (auto it = ready_.begin(); it != ready_.end(); ++it) {
    if (it->second->track_.handler != handler) continue;
    // The rotation goes on after the track found here, so NextReady does not return it again at
    // once when others are ready.
    cursor_ = std::next(it);
    if (cursor_ == ready_.end()) cursor_ = ready_.begin();
    return it->second;
  }
  return nullptr;
}

void CBuffersManager::Prune() {
  for (auto it = ready_.begin(); it != ready_.end();) {
    it = it->second->CanGiveEditUnit() ? std::next(it) : ready_.erase(it);
  }
  // Erasing may have removed the entry the cursor pointed to, so the rotation starts again at the
  // front.
  cursor_ = ready_.begin();
}

// A failing track does not stop the others from being flushed; the first failure is what the
// caller gets.
int32_t CBuffersManager::FlushAll(bool whole_units_only) {
  int32_t first_failure = kMuxOk;
  for (auto& [id, buffer] : buffers_) {
    const int32_t result = FlushTrack(id, whole_units_only);
    if (result < 0 && first_failure == kMuxOk) first_failure = result;
  }
  return first_failure;
}

int32_t CBuffersManager::FlushTrack(uint32_t track_id, bool whole_units_only) {
  CBuffer* buffer = Find(track_id);
  if (buffer == nullptr) return kMuxNullArgument;
  const int32_t result = buffer->Flush(whole_units_only);
  // Done whatever the queue holds, so that a remainder too short for IsReady can still be reached
  // through the ready list.
  MarkReady(*buffer);
  return result;
}

uint32_t CBuffersManager::TrackIdAt(size_t index) const {
  if (index >= buffers_.size()) return 0;
  return std::next(buffers_.begin(), static_cast<std::ptrdiff_t>(index))->first;
}

int64_t CBuffersManager::TrackBytes(uint32_t track_id) const {
  const CBuffer* buffer = Find(track_id);
  return buffer ? buffer->bytes_taken() : 0;
}

// AES3 sound and further video tracks also arrive here from Push and are turned away by this test.
void CBuffersManager::PushBoundary(int64_t duration, const CBuffer& from) {
  // Only the first video track dictates where edit units end.
  if (!has_video_ || from.track_.track_id != first_video_track_) return;
  try {
    boundaries_.push_back(duration);
  } catch (const std::bad_alloc&) {
    // A lost boundary only makes a by-duration sound track wait for the next one.
  }
}

// With pop false the boundary is only looked at, so several duration-mode tracks can be measured
// against the same one. Without video the boundary is a fixed length worked out from the sound
// frame duration, and pop has no effect.
int64_t CBuffersManager::NextBoundary(bool pop) {
  if (!has_video_) {
    if (sound_frame_duration_ < 0) return kTimeUnknown;
    return TimeAdd(0, int64_t{samples_per_edit_unit_} * sound_frame_duration_);
  }
  if (boundaries_.empty()) return kTimeUnknown;
  const int64_t boundary = boundaries_.front();
  if (pop) boundaries_.pop_front();
  return boundary;
}

// Tracks and their modes survive, as does the choice of first video track. The cursor must be set
// anew because clearing the ready list invalidates it.
void CBuffersManager::Reset() {
  for (auto& [id, buffer] : buffers_) buffer->Reset();
  ready_.clear();
  cursor_ = ready_.end();
  boundaries_.clear();
}

// The engine's sample intake, edit units and end of stream.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "mux/engine/muxer.h"
#include "mux/engine/muxer_engine.h"
#include "mxf/file/edit_unit.h"
#include "mxf/file/mxf_file.h"
#include "mxf/klv/ul_dictionary.h"
#include "parsing/core/tav_aes3.h"

namespace {

constexpr uint32_t kEngineRequestFlag = 20;

}  // namespace

int32_t CMuxerEngine::AddSample(uint32_t* stream, const mxf_sample_record* sample) {
  if (stream == nullptr) return kMuxNullArgument;
  CScopedLock lock(&mutex_);
  // The files are closed: nothing more can go into them.
  if (ended_ || !buffers_) return kMuxWrongState;
  try {
    if (sample == nullptr) return EditUnitComplete() ? WriteEditUnits() : kMuxOk;
    return TakeSample(stream, *sample);
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
}

int32_t CMuxerEngine::StartStreamWhereLeft(uint32_t* stream) {
  if (stream == nullptr) return kMuxNullArgument;
  CScopedLock lock(&mutex_);
  if (ended_ || !buffers_ || detection_bytes_.count(*stream) == 0) return kMuxOk;
  try {
    return StartStream(stream, kStreamSearchBytes);
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
}

int32_t CMuxerEngine::TakeSample(uint32_t* stream, const mxf_sample_record& sample) {
  if (sample.span != nullptr ? sample.span->size != sample.size : sample.size > 0 && sample.data == nullptr)
    return kMuxNullArgument;
  // A span goes to the track it came from: its stream was recognised from bytes.
  if (sample.span != nullptr && buffers_->Find(*stream) == nullptr) return kMuxWrongState;
  buffered_bytes_ += sample.size;
  if (buffered_bytes_ > kBacklogLimit) owner_.set_state(kMuxerBacklog);
  if (buffers_->Find(*stream) == nullptr) return GatherForDetection(stream, sample.data, sample.size);
  int64_t start = kTimeUnknown;
  int64_t end = kTimeUnknown;
  if (sample.timestamp_flag != 0 && sample.time != nullptr) {
    start = sample.time->start;
    end = sample.time->end;
  }
  if (sample.span != nullptr) return FeedSpan(*stream, *sample.span, start, end);
  return FeedTrack(*stream, sample.data, sample.size, start, end, sample.block);
}

int32_t CMuxerEngine::GatherForDetection(uint32_t* stream, const uint8_t* data, uint32_t size) {
  std::vector<uint8_t>& gathered = detection_bytes_[*stream];
  // Room for the window and the chunk that fills it, at once: growing the
  // vector chunk by chunk would touch fresh pages at every step.
  if (gathered.empty()) gathered.reserve(kDetectionBytes + size);
  const size_t tried = gathered.size() / kDetectionBytes * kDetectionBytes;
  if (size > 0) gathered.insert(gathered.end(), data, data + size);
  // Detection always sees the same windows, however the stream was chunked.
  // The gathered bytes are kept only while nothing was recognised short of
  // the bound, so the loop never looks at them once they are handed on.
  for (size_t window = tried + kDetectionBytes; window <= gathered.size(); window += kDetectionBytes) {
    const int32_t code = StartStream(stream, window);
    if (code != kMuxStreamNotRecognised || window >= kStreamSearchBytes) return code;
  }
  return kMuxOk;
}

int32_t CMuxerEngine::StartStream(uint32_t* stream, size_t looked_at) {
  const auto it = detection_bytes_.find(*stream);
  if (it == detection_bytes_.end() || it->second.empty()) return kMuxStreamNotRecognised;
  const auto probe_size = static_cast<uint32_t>(std::min<size_t>(it->second.size(), looked_at));
  const int32_t code = DetectStreamType(stream, it->second.data(), probe_size);
  if (code == kMuxStreamNotRecognised && probe_size < kStreamSearchBytes) return code;
  const std::vector<uint8_t> gathered = std::move(it->second);
  detection_bytes_.erase(it);
  if (code < 0) return code;
  // The first chunk starts the track's time line: one frame, or one
  // millisecond's worth of samples.
  const float rate = static_cast<float>(tracks_.at(*stream).rate);
  const auto end = static_cast<int64_t>(1e7f / rate);
  return FeedTrack(*stream, gathered.data(), static_cast<uint32_t>(gathered.size()), 0, end);
}

int32_t CMuxerEngine::BeginFiles() {
  if (headers_written_ || detected_streams_ != stream_count_) return kMuxOk;
  for (const auto& [id, track] : tracks_)
    if (track.handler == kHandlerVideo && !buffers_->Find(id)->HoldsWholeUnit()) return kMuxOk;
  return WriteHeaders();
}

int32_t CMuxerEngine::RefuseWithoutWholePicture(const EngineTrack& track) {
  std::snprintf(refused_stream_, sizeof(refused_stream_), "%s but no whole %s in its %" PRIu64 " bytes",
                track.codec == kCodecDV ? "the start of a DV frame" : "MPEG-2 video headers",
                track.codec == kCodecDV ? "frame" : "picture", track.input_bytes);
  return kMuxStreamNotRecognised;
}

int32_t CMuxerEngine::FeedTrack(uint32_t track_id, const uint8_t* data, uint32_t size, int64_t start,
                                int64_t end, BlockPtr* block) {
  tracks_.at(track_id).input_bytes += size;
  return WriteCompletedUnits(buffers_->AddData(track_id, data, size, start, end, block));
}

int32_t CMuxerEngine::FeedSpan(uint32_t track_id, const FileSpan& span, int64_t start, int64_t end) {
  tracks_.at(track_id).input_bytes += span.size;
  return WriteCompletedUnits(buffers_->AddSpan(track_id, span, start, end));
}

int32_t CMuxerEngine::WriteCompletedUnits(int32_t code) {
  if (code < 0) return code;
  const int32_t begun = BeginFiles();
  if (begun < 0) return begun;
  if (code != kMuxTrackReady) return code;
  const int32_t padded = PadSoundToPicture();
  if (padded < 0) return padded;
  if (!EditUnitComplete()) {
    const int32_t released = ReleaseUnitsPastEndedTrack();
    return released < 0 ? released : kMuxTrackReady;
  }
  // Every edit unit the chunk completed, so no track's queue outgrows a chunk.
  while (EditUnitComplete()) {
    const int32_t written = WriteEditUnits();
    if (written < 0) return written;
  }
  return ReleaseUnitsPastEndedTrack();
}

bool CMuxerEngine::TrackExhausted(uint32_t track_id) const {
  const CBuffer* buffer = buffers_->Find(track_id);
  return tracks_.at(track_id).ended && buffer != nullptr && buffer->flushed() && buffer->queued() == 0;
}

int32_t CMuxerEngine::ReleaseUnitsPastEndedTrack() {
  if (!HeadersWritten()) return kMuxOk;
  bool any_exhausted = false;
  for (const auto& [id, track] : tracks_) {
    // Sound that ended is completed with silence instead.
    if (track.handler == kHandlerVideo) any_exhausted = any_exhausted || TrackExhausted(id);
  }
  if (!any_exhausted) return kMuxOk;
  if (IsP2()) {
    const int32_t code = DrainClipTracks();
    if (code < 0) return code;
  } else {
    for (const auto& [id, track] : tracks_) DropUnitsNotWritten(id);
  }
  buffers_->Prune();
  return kMuxOk;
}

void CMuxerEngine::DropUnitsNotWritten(uint32_t track_id) {
  CBuffer* buffer = buffers_->Find(track_id);
  while (const std::unique_ptr<CBufferedSample> sample = buffer->DropFront()) {
    if (track_id < kStatisticOutputs) ++owner_.statistic().units_not_written[track_id];
  }
}

int32_t CMuxerEngine::FlushEndedTrack(uint32_t track_id) {
  const EngineTrack& track = tracks_.at(track_id);
  CBuffer* buffer = buffers_->Find(track_id);
  // Sound keeps its last unit open for the silence that completes it; a
  // unit cut short is left for the end, which refuses it.
  if (buffer == nullptr || track.handler == kHandlerSound || buffer->EndsInsideUnit()) return kMuxOk;
  const int32_t code = buffers_->FlushTrack(track_id);
  buffers_->Prune();
  return code;
}

const CBuffer* CMuxerEngine::PictureBuffer() const {
  for (const auto& [id, track] : tracks_)
    if (track.handler == kHandlerVideo) return buffers_->Find(id);
  return nullptr;
}

int32_t CMuxerEngine::PadSoundToPicture() {
  const CBuffer* picture = PictureBuffer();
  if (picture == nullptr) return kMuxOk;
  for (const auto& [id, track] : tracks_) {
    if (track.handler != kHandlerSound || !track.ended) continue;
    const CBuffer* sound = buffers_->Find(id);
    while (sound->queued() < picture->queued()) {
      const size_t before = sound->queued();
      const int32_t samples = buffers_->AddSilence(id);
      if (samples < 0) return samples;
      if (sound->queued() == before) return kMuxWrongState;
    }
  }
  return kMuxOk;
}

uint64_t CMuxerEngine::SoundBytesRead(const EngineTrack& track) {
  return track.input_bytes > SPL_TAV_AES3::kHeaderSize ? track.input_bytes - SPL_TAV_AES3::kHeaderSize : 0;
}

void CMuxerEngine::RecordSilenceWritten() {
  uint64_t pictures = UINT64_MAX;
  for (const auto& [id, track] : tracks_)
    if (track.handler == kHandlerVideo) pictures = track.units_written;
  for (const auto& [id, track] : tracks_) {
    if (track.handler != kHandlerSound || !track.ended || id >= kStatisticOutputs ||
        track.bytes_per_sample == 0)
      continue;
    const uint64_t sound_read = SoundBytesRead(track);
    // A sound unit a frame: sound that runs past the pictures did not end
    // before them, whatever completes its last frame.
    const bool whole = track.sound_bytes_written >= sound_read && track.units_written <= pictures;
    const uint64_t silence = whole ? track.sound_bytes_written - sound_read : 0;
    owner_.statistic().silence_samples[id] = static_cast<uint32_t>(silence / track.bytes_per_sample);
    owner_.statistic().sound_written_whole[id] = whole ? 1 : 0;
  }
  RecordSamplesNotWritten();
}

void CMuxerEngine::RecordSamplesNotWritten() {
  for (const auto& [id, track] : tracks_) {
    if (track.handler != kHandlerSound || id >= kStatisticOutputs || track.bytes_per_sample == 0 ||
        owner_.statistic().units_not_written[id] == 0)
      continue;
    // Read, not dropped: silence that completed a dropped unit was never sound.
    const uint64_t sound_read = SoundBytesRead(track);
    const uint64_t left_out =
        sound_read > track.sound_bytes_written ? sound_read - track.sound_bytes_written : 0;
    owner_.statistic().samples_not_written[id] = static_cast<uint32_t>(left_out / track.bytes_per_sample);
  }
}

bool CMuxerEngine::EditUnitComplete() const {
  const size_t ready = buffers_->ReadyCount();
  const bool every_track_ready = stream_count_ == 1 ? ready == 1 : ready >= 2 && ready == stream_count_;
  return every_track_ready && SoundReachesDisplayEnd();
}

bool CMuxerEngine::SoundReachesDisplayEnd() const {
  const CBuffer* picture = IsXdcamHd() ? PictureBuffer() : nullptr;
  if (picture == nullptr) return true;
  size_t sound = picture->queued();
  for (const auto& [id, track] : tracks_)
    if (track.handler == kHandlerSound) sound = std::min(sound, buffers_->Find(id)->queued());
  return picture->UnitsToDisplayEnd(sound) != 0;
}

int32_t CMuxerEngine::UnitsAhead(uint32_t stream) {
  CScopedLock lock(&mutex_);
  const CBuffer* buffer = buffers_ ? buffers_->Find(stream) : nullptr;
  const auto units = [](const CBuffer* of) { return static_cast<int64_t>(of->queued() + of->held_units()); };
  const CBuffer* picture = buffers_ ? PictureBuffer() : nullptr;
  // A stream not yet known holds no unit to go with the pictures.
  if (buffer == nullptr)
    return picture != nullptr && tracks_.count(stream) == 0
               ? static_cast<int32_t>(-std::min<int64_t>(units(picture) + 1, INT32_MAX))
               : 0;
  const bool sound = tracks_.at(stream).handler == kHandlerSound;
  int64_t others = INT64_MAX;  // the fewest units another stream holds to go with these
  for (const auto& [id, track] : tracks_) {
    const CBuffer* other = buffers_->Find(id);
    if (other == nullptr || other == buffer || (sound && other != picture)) continue;
    others = std::min(others, units(other) + (sound ? 1 : 0));
  }
  // A stream not yet known holds none.
  if (detected_streams_ < stream_count_) others = std::min<int64_t>(others, 0);
  if (others == INT64_MAX) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(units(buffer) - others, INT32_MIN, INT32_MAX));
}

uint32_t CMuxerEngine::FrameSize(uint32_t stream) {
  CScopedLock lock(&mutex_);
  const auto it = tracks_.find(stream);
  return it != tracks_.end() && it->second.codec == kCodecDV ? it->second.frame_size : 0;
}

bool CMuxerEngine::TakeNotice(uint32_t stream, StreamNotice* out) {
  CScopedLock lock(&mutex_);
  CBuffer* buffer = buffers_ ? buffers_->Find(stream) : nullptr;
  return buffer != nullptr && buffer->TakeNotice(out);
}

int32_t CMuxerEngine::WriteEditUnits() {
  const size_t ready = buffers_->ReadyCount();
  if (ready == 0) return kMuxOk;
  std::unique_ptr<CEditUnit> edit_unit;
  if (IsXdcamHd()) edit_unit = std::make_unique<CEditUnit>(nullptr);
  // The picture element leads, the other tracks follow in track order.
  CBuffer* buffer =
      buffers_->video_frame_duration() >= 0 ? buffers_->FindReadyByHandler(kHandlerVideo) : nullptr;
  if (buffer == nullptr) buffer = buffers_->NextReady();
  MXFIndexEntry entry{};
  CMXFFile* picture_file = nullptr;
  for (size_t handled = 0; handled < ready; ++handled, buffer = buffers_->NextReady()) {
    EngineTrack& track = tracks_.at(buffer->track().track_id);
    if (track.handler == kHandlerVideo) picture_file = FileOf(track.output_index);
    uint32_t count = 0;
    int64_t bytes = 0;
    buffer->CountForEditUnit(&count, &bytes);
    for (uint32_t i = 0; i < count; ++i) {
      std::unique_ptr<CBufferedSample> sample = buffer->TakeFront();
      if (!sample) break;
      const int32_t code = WriteSample(track, *sample, edit_unit.get(), entry);
      if (code < 0) return code;
      ++track.units_written;
      if (track.handler == kHandlerSound) track.sound_bytes_written += static_cast<uint64_t>(sample->size());
    }
  }
  buffers_->Prune();
  buffers_->NextBoundary(true);
  ++owner_.statistic().edit_units;
  if (!edit_unit) return kMuxOk;
  if (picture_file == nullptr) picture_file = files_.begin()->second.get();
  int32_t code = picture_file->AddIndexEntry(&entry);
  if (code >= 0)
    code = picture_file->WriteEditUnit(edit_unit.get(), start_timecode_ + edit_units_written_, drop_frame_);
  if (code < 0) return code;
  ++edit_units_written_;
  return kMuxOk;
}

int32_t CMuxerEngine::WriteSample(const EngineTrack& track, CBufferedSample& sample, CEditUnit* edit_unit,
                                  MXFIndexEntry& entry) {
  const int32_t size = sample.size();
  if (size <= 0) return kMuxOk;  // the parsers deliver no empty units
  // DV frames held as spans go only here: DV is carried in OP-Atom files alone.
  if (IsP2()) return QueueAppend(track, sample);
  if (edit_unit == nullptr) return kMuxOk;
  CMXFFile* file = FileOf(track.output_index);
  if (file == nullptr) return kMuxWrongState;
  const auto selector = static_cast<uint8_t>(stream_count_ - 1);
  BlockPtr block = sample.DetachData();
  if (track.handler != kHandlerVideo)
    return edit_unit->AddElement(mxf_ul_by_name("SoundData"), std::move(block), static_cast<uint32_t>(size),
                                 selector);
  // A body partition may start only at a key frame.
  if (sample.key_frame != 0) {
    const int32_t code = file->CheckBodyPartition();
    if (code < 0) return code;
  }
  edit_unit->SetCodingSettings(file->GetCodingSettings());
  edit_unit->key_frame = sample.key_frame != 0;
  const int32_t code = edit_unit->AddElement(mxf_ul_by_name("PictureData"), std::move(block),
                                             static_cast<uint32_t>(size), selector);
  if (code < 0) return code;
  entry.temporal_offset = static_cast<int8_t>(sample.temporal_offset & 0xFF);
  entry.key_frame_offset = static_cast<int8_t>(sample.key_frame_offset & 0xFF);
  entry.flags = sample.flags;
  entry.stream_offset = file->GetEssenceBytes();
  entry.slice_offset = edit_unit->GetElementsSize(0);
  return kMuxOk;
}

int32_t CMuxerEngine::QueueAppend(const EngineTrack& track, CBufferedSample& sample) {
  auto request = std::make_unique<mxf_output_request>();
  auto time = std::make_unique<mxf_time_pair>();
  // Only a known span counts towards the statistic's seconds.
  if (IsKnownTime(sample.start) && IsKnownTime(sample.end)) *time = {sample.start, sample.end};
  request->size = static_cast<uint32_t>(sample.size());
  const FileSpan* span = sample.span();
  request->data = sample.DetachData().release();
  request->offset_low = MXF_APPEND_OFFSET_LOW;
  request->offset_high = MXF_APPEND_OFFSET_HIGH;
  request->output_index = track.output_index;
  request->time = time.release();
  request->flags = kEngineRequestFlag;
  return owner_.append_output(request.release(), span);
}

int32_t CMuxerEngine::EndOfStream(uint32_t* stream, uint32_t end_flag) {
  if (stream == nullptr) return kMuxNullArgument;
  CScopedLock lock(&mutex_);
  if (ended_ || !buffers_) return kMuxWrongState;
  try {
    if (tracks_.find(*stream) == tracks_.end()) {
      // A stream that ended before it was recognised is looked at whole
      // now; one that never showed a known stream is refused, so the job
      // cannot wait for it for ever.
      const int32_t code = StartStream(stream, kStreamSearchBytes);
      if (code < 0) return code;
    }
    EngineTrack& track = tracks_.at(*stream);
    track.ended = true;
    CBuffer* buffer = buffers_->Find(*stream);
    if (buffer == nullptr) return kMuxWrongState;
    if (const int32_t code = buffer->EndInput(track.input_bytes); code < 0) return code;
    // A picture stream that ended without a whole picture has nothing to
    // carry: no file was begun for it.
    if (track.handler == kHandlerVideo && !buffer->HoldsWholeUnit()) return RefuseWithoutWholePicture(track);
    track.end_flag = end_flag != 0;
    bool all_ended = detected_streams_ == stream_count_;
    for (const auto& [id, other] : tracks_) all_ended = all_ended && other.ended;
    if (all_ended) return FinishAll();
    // The pictures queued so far need not wait for sound that has ended,
    // nor the other tracks for a track that has nothing more.
    if (!HeadersWritten()) return kMuxOk;
    int32_t code = FlushEndedTrack(*stream);
    if (code >= 0) code = WriteCompletedUnits(kMuxTrackReady);
    return code < 0 ? code : kMuxOk;
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
}

uint32_t CMuxerEngine::TruncatedTrack() const {
  for (const auto& [id, track] : tracks_) {
    if (const CBuffer* buffer = buffers_->Find(id); buffer != nullptr && buffer->EndsInsideUnit()) return id;
  }
  return 0;
}

int32_t CMuxerEngine::FinishAll() {
  // A frame cut short would be lost without a word.
  if (const uint32_t truncated = TruncatedTrack(); truncated != 0) {
    owner_.statistic().truncated_track = truncated;
    return kMuxTruncatedStream;
  }
  bool every_end_flag = true;
  for (const auto& [id, track] : tracks_) every_end_flag = every_end_flag && track.end_flag;
  int32_t code = BeginFiles();
  if (code >= 0) code = WriteRemainingUnits(every_end_flag, false);
  if (code >= 0) code = CloseFiles();
  if (code < 0) return code;
  ended_ = true;
  return Reset();
}

int32_t CMuxerEngine::CloseAfterFailure() {
  CScopedLock lock(&mutex_);
  if (ended_ || !buffers_) return kMuxOk;
  int32_t code = kMuxOk;
  try {
    // Streams known only at the stop begin the files.
    code = BeginFiles();
    // Files whose headers were never written were never started either.
    if (HeadersWritten()) {
      const int32_t written = WriteRemainingUnits(false, true);
      const int32_t closed = CloseFiles();
      if (code >= 0) code = written;
      if (code >= 0) code = closed;
    }
  } catch (const std::bad_alloc&) {
    code = kMuxNoMemory;
  }
  ended_ = true;
  Reset();
  return code;
}

int32_t CMuxerEngine::FlushTracks(bool after_failure) {
  int32_t first_failure = kMuxOk;
  const auto flush = [&](uint32_t handler) {
    for (const auto& [id, track] : tracks_) {
      if ((track.handler == kHandlerVideo) != (handler == kHandlerVideo)) continue;
      const int32_t result = buffers_->FlushTrack(id, after_failure);
      if (result < 0 && first_failure == kMuxOk) first_failure = result;
    }
  };
  flush(kHandlerVideo);
  const int32_t padded = PadSoundToPicture();
  if (padded < 0 && first_failure == kMuxOk) first_failure = padded;
  flush(kHandlerSound);
  return first_failure;
}

int32_t CMuxerEngine::WriteRemainingUnits(bool drain_tracks, bool after_failure) {
  const int32_t flushed = FlushTracks(after_failure);
  if (flushed < 0) return flushed;
  // A track that has nothing left ends the edit units.
  buffers_->Prune();
  while (EditUnitComplete()) {
    const int32_t code = WriteEditUnits();
    if (code < 0) return code;
  }
  if (!IsP2()) {
    for (const auto& [id, track] : tracks_) DropUnitsNotWritten(id);
    RecordSilenceWritten();
    return kMuxOk;
  }
  if (drain_tracks) {
    const int32_t code = DrainClipTracks();
    if (code < 0) return code;
  }
  for (const auto& [id, track] : tracks_) UpdateTrackDurations(track);
  // A job that did not run to its end chooses where its clip ends: at the
  // last edit unit every file holds.
  if (after_failure)
    for (const auto& [id, track] : tracks_) DropUnitsNotWritten(id);
  RecordSilenceWritten();
  return kMuxOk;
}

int32_t CMuxerEngine::CloseFiles() {
  int32_t first_failure = kMuxOk;
  for (const auto& [output, file] : files_) {
    const int32_t code = file->Close();
    if (code < 0 && first_failure == kMuxOk) first_failure = code;
  }
  return first_failure;
}

int32_t CMuxerEngine::DrainClipTracks() {
  uint64_t pictures = UINT64_MAX;
  for (const auto& [id, track] : tracks_) {
    if (track.handler != kHandlerVideo) continue;
    const int32_t code = DrainTrack(id, UINT64_MAX);
    if (code < 0) return code;
    pictures = track.units_written;
  }
  // A sound unit a picture: the files end together, at the pictures' end.
  for (const auto& [id, track] : tracks_) {
    if (track.handler == kHandlerVideo) continue;
    const int32_t code = DrainTrack(id, pictures);
    if (code < 0) return code;
    DropUnitsNotWritten(id);
  }
  return kMuxOk;
}

int32_t CMuxerEngine::DrainTrack(uint32_t track_id, uint64_t units) {
  CBuffer* buffer = buffers_->Find(track_id);
  EngineTrack& track = tracks_.at(track_id);
  while (track.units_written < units) {
    std::unique_ptr<CBufferedSample> sample = buffer->TakeFront();
    if (!sample) break;
    if (sample->size() <= 0) continue;
    const auto size = static_cast<uint64_t>(sample->size());
    const int32_t code = QueueAppend(track, *sample);
    if (code < 0) return code;
    ++track.units_written;
    if (track.handler == kHandlerSound) track.sound_bytes_written += size;
  }
  return kMuxOk;
}

void CMuxerEngine::UpdateTrackDurations(const EngineTrack& track) {
  const uint32_t unit = track.handler == kHandlerVideo ? track.frame_size : track.bytes_per_sample;
  if (unit == 0) return;
  const auto duration =
      static_cast<uint32_t>(static_cast<uint64_t>(buffers_->TrackBytes(track.track_id)) / unit);
  // An OP-Atom file holds its one essence track (numbered 0, or 1 behind the
  // timecode track of a picture): index 0 reaches it and the timecode.
  if (CMXFFile* file = FileOf(track.output_index)) file->SetTrackDuration(0, duration);
  const ClipClock clock = ClipClockOf(track);
  clip_clocks_[track.output_index] = clock;
  RecordClipDuration(clock, duration);
}

ClipClock CMuxerEngine::ClipClockOf(const EngineTrack& track) const {
  ClipClock clock;
  clock.track_id = track.track_id;
  clock.sound = track.handler == kHandlerSound;
  const auto picture = std::find_if(tracks_.begin(), tracks_.end(),
                                    [](const auto& entry) { return entry.second.handler == kHandlerVideo; });
  if (picture != tracks_.end()) {
    clock.samples_per_second = uint64_t{track.description.sample_rate} * picture->second.rate_denominator;
    clock.picture_rate = picture->second.rate_numerator;
  }
  return clock;
}

void CMuxerEngine::RecordClipDuration(const ClipClock& clock, uint64_t duration) {
  if (clock.track_id >= kStatisticOutputs) return;
  mxf_mux_statistic& statistic = owner_.statistic();
  uint64_t frames = clock.sound ? 0 : duration;
  uint64_t extra = clock.sound ? duration : 0;
  if (clock.sound && clock.picture_rate != 0) {
    // Samples of the first k frames, rounded as the sound's 5-frame cadence
    // at 29.97 and 59.94 frames per second places them.
    const uint64_t per_second = clock.samples_per_second;
    const uint64_t rate = clock.picture_rate;
    const auto samples_of = [&](uint64_t k) { return (2 * k * per_second + rate) / (2 * rate); };
    uint64_t k = per_second != 0 ? duration * rate / per_second : 0;
    while (samples_of(k + 1) <= duration) ++k;
    while (k > 0 && samples_of(k) > duration) --k;
    frames = k;
    extra = duration - samples_of(k);
  }
  statistic.clip_frames[clock.track_id] = static_cast<uint32_t>(frames);
  statistic.clip_extra_samples[clock.track_id] = static_cast<uint32_t>(extra);
}

int32_t CMuxerEngine::RewriteCutOutput(uint32_t output_index, uint64_t bytes_on_disk, MXFCutFile* out) {
  CScopedLock lock(&mutex_);
  CMXFFile* file = FileOf(output_index);
  if (file == nullptr || out == nullptr) return kMuxNullArgument;
  int32_t code = kMuxOk;
  try {
    code = file->RewriteCut(bytes_on_disk, out);
  } catch (const std::bad_alloc&) {
    code = kMuxNoMemory;
  }
  // A file whose header could not be rewritten claims no duration.
  if (const auto clock = clip_clocks_.find(output_index); clock != clip_clocks_.end())
    RecordClipDuration(clock->second, code < 0 ? 0 : out->whole_units);
  return code < 0 ? code : kMuxOk;
}

void CMuxerEngine::ReleaseOutputBytes(uint32_t size) {
  CScopedLock lock(&mutex_);
  buffered_bytes_ -= size;
  if (buffered_bytes_ < kBacklogLimit && owner_.get_state() == kMuxerBacklog)
    owner_.set_state(kMuxerAccepting);
}

/*
 * Puts a queue of output requests between a multiplexing engine and the host that writes its
 * output. init makes the engine through the factory, and input calls are forwarded to it. Requests
 * given to append_output wait in the queue, and the host takes them from the head, either copied
 * by get_output_sample or viewed as a pointer or file span and then released. Each release tells
 * the engine how many bytes have left, and the muxer counts as finished only when the engine has
 * ended and the queue is empty.
 */
#include "mux/engine/muxer.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "mux/engine/muxer_engine.h"
#include "mux/engine/settings_file.h"
#include "mxf/file/block_pool.h"

namespace {

// Atomic, so one thread may replace the factory while another creates a muxer.
std::atomic<MuxerEngineFactory> g_engine_factory{&mxf_make_muxer_engine};

}  // namespace

// Frees a request with all it holds: data must be a block that ReleaseBlock accepts, while time
// and the request itself must come from new.
void CMuxer::RequestDeleter::operator()(mxf_output_request* request) const {
  ReleaseBlock(request->data);
  delete request->time;
  delete request;
}

CMuxer::CMuxer(MuxerEngineFactory engine_factory) : engine_factory_(engine_factory) {}

CMuxer::~CMuxer() = default;

int32_t CMuxer::init() {
  statistic_ = {};
  engine_.reset();
  try {
    // A missing factory, one that returns null and one that runs out of memory all end in
    // kMuxNoMemory.
    engine_ = engine_factory_ != nullptr ? engine_factory_(*this) : nullptr;
  } catch (const std::bad_alloc&) {
    engine_.reset();
  }
  if (!engine_) return kMuxNoMemory;
  int32_t code = engine_->Init();
  if (code < 0) {
    // An engine that failed to initialise is dropped, so later calls see no engine instead of a
    // half-prepared one.
    engine_.reset();
    return code;
  }
  state_ = kMuxerInitialised;
  return kMuxOk;
}

int32_t CMuxer::reset() {
  statistic_ = {};
  return engine_ ? engine_->Reset() : kMuxWrongState;
}

// The queue is kept, so requests already in it can still be fetched and released without an
// engine.
int32_t CMuxer::release_engine() {
  engine_.reset();
  return kMuxOk;
}

// The untyped pointers are cast without a check: values must point to a mxf_muxer_settings and
// names to a mux_settings_names.
int32_t CMuxer::load_settings_file(const char* path, void* values, void* names) {
  if (values == nullptr || names == nullptr) return kMuxNullArgument;
  JobSettingKeys table =
      job_setting_keys(*static_cast<mxf_muxer_settings*>(values), *static_cast<mux_settings_names*>(names));
  return read_settings_file(path, table.keys);
}

int32_t CMuxer::set_settings(const mxf_muxer_settings* settings) {
  if (settings == nullptr) return kMuxNullArgument;
  settings_ = {};
  std::memcpy(&settings_, settings, sizeof(settings_));
  return kMuxOk;
}

int32_t CMuxer::get_settings(mxf_muxer_settings* out) {
  if (out == nullptr) return kMuxNullArgument;
  std::memcpy(out, &settings_, sizeof(settings_));
  return kMuxOk;
}

int32_t CMuxer::set_stream_count(uint32_t count) {
  if (!engine_) return kMuxWrongState;
  engine_->SetStreamCount(count);
  return kMuxOk;
}

int32_t CMuxer::add_stream(uint32_t stream_id, uint32_t output_index) {
  return engine_ ? engine_->AddStream(stream_id, output_index) : kMuxWrongState;
}

int32_t CMuxer::add_sample(uint32_t* stream, const mxf_sample_record* sample) {
  if (stream == nullptr) return kMuxNullArgument;
  if (!engine_) return kMuxWrongState;
  // Set before the engine sees the sample, so the state changes even when the sample is refused.
  state_ = kMuxerAccepting;
  int32_t code = engine_->AddSample(stream, sample);
  // Positive engine codes are reported as plain success.
  return code < 0 ? code : kMuxOk;
}

int32_t CMuxer::has_output_sample() {
  return queue_.empty() ? kMuxNoSample : kMuxSampleAvailable;
}

// Only looks at the head and leaves info->data alone, so a host can learn the size, provide a
// buffer and then call get_output_sample.
int32_t CMuxer::get_output_sample_info(mxf_output_request* info) {
  if (info == nullptr) return kMuxNullArgument;
  if (queue_.empty()) return kMuxNoSample;
  const mxf_output_request& head = *queue_.front().request;
  info->size = head.size;
  info->offset_low = head.offset_low;
  info->offset_high = head.offset_high;
  info->output_index = head.output_index;
  return kMuxOk;
}

int32_t CMuxer::get_output_sample(mxf_output_request* dest) {
  if (dest == nullptr) return kMuxNullArgument;
  if (queue_.empty()) return kMuxNoSample;
  const QueuedRequest& head = queue_.front();
  const uint32_t size = head.request->size;
  if (size != 0 && dest->data == nullptr) return kMuxNullArgument;
  // The bytes lie either in a file span or in memory. pread takes its own offset and so leaves the
  // descriptor's position unchanged; a short read counts as a failure.
  if (head.span.size != 0) {
    if (pread(head.span.fd, dest->data, size, static_cast<off_t>(head.span.offset)) !=
        static_cast<ssize_t>(size))
      return kMuxFileError;
  } else if (size != 0) {
    if (head.request->data == nullptr) return kMuxNullArgument;
    std::memcpy(dest->data, head.request->data, size);
  }
  // The head leaves the queue only after a complete copy, so after any error above the same
  // request is still there.
  return release_output_sample();
}

// The block still belongs to the queue, so the pointer is valid only until the request is
// released. A request whose bytes are only in a file span gives kMuxNoSample here;
// get_output_sample_span serves it.
int32_t CMuxer::get_output_sample_pointer(uint8_t** out) {
  if (out == nullptr) return kMuxNullArgument;
  *out = nullptr;
  if (queue_.empty() || queue_.front().request->data == nullptr) return kMuxNoSample;
  *out = queue_.front().request->data;
  return kMuxOk;
}

int32_t CMuxer::get_output_sample_span(FileSpan* out) {
  if (out == nullptr) return kMuxNullArgument;
  if (queue_.empty() || queue_.front().span.size == 0) return kMuxNoSample;
  *out = queue_.front().span;
  return kMuxOk;
}

int32_t CMuxer::release_output_sample() {
  if (queue_.empty()) return kMuxNoSample;
  // The size is read first because removing the head destroys the request.
  uint32_t size = queue_.front().request->size;
  queue_.pop_front();
  if (engine_) {
    engine_->ReleaseOutputBytes(size);
    if (queue_.empty() && engine_->IsEnded()) state_ = kMuxerFinished;
  }
  return kMuxOk;
}

int32_t CMuxer::end_of_stream(uint32_t* stream) {
  return engine_ ? engine_->EndOfStream(stream, 1) : kMuxWrongState;
}

int32_t CMuxer::close_after_failure() {
  if (!engine_) return kMuxOk;
  const int32_t code = engine_->CloseAfterFailure();
  // With an empty queue no further release would come to set the finished state, so it is checked
  // here as well.
  if (queue_.empty() && engine_->IsEnded()) state_ = kMuxerFinished;
  return code;
}

int32_t CMuxer::get_statistic(mxf_mux_statistic* out) {
  if (out == nullptr) return kMuxNullArgument;
  std::memcpy(out, &statistic_, sizeof(statistic_));
  return kMuxOk;
}

int32_t CMuxer::rewrite_cut_output(uint32_t output_index, uint64_t bytes_on_disk, MXFCutFile* out) {
  return engine_ ? engine_->RewriteCutOutput(output_index, bytes_on_disk, out) : kMuxWrongState;
}

int32_t CMuxer::create_file(const char* path) {
  if (path == nullptr) return kMuxNullArgument;
  // Opening for writing empties a file that already exists.
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return kMuxFileError;
  return std::fclose(file) == 0 ? kMuxOk : kMuxFileError;
}

int32_t CMuxer::start_stream_where_left(uint32_t* stream) {
  return engine_ ? engine_->StartStreamWhereLeft(stream) : kMuxOk;
}

int32_t CMuxer::get_units_ahead(uint32_t stream) {
  return engine_ ? engine_->UnitsAhead(stream) : 0;
}

uint32_t CMuxer::get_frame_size(uint32_t stream) {
  return engine_ ? engine_->FrameSize(stream) : 0;
}

bool CMuxer::take_stream_notice(uint32_t stream, StreamNotice* out) {
  return engine_ && out != nullptr && engine_->TakeNotice(stream, out);
}

const char* CMuxer::get_refused_stream() {
  return engine_ ? engine_->RefusedStream() : "";
}

int32_t CMuxer::append_output(mxf_output_request* request, const FileSpan* span) {
  if (request == nullptr) return kMuxNullArgument;
  // Ownership is taken before anything can fail, so the request is freed even when the queue
  // cannot grow and the caller must not free it. The raw pointer stays usable below because the
  // queue then holds the request.
  OwnedRequest owned(request);
  try {
    queue_.push_back({std::move(owned), span != nullptr ? *span : FileSpan{}});
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  // A negative offset_high marks bytes to append; requests with an explicit position are left out
  // of these sums. The index check keeps the writes inside the arrays.
  if (request->offset_high < 0 && request->output_index < kStatisticOutputs) {
    statistic_.appended_bytes[request->output_index] += request->size;
    statistic_.appended_bytes2[request->output_index] += request->size;
  }
  if (request->flags != 0 && request->time != nullptr) {
    // Start and end are each taken as 32-bit floats first.
    float start = static_cast<float>(request->time->start);
    float end = static_cast<float>(request->time->end);
    // Times are in 100 ns units, so a request from 0 to 400000 adds 0.04 seconds.
    statistic_.seconds += static_cast<float>((end - start) * 1e-7);
  }
  return kMuxOk;
}

IMuxer* mxf_muxer_create() {
  return mxf_muxer_create(g_engine_factory.load());
}

IMuxer* mxf_muxer_create(MuxerEngineFactory engine_factory) {
  try {
    // No engine exists yet; init makes it.
    return new CMuxer(engine_factory);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void mxf_muxer_destroy(IMuxer** muxer) {
  if (muxer == nullptr || *muxer == nullptr) return;
  delete *muxer;
  *muxer = nullptr;
}

MuxerEngineFactory mxf_set_engine_factory(MuxerEngineFactory engine_factory) {
  // Returns the previous factory so that the caller can put it back.
  return g_engine_factory.exchange(engine_factory);
}

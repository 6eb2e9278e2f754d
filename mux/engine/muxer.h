// The multiplexer object behind each C handle: its settings, state word,
// statistic and queue of output samples, and the engine it drives.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "mux/engine/muxer_engine_interface.h"
#include "mux/engine/muxer_records.h"
#include "parsing/core/mutex.h"
#include "selvit/selvit.h"

class IMuxer {
 public:
  IMuxer() = default;
  virtual ~IMuxer() = default;
  IMuxer(const IMuxer&) = delete;
  IMuxer& operator=(const IMuxer&) = delete;

  // The lock with which the C API serialises pushed input; the object's own
  // operations never take it.
  CMutex& mutex() { return mutex_; }

  virtual int32_t init() = 0;
  virtual int32_t reset() = 0;
  virtual int32_t release_engine() = 0;
  // Reads a settings text file into the values (mxf_muxer_settings) and
  // names (mux_settings_names) records: 0, -28, or -30 for a null record.
  virtual int32_t load_settings_file(const char* path, void* values, void* names) = 0;
  virtual int32_t set_settings(const mxf_muxer_settings* settings) = 0;
  virtual int32_t get_settings(mxf_muxer_settings* out) = 0;
  virtual int32_t get_state() = 0;
  virtual int32_t set_stream_count(uint32_t count) = 0;
  virtual int32_t add_stream(uint32_t stream_id, uint32_t output_index) = 0;
  virtual int32_t add_sample(uint32_t* stream, const mxf_sample_record* sample) = 0;
  virtual int32_t has_output_sample() = 0;
  virtual int32_t get_output_sample_info(mxf_output_request* info) = 0;
  virtual int32_t get_output_sample(mxf_output_request* dest) = 0;
  virtual int32_t get_output_sample_pointer(uint8_t** out) = 0;
  // Where the head sample's bytes lie when they were left in an input file
  // (it then has no pointer): 0, or kMuxNoSample when it has bytes of its own.
  virtual int32_t get_output_sample_span(FileSpan* out) = 0;
  virtual int32_t release_output_sample() = 0;
  // A stream recognised only at its end is given its track id here, as
  // add_sample gives it.
  virtual int32_t end_of_stream(uint32_t* stream) = 0;
  // A failed job's files are closed on the whole units accepted so far, so
  // they stay readable; the closing pieces then wait as output samples.
  virtual int32_t close_after_failure() = 0;
  virtual int32_t get_statistic(mxf_mux_statistic* out) = 0;
  virtual int32_t create_file(const char* path) = 0;
  // Access units the stream holds beyond what goes with the other streams'
  // units, negative when it holds fewer (sound leads the picture by one
  // unit); a caller that reads several inputs paces them by it. 0 without an
  // engine.
  // At a stop: the stream is known from what came if it was not yet (see
  // IMuxerEngine::StartStreamWhereLeft).
  virtual int32_t start_stream_where_left(uint32_t* stream) = 0;
  virtual int32_t get_units_ahead(uint32_t stream) = 0;
  // Bytes per frame of a recognised fixed-size video stream (DV); 0 for
  // any other. A caller that hands such frames whole, each in its own block,
  // spares the engine a copy.
  virtual uint32_t get_frame_size(uint32_t stream) = 0;
  // The oldest remark on the stream's input (a damaged frame carried as it
  // is, bytes skipped) not yet taken: true with *out filled, false when none.
  virtual bool take_stream_notice(uint32_t stream, StreamNotice* out) = 0;
  // What the last stream refused (one the profile cannot carry, or one not
  // recognised) holds, in words ("" when not known).
  virtual const char* get_refused_stream() = 0;
  // After the job: the output's file holds only its first bytes_on_disk
  // bytes, a write having failed. Queues the rewrite of its header for the
  // edit units wholly there as output samples; *out says what the file keeps.
  // 0, or a negative code with nothing queued.
  virtual int32_t rewrite_cut_output(uint32_t output_index, uint64_t bytes_on_disk, MXFCutFile* out) = 0;

 private:
  CMutex mutex_;
};

class CMuxer final : public IMuxer {
 public:
  explicit CMuxer(MuxerEngineFactory engine_factory);
  ~CMuxer() override;

  int32_t init() override;
  int32_t reset() override;
  int32_t release_engine() override;
  int32_t load_settings_file(const char* path, void* values, void* names) override;
  int32_t set_settings(const mxf_muxer_settings* settings) override;
  int32_t get_settings(mxf_muxer_settings* out) override;
  int32_t get_state() override { return state_; }
  int32_t set_stream_count(uint32_t count) override;
  int32_t add_stream(uint32_t stream_id, uint32_t output_index) override;
  int32_t add_sample(uint32_t* stream, const mxf_sample_record* sample) override;
  int32_t has_output_sample() override;
  int32_t get_output_sample_info(mxf_output_request* info) override;
  int32_t get_output_sample(mxf_output_request* dest) override;
  int32_t get_output_sample_pointer(uint8_t** out) override;
  int32_t get_output_sample_span(FileSpan* out) override;
  int32_t release_output_sample() override;
  int32_t end_of_stream(uint32_t* stream) override;
  int32_t close_after_failure() override;
  int32_t get_statistic(mxf_mux_statistic* out) override;
  int32_t create_file(const char* path) override;
  int32_t get_units_ahead(uint32_t stream) override;
  int32_t start_stream_where_left(uint32_t* stream) override;
  uint32_t get_frame_size(uint32_t stream) override;
  bool take_stream_notice(uint32_t stream, StreamNotice* out) override;
  const char* get_refused_stream() override;
  int32_t rewrite_cut_output(uint32_t output_index, uint64_t bytes_on_disk, MXFCutFile* out) override;

  // ---- Engine side ----
  // Takes ownership of the request (with its data and time pair) and queues
  // it; counts appended bytes and seconds. With a span, the request has no
  // data: its bytes lie there. 0, or -29 when it cannot be queued (the
  // request is then freed).
  int32_t append_output(mxf_output_request* request, const FileSpan* span = nullptr);
  void set_state(int32_t state) { state_ = state; }
  mxf_mux_statistic& statistic() { return statistic_; }

 private:
  struct RequestDeleter {
    void operator()(mxf_output_request* request) const;
  };
  using OwnedRequest = std::unique_ptr<mxf_output_request, RequestDeleter>;
  struct QueuedRequest {
    OwnedRequest request;
    FileSpan span;  // size 0 unless the bytes were left in an input file
  };

  MuxerEngineFactory engine_factory_;
  int32_t state_ = kMuxerConstructed;
  std::unique_ptr<IMuxerEngine> engine_;
  mxf_muxer_settings settings_{};
  mxf_mux_statistic statistic_{};
  std::list<QueuedRequest> queue_;
};

// A new multiplexer object over the process's engine factory, or null.
IMuxer* mxf_muxer_create();
// A new multiplexer object over the given engine factory, or null.
IMuxer* mxf_muxer_create(MuxerEngineFactory engine_factory);
// Destroys the object (engine, queued samples, mutex) and clears the pointer.
void mxf_muxer_destroy(IMuxer** muxer);

// The engine factory of mxf_muxer_create(); returns the previous one. The
// engine installs itself here; tests put a fake engine in its place.
MuxerEngineFactory mxf_set_engine_factory(MuxerEngineFactory engine_factory);

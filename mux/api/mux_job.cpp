// Running a job: mxfMux pulls every input through the multiplexer object and
// writes every output sample; pushed inputs (mxfMuxAddInputStream) drive the
// same steps from the host's control calls; mxfMuxDone finishes either kind
// of job and closes inputs and outputs.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "mux/api/mux_handle.h"
#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/fifo_bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "mux/bufstreams/wav_aes3_bufstream.h"
#include "mux/engine/muxer_engine.h"
#include "mux/parsers/dv_stream_parser.h"
#include "parsing/elementary/dv/dv_frame.h"
#include "selvit/selvit.h"

namespace {

constexpr uint32_t kReadChunk = 65536;
constexpr uint32_t kRateProbeBytes = 64;
// A channel FIFO holds at most one piece of the input and the stream
// header: the pieces are handed on as soon as they are split.
constexpr uint32_t kFifoCapacity = 0x20000;
constexpr uint32_t kFifoLargestRequest = 0x10001;
constexpr uint32_t kAES3HeaderSize = 8;
constexpr double kAES3SampleRate = 48000;
constexpr uint32_t kWavReaderBuffer = 0x40000;
// An input whose every stream holds this many units more than it needs for
// the next edit unit is not read until the other inputs catch up.
constexpr int32_t kReadAheadUnits = 2;

// ---- Streams of an input ----

int stream_count_of(const mxf_input_slot* slot) {
  return slot->is_split != 0 ? slot->channel_count : 1;
}

uint32_t* stream_word(mxf_input_slot* slot, int k) {
  return slot->is_split != 0 ? &slot->channel_stream_ids[k] : &slot->stream_id;
}

// The input whose stream ended inside a frame; the given one when the
// multiplexer does not say.
const mxf_input_slot* truncated_input(mxf_mux_handle* handle, const mxf_input_slot* given) {
  mxf_mux_statistic statistic{};
  if (handle->muxer->get_statistic(&statistic) != 0 || statistic.truncated_track == 0) return given;
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    for (int k = 0; k < stream_count_of(slot); ++k)
      if (*stream_word(slot, k) == statistic.truncated_track) return slot;
  }
  return given;
}

// ---- Messages ----

// A count and its noun, as the host reads it: "1 byte", "2 bytes".
std::string counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void fail(mxf_mux_handle* handle) {
  handle->error = 1;
}

// The host reported bytes of an input that its stream could not hand out.
void fail_unreadable(mxf_mux_handle* handle, const mxf_input_slot* slot, uint32_t bytes) {
  handle->err_printf("M439:Input %d: %s could not be read", input_number(handle, slot),
                     counted(bytes, "reported byte").c_str());
  fail(handle);
}

int mxf_mux_read_input(mxf_mux_handle* handle, mxf_input_slot* slot);
int32_t mxf_mux_flush_input(mxf_mux_handle* handle, mxf_input_slot* slot);
int32_t add_sample(mxf_mux_handle* handle, mxf_input_slot* slot, uint32_t* stream, uint8_t* data,
                   uint32_t size, const char* step_format);

// Streams too short yet to be looked at are known from what came; one that
// cannot be known keeps the files unbegun.
void start_streams_where_left(mxf_mux_handle* handle) {
  for (int i = 0; i < handle->input_count; ++i)
    for (int k = 0; k < stream_count_of(handle->inputs[i]); ++k)
      static_cast<void>(handle->muxer->start_stream_where_left(stream_word(handle->inputs[i], k)));
}

// The WAV files the job opened itself (a file, unlike a pipe, can be read
// on) are read until their sound reaches the pictures that came.
void read_sound_files_to_pictures(mxf_mux_handle* handle) {
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    if (slot->is_wav == 0 || slot->opened_by_library == 0) continue;
    const auto behind = [&] {
      for (int k = 0; k < stream_count_of(slot); ++k)
        if (handle->muxer->get_units_ahead(*stream_word(slot, k)) < 0) return true;
      return false;
    };
    while (slot->ended == 0 && behind())
      if (mxf_mux_read_input(handle, slot) != 0) return;
  }
}

// The bytes a pulled input other than a regular file has already read in
// (a pipe's, into its buffer: gone from the pipe) go in without waiting for
// more; a file's stay where the stop left them, as its other bytes do.
void take_bytes_read_in(mxf_mux_handle* handle) {
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    bufstream* bs = slot->stream;
    if (slot->pushed != 0 || slot->is_wav != 0 || slot->ended != 0 || bs == nullptr ||
        bs->available == nullptr || file_bufstream_reads_regular_file(bs))
      continue;
    for (uint32_t n; (n = std::min(bs->available(bs), kReadChunk)) != 0;) {
      uint8_t* data = bs->request(bs, n);
      if (data == nullptr ||
          add_sample(handle, slot, &slot->stream_id, data, n, "M418:add_sample failed, code %d") < 0)
        return;
      bs->confirm(bs, n);
      slot->bytes_added += n;
    }
  }
}

// At a stop, what came goes in before the files are closed: the bytes each
// pushed input reported or each pulled input read in, streams too short
// yet to be looked at, and sound up to the pictures, so that a stop keeps
// as many pictures with sound as without.
void take_what_came(mxf_mux_handle* handle) {
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    if (slot->pushed != 0 && handle->push_started != 0 && mxf_mux_flush_input(handle, slot) < 0) return;
  }
  take_bytes_read_in(handle);
  start_streams_where_left(handle);
  read_sound_files_to_pictures(handle);
  start_streams_where_left(handle);
}

// Asks the host whether the job goes on. A stop fails the job, closes the
// files on what came and is said once, with what the files keep; a job
// that has already failed has said why.
void ask_host_to_go_on(mxf_mux_handle* handle) {
  if (handle->yield() == 0) return;
  const bool said = handle->error != 0;
  handle->stopped = 1;
  fail(handle);
  if (said) return;
  take_what_came(handle);
  handle->muxer->close_after_failure();
  // Files with no edit unit are not left behind.
  mxf_mux_statistic statistic{};
  handle->stopped_without_unit = handle->muxer->get_statistic(&statistic) == 0 && statistic.edit_units == 0;
  handle->err_printf(handle->stopped_without_unit == 0
                         ? "M449:The job was stopped by the host; the output files keep the whole edit units "
                           "accepted before the stop"
                         : "M449:The job was stopped by the host before its first edit unit; no output file "
                           "holds anything");
}

// What the input's parser remarked on the bytes it took (damaged DV frames
// carried, repaired or skipped bytes) goes to the host as warnings; the
// frame of another type that ended a DV input is kept for its error.
void report_stream_notices(mxf_mux_handle* handle, mxf_input_slot* slot) {
  if (slot->is_split != 0) return;
  const SlotName name = name_of(handle, slot);
  StreamNotice notice;
  while (handle->muxer->take_stream_notice(slot->stream_id, &notice)) {
    switch (notice.kind) {
      case StreamNoticeKind::kDamagedFrame:
        handle->wrn_printf("M446:%s: frame %u is damaged; it was written as it came", name.text,
                           notice.frame);
        break;
      case StreamNoticeKind::kRepairedFrame:
        handle->wrn_printf(
            "M447:%s: frame %u %s %s; it was written at its full length", name.text, notice.frame,
            notice.bytes < 0 ? "lost" : "gained",
            counted(static_cast<uint64_t>(notice.bytes < 0 ? -notice.bytes : notice.bytes), "byte").c_str());
        break;
      case StreamNoticeKind::kSkippedBytes:
        handle->wrn_printf("M448:%s: %s at frame %u %s to no frame; %s skipped", name.text,
                           counted(static_cast<uint64_t>(notice.bytes), "byte").c_str(), notice.frame,
                           notice.bytes == 1 ? "belongs" : "belong",
                           notice.bytes == 1 ? "it was" : "they were");
        break;
      case StreamNoticeKind::kLeadingBytes:
        handle->wrn_printf(
            "M448:%s: %s at byte 0 %s before the first picture and %s to no picture; %s skipped", name.text,
            counted(static_cast<uint64_t>(notice.bytes), "byte").c_str(),
            notice.bytes == 1 ? "comes" : "come", notice.bytes == 1 ? "belongs" : "belong",
            notice.bytes == 1 ? "it was" : "they were");
        break;
      case StreamNoticeKind::kTrailingBytes:
        handle->wrn_printf(
            "M452:%s: %s at byte %" PRId64 " %s the last whole picture and %s to no picture; %s left out",
            name.text, counted(static_cast<uint64_t>(notice.bytes), "byte").c_str(), notice.position,
            notice.bytes == 1 ? "follows" : "follow", notice.bytes == 1 ? "belongs" : "belong",
            notice.bytes == 1 ? "it was" : "they were");
        break;
      case StreamNoticeKind::kStreamChanged:
        slot->changed_at_frame = notice.frame;
        break;
    }
  }
}

// An engine refusal of a stream gets its own message; other codes the
// step's own.
void report_stream_failure(mxf_mux_handle* handle, mxf_input_slot* slot, int32_t code,
                           const char* step_format) {
  const SlotName name = name_of(handle, slot);
  switch (code) {
    case kMuxStreamNotRecognised:
      if (const char* found = handle->muxer->get_refused_stream(); found[0] != '\0') {
        handle->err_printf("M434:%s cannot be multiplexed: it holds %s", name.text, found);
      } else {
        handle->err_printf("M434:%s is empty or holds no DV, MPEG-2 video or AES3 stream", name.text);
      }
      break;
    case kMuxStreamNotSupported:
      if (const char* refused = handle->muxer->get_refused_stream(); refused[0] != '\0') {
        handle->err_printf(
            "M435:%s holds %s; XDCAM HD takes MPEG-2 4:2:2 or Main profile at High level, 1920x1080 "
            "interlaced at 29.97 or 25 frames per second or 1280x720 progressive at 59.94 or 50",
            name.text, refused);
      } else {
        handle->err_printf(
            "M435:%s holds a stream this profile cannot carry (P2 DVCPRO: DV video and AES3 sound; "
            "XDCAM HD: MPEG-2 video and AES3 sound)",
            name.text);
      }
      break;
    case kMuxProfileFull:
      handle->err_printf(
          "M435:%s holds %s; XDCAM HD takes one MPEG-2 video stream and at most 8 sound channels", name.text,
          handle->muxer->get_refused_stream());
      break;
    case kMuxUnsupportedRate:
      handle->err_printf("M436:%s has a frame rate without an MXF edit rate", name.text);
      break;
    case kMuxTruncatedStream:
      handle->err_printf(
          "M441:%s ends inside a frame: the stream is truncated; the whole frames before it were written",
          name_of(handle, truncated_input(handle, slot)).text);
      break;
    case kMuxStreamChanged:
      if (const uint32_t frame = slot->changed_at_frame; frame != 0) {
        handle->err_printf(
            "M444:%s changes its picture format at frame %u; the frames before it were written", name.text,
            frame);
      } else {
        handle->err_printf(
            "M444:%s changes its picture format partway; the pictures before the change were written",
            name.text);
      }
      break;
    case kMuxUnitTooLarge:
      handle->err_printf(
          "M445:%s runs past 256 MiB or 1024 headers without completing an access unit; the units "
          "before it were written",
          name.text);
      break;
    default:
      handle->err_printf(step_format, code);
  }
}

// ---- Streams and routing ----

// An OP-Atom file holds its one stream's frames back to back, so a pulled
// file input and the file output it alone goes to can be joined by the
// kernel, without the frames passing through the job.
bool copies_spans(const mxf_mux_handle* handle, const mxf_input_slot* slot, uint32_t output) {
  if (slot->opened_by_library == 0 || slot->pushed != 0 || slot->is_split != 0 || slot->is_wav != 0 ||
      output >= static_cast<uint32_t>(handle->output_count))
    return false;
  const mxf_output_slot* out = handle->outputs[output];
  return out->opened_by_library != 0 && file_bufstream_copies_spans(out->stream);
}

int add_streams(mxf_mux_handle* handle) {
  IMuxer* muxer = handle->muxer;
  const uint32_t type = handle->muxer_settings.muxer_type;
  if (type != kMuxerTypeXdcamHd && type != kMuxerTypeP2Dvcpro) return 1;
  if (type == kMuxerTypeP2Dvcpro && handle->stream_count > static_cast<uint32_t>(handle->output_count)) {
    handle->err_printf("M411:P2 DVCPRO writes one file per stream: %u streams need as many outputs, %d given",
                       handle->stream_count, handle->output_count);
    return 1;
  }
  // XDCAM HD: every stream into output 0. P2: each stream into the next
  // output of its own, channels of a split input included.
  uint32_t next_output = 0;
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    for (int k = 0; k < stream_count_of(slot); ++k) {
      const uint32_t output = type == kMuxerTypeP2Dvcpro ? next_output++ : 0;
      const int32_t code = muxer->add_stream(*stream_word(slot, k), output);
      if (code != 0) {
        handle->err_printf("M417:add_stream failed, code %d", code);
        return 1;
      }
      if (type == kMuxerTypeP2Dvcpro) slot->frames_as_spans = copies_spans(handle, slot, output) ? 1 : 0;
    }
  }
  return 0;
}

int mxf_mux_start(mxf_mux_handle* handle) {
  if (handle->streams_registered != 0) return 0;
  if (handle->output_count == 0) {
    handle->err_printf("M407:No output streams were specified");
    return 1;
  }
  const int32_t code = handle->muxer->set_stream_count(handle->stream_count);
  if (code != 0) {
    // mxfMuxDone released the engine.
    handle->err_printf("M409:The multiplexer is finished, code %d", code);
    return 1;
  }
  if (add_streams(handle) != 0) return 1;
  handle->streams_registered = 1;
  return 0;
}

// ---- Output ----

// Why an output took no more: the system's reason for a file the library
// writes; a host's stream says none.
const char* reason_for_failed_write(mxf_output_slot* slot) {
  const char* reason = slot->opened_by_library != 0 ? file_bufstream_failure(slot->stream) : nullptr;
  return reason != nullptr ? reason : "the stream took no more bytes";
}

// Writes the head output sample to its output and releases it: 0, or 1 with
// the job failed (the sample is released all the same, so no drain loop
// meets it again).
int mxf_mux_write_output_sample(mxf_mux_handle* handle) {
  IMuxer* muxer = handle->muxer;
  mxf_output_request info{};
  int32_t code = muxer->get_output_sample_info(&info);
  if (code != 0) {
    handle->err_printf("M420:get_output_sample_info failed, code %d", code);
    muxer->release_output_sample();
    return 1;
  }
  if (info.size == 0) return muxer->release_output_sample() == 0 ? 0 : 1;
  FileSpan span;
  const bool in_file = muxer->get_output_sample_span(&span) == 0;
  uint8_t* data = nullptr;
  code = in_file ? 0 : muxer->get_output_sample_pointer(&data);
  if (code != 0) {
    handle->err_printf("M429:get_output_sample_pointer failed, code %d", code);
    muxer->release_output_sample();
    return 1;
  }
  int result = 0;
  if (info.output_index >= static_cast<uint32_t>(handle->output_count)) {
    handle->err_printf("M421:Output sample for output %u, which was not added", info.output_index);
    result = 1;
  } else if (mxf_output_slot* slot = handle->outputs[info.output_index]; slot->write_failed != 0) {
    // Nothing more goes to a failed output, the rewrite of its header
    // neither: it must not claim the bytes that never reached it.
    result = 1;
  } else {
    if (in_file) {
      // Spans are only made for appends to a file the library writes.
      if (info.offset_high >= 0 || !file_bufstream_copy_span(slot->stream, span)) result = 1;
    } else if (info.offset_high < 0) {
      if (slot->stream->copy_bytes(slot->stream, data, info.size) != info.size) result = 1;
    } else {
      mxf_patch_record patch{info.offset_low, info.offset_high, data, info.size};
      bufstream* target = slot->patcher != nullptr ? slot->patcher : slot->stream;
      if (target->aux(target, 0, BS_PATCH, &patch, sizeof(patch)) == kAuxFailed) result = 1;
    }
    // A failed output fails every later piece too (the closing ones after
    // the failure as well): the host hears of it once.
    if (result != 0) {
      const char* reason = reason_for_failed_write(slot);
      if (mxf_mux_tell_write_failure(handle, reason))
        handle->err_printf("M422:%s could not be written (%s): %s", name_of(handle, slot).text,
                           counted(info.size, "byte").c_str(), reason);
      slot->write_failed = 1;
    }
  }
  muxer->release_output_sample();
  return result;
}

// Writes the waiting output samples while the job runs, telling the host of
// each and asking it whether to go on; stops when the job fails (what is
// left goes out when the files are completed).
void write_outputs_of_running_job(mxf_mux_handle* handle) {
  while (handle->error == 0 && handle->muxer->has_output_sample() == kMuxSampleAvailable) {
    if (mxf_mux_write_output_sample(handle) != 0) fail(handle);
    handle->prg_printf(0, "Multiplexing access unit %d", ++handle->samples_written);
    ask_host_to_go_on(handle);
  }
}

// Writes every waiting output sample; 0, or 1 when one failed (the rest are
// still written).
int drain_outputs(mxf_mux_handle* handle) {
  int result = 0;
  while (handle->muxer->has_output_sample() == kMuxSampleAvailable) {
    if (mxf_mux_write_output_sample(handle) != 0) result = 1;
  }
  return result;
}

// ---- Feeding the multiplexer ----

int32_t add_sample(mxf_mux_handle* handle, mxf_input_slot* slot, uint32_t* stream, uint8_t* data,
                   uint32_t size, const char* step_format) {
  mxf_sample_record sample{data, size, nullptr, 0};
  const int32_t code = handle->muxer->add_sample(stream, &sample);
  report_stream_notices(handle, slot);
  if (code < 0) report_stream_failure(handle, slot, code, step_format);
  return code;
}

int32_t end_streams(mxf_mux_handle* handle, mxf_input_slot* slot) {
  slot->ended = 1;
  int32_t last = 0;
  for (int k = 0; k < stream_count_of(slot); ++k) {
    const int32_t code = handle->muxer->end_of_stream(stream_word(slot, k));
    report_stream_notices(handle, slot);
    if (code == 0) continue;
    const int32_t before = last;
    last = code;
    if (code == kMuxStreamNotRecognised || code == kMuxStreamNotSupported || code == kMuxUnsupportedRate ||
        code == kMuxTruncatedStream || code == kMuxStreamChanged || code == kMuxProfileFull) {
      // The channels of a split input fail for one cause: it is said once.
      if (code != before) report_stream_failure(handle, slot, code, "");
    } else if (slot->is_split != 0) {
      handle->err_printf("M419:end_of_stream failed, channel %d, code %d", k, code);
    } else {
      handle->err_printf("M419:end_of_stream failed, code %d", code);
    }
  }
  return last;
}

// Hands up to `pending` bytes of a stream to the multiplexer in pieces of
// at most 64 KB, adding each piece taken to *taken when given. 0, or a
// negative code with the job failed.
int32_t flush_stream(mxf_mux_handle* handle, mxf_input_slot* slot, bufstream* from, uint32_t* stream,
                     uint32_t& pending, uint64_t* taken = nullptr) {
  while (pending > 0) {
    const uint32_t chunk = std::min(pending, kReadChunk);
    uint8_t* data = from->request(from, chunk);
    if (data == nullptr) {
      // The host reported bytes that its stream cannot hand out.
      fail_unreadable(handle, slot, chunk);
      return kMuxFileError;
    }
    const int32_t code = add_sample(handle, slot, stream, data, chunk, "M415:add_sample failed, code %d");
    if (code < 0) {
      fail(handle);
      return code;
    }
    from->confirm(from, chunk);
    pending -= chunk;
    if (taken != nullptr) *taken += chunk;
  }
  return 0;
}

int32_t flush_channels(mxf_mux_handle* handle, mxf_input_slot* slot) {
  for (int k = 0; k < slot->channel_count; ++k) {
    const int32_t code = flush_stream(handle, slot, slot->fifo_readers[k], &slot->channel_stream_ids[k],
                                      slot->channel_pending[k]);
    if (code < 0) return code;
  }
  return 0;
}

// ---- AES3 inputs ----

// Sorts channel-planar AES3 bytes (one frame: every sample of channel 0,
// then of channel 1, ...) out to the channels, whatever the chunking. Each
// channel's bytes go straight to the multiplexer (which copies them) when
// no channel has bytes waiting in its FIFO, else into the channel FIFOs.
// 0, or 1 with the job failed.
int split_into_channels(mxf_mux_handle* handle, mxf_input_slot* slot, const uint8_t* data, uint32_t n) {
  const uint32_t rate = slot->aes3_header[5] >> 5;
  bool waiting = false;
  for (int k = 0; k < slot->channel_count; ++k) waiting = waiting || slot->channel_pending[k] != 0;
  while (n > 0) {
    const uint32_t channel_bytes =
        kSamplesPerVideoFrame[rate][slot->cadence_position] * slot->bytes_per_sample;
    const uint32_t channel = slot->frame_offset / channel_bytes;
    const uint32_t take = std::min(n, channel_bytes - slot->frame_offset % channel_bytes);
    if (!waiting) {
      if (add_sample(handle, slot, &slot->channel_stream_ids[channel], const_cast<uint8_t*>(data), take,
                     "M415:add_sample failed, code %d") < 0)
        return 1;
    } else {
      bufstream* fifo = slot->fifos[channel];
      if (fifo->copy_bytes(fifo, const_cast<uint8_t*>(data), take) != take) return 1;
      slot->channel_pending[channel] += take;
    }
    data += take;
    n -= take;
    slot->frame_offset += take;
    if (slot->frame_offset == channel_bytes * static_cast<uint32_t>(slot->channel_count)) {
      slot->frame_offset = 0;
      slot->cadence_position = static_cast<uint8_t>((slot->cadence_position + 1) % 5);
    }
  }
  return 0;
}

// Moves n bytes of the input to the channels and on to the multiplexer, a
// piece at a time. 0, or 1 with the job failed.
int split_input_bytes(mxf_mux_handle* handle, mxf_input_slot* slot, uint32_t n) {
  while (n > 0) {
    const uint32_t piece = std::min(n, kReadChunk);
    uint8_t* data = slot->stream->request(slot->stream, piece);
    if (data == nullptr) {
      fail_unreadable(handle, slot, piece);
      return 1;
    }
    if (split_into_channels(handle, slot, data, piece) != 0) {
      fail(handle);
      return 1;
    }
    slot->stream->confirm(slot->stream, piece);
    n -= piece;
    if (flush_channels(handle, slot) < 0) return 1;
  }
  return 0;
}

// Hands what the input holds to the multiplexer: the reported bytes, and
// for a split input what waits in its channel FIFOs (the stream headers).
int32_t mxf_mux_flush_input(mxf_mux_handle* handle, mxf_input_slot* slot) {
  uint32_t pending = static_cast<uint32_t>(std::max(slot->pending, 0));
  slot->pending = 0;
  if (slot->is_split == 0) {
    const int32_t code =
        flush_stream(handle, slot, slot->stream, &slot->stream_id, pending, &slot->bytes_added);
    slot->pending = static_cast<int32_t>(pending);
    return code;
  }
  if (split_input_bytes(handle, slot, pending) != 0) return kMuxFileError;
  return flush_channels(handle, slot);
}

// Reads the AES3 stream header; a multichannel planar stream is split into
// one stream per channel, each beginning with the same header. 0, or -1
// with the job failed.
int mxf_mux_check_aes3_input(mxf_mux_handle* handle, mxf_input_slot* slot) {
  const uint8_t* header = slot->stream->request(slot->stream, kAES3HeaderSize);
  if (header == nullptr || std::memcmp(header, "AES3", 4) != 0 || (header[4] != 11 && header[4] != 12)) {
    handle->err_printf("M434:Input %d is empty or holds no DV, MPEG-2 video or AES3 stream",
                       input_number(handle, slot));
    fail(handle);
    return -1;
  }
  std::memcpy(slot->aes3_header, header, kAES3HeaderSize);
  slot->header_checked = 1;
  slot->channel_count = (header[5] & 7) + 1;
  slot->bytes_per_sample = (header[5] & 0x18) != 0 ? 3 : 2;
  if (header[4] == 11 || slot->channel_count == 1) {
    slot->pending += kAES3HeaderSize;  // the header reaches the engine with the data
    return 0;
  }
  slot->is_split = 1;
  for (int k = 0; k < slot->channel_count; ++k) {
    slot->fifos[k] = fifo_bufstream_create(kFifoCapacity, kFifoLargestRequest);
    if (slot->fifos[k] == nullptr) {
      fail(handle);
      return -1;
    }
    slot->fifo_readers[k] = fifo_bufstream_reader(slot->fifos[k]);
    ++slot->fifo_count;
    if (k == 0) {
      slot->channel_stream_ids[0] = slot->stream_id;
    } else {
      slot->channel_stream_ids[k] = kFirstStreamId + handle->stream_count++;
    }
    if (slot->fifos[k]->copy_bytes(slot->fifos[k], slot->aes3_header, kAES3HeaderSize) != kAES3HeaderSize) {
      fail(handle);
      return -1;
    }
    slot->channel_pending[k] = kAES3HeaderSize;
  }
  slot->stream->confirm(slot->stream, kAES3HeaderSize);
  return 0;
}

// ---- Pull mode ----

// Sound longer than the picture goes into no file (an OP1a file's edit units
// and a P2 clip end with the pictures): the host hears of each input whose
// end was left out, and how long it is.
void warn_of_units_not_written(mxf_mux_handle* handle) {
  mxf_mux_statistic statistic{};
  if (handle->muxer->get_statistic(&statistic) != 0) return;
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    uint32_t units = 0;
    for (int k = 0; k < stream_count_of(slot); ++k) {
      const uint32_t track = *stream_word(slot, k);
      if (track < kStatisticOutputs) units += statistic.units_not_written[track];
    }
    if (units == 0) continue;
    // The channels of a split input hold the same samples; the silence that
    // completed a WAV's last frame was never its sound.
    const uint32_t first = *stream_word(slot, 0);
    const uint32_t read_past = first < kStatisticOutputs ? statistic.samples_not_written[first] : 0;
    const uint32_t padding = slot->is_wav != 0 ? wav_aes3_silence_samples(slot->stream) : 0;
    const uint32_t samples = read_past > padding ? read_past - padding : 0;
    const std::string left_out = counted(units, "access unit") + " after the last picture " +
                                 (units == 1 ? "was" : "were") + " not written";
    if (samples != 0) {
      handle->wrn_printf("M442:%s: %s: the last %.3f s of its sound (%s)", name_of(handle, slot).text,
                         left_out.c_str(), samples / kAES3SampleRate, counted(samples, "sample").c_str());
    } else {
      handle->wrn_printf("M442:%s: %s", name_of(handle, slot).text, left_out.c_str());
    }
  }
}

// Sound that ended before the picture was completed with silence: the
// host hears of each input so completed, once the files are closed.
void warn_of_silence(mxf_mux_handle* handle) {
  mxf_mux_statistic statistic{};
  if (handle->muxer->get_statistic(&statistic) != 0) return;
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    const uint32_t track = *stream_word(slot, 0);
    if (track >= kStatisticOutputs || statistic.sound_written_whole[track] == 0) continue;
    const uint32_t samples =
        statistic.silence_samples[track] + (slot->is_wav != 0 ? wav_aes3_silence_samples(slot->stream) : 0);
    if (samples == 0) continue;
    handle->wrn_printf("M450:%s ends before the picture: its sound was completed with %.3f s of silence (%s)",
                       name_of(handle, slot).text, samples / kAES3SampleRate,
                       counted(samples, "sample").c_str());
  }
}

// One file of a P2 clip: the stream it holds, named as messages name it
// ("Input 2 (a.wav) channel 1").
struct ClipFile {
  std::string name;
  uint32_t track;
};

// The clip's files in output order; none unless the job writes P2.
std::vector<ClipFile> clip_files_of(mxf_mux_handle* handle) {
  std::vector<ClipFile> files;
  if (handle->muxer_settings.muxer_type != kMuxerTypeP2Dvcpro) return files;
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    for (int k = 0; k < stream_count_of(slot); ++k) {
      char channel[24] = "";
      if (slot->is_split != 0) std::snprintf(channel, sizeof(channel), " channel %d", k + 1);
      files.push_back({name_of(handle, slot).text + std::string(channel), *stream_word(slot, k)});
    }
  }
  return files;
}

// The files of a P2 clip are meant to end together: the host hears of a
// clip whose video and sound files hold different durations, and of which
// were cut short by a failed write.
void warn_of_clip_ends(mxf_mux_handle* handle, const std::vector<ClipFile>& files) {
  mxf_mux_statistic statistic{};
  if (files.empty() || handle->muxer->get_statistic(&statistic) != 0) return;
  std::string durations;
  bool apart = false;
  for (size_t n = 0; n < files.size(); ++n) {
    const uint32_t track = files[n].track;
    if (track >= kStatisticOutputs) return;
    apart = apart || statistic.clip_frames[track] != statistic.clip_frames[files[0].track] ||
            statistic.clip_extra_samples[track] != statistic.clip_extra_samples[files[0].track];
    durations += (durations.empty() ? "" : "; ") + files[n].name + " " +
                 counted(statistic.clip_frames[track], "frame");
    if (const uint32_t extra = statistic.clip_extra_samples[track]; extra != 0)
      durations += " and " + counted(extra, "sample");
    if (n < 32 && (handle->cut_outputs >> n & 1u) != 0) durations += " (cut short)";
  }
  if (apart) handle->wrn_printf("M451:The clip's files end at different durations: %s", durations.c_str());
}

// At the end of a job whose outputs all took what they were given; one
// with a file cut short is told of once the outputs are released.
void warn_of_clip_ends(mxf_mux_handle* handle) {
  for (int i = 0; i < handle->output_count; ++i)
    if (handle->outputs[i]->write_failed != 0) return;
  warn_of_clip_ends(handle, clip_files_of(handle));
}

// The largest n for which the stream hands out n bytes, below `wanted`.
uint32_t last_piece_size(bufstream* bs, uint32_t wanted) {
  uint32_t low = 0;
  uint32_t high = wanted - 1;
  while (low < high) {
    const uint32_t mid = low + (high - low + 1) / 2;
    if (bs->request(bs, mid) != nullptr) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

// The end of a pulled input is taken only once the host has said the job
// goes on: a host that ends an input to stop the job (a relayed pipe closed
// at the stop) gets a stop, which ends the files together, rather than the
// end of one input. Stopped, the input is read to its end but its streams
// are not ended, and it has not failed: 0.
int end_pulled_input(mxf_mux_handle* handle, mxf_input_slot* slot) {
  if (handle->error == 0) {
    ask_host_to_go_on(handle);
    if (handle->error != 0) {
      slot->ended = 1;
      return 0;
    }
  }
  return end_streams(handle, slot) != 0 ? 1 : 0;
}

int mxf_mux_read_split_input(mxf_mux_handle* handle, mxf_input_slot* slot) {
  const uint32_t frame = wav_aes3_frame_bytes(slot->stream);
  if (frame != 0 && slot->stream->request(slot->stream, frame) != nullptr)
    return split_input_bytes(handle, slot, frame);
  return end_pulled_input(handle, slot);
}

// Hands the next `wanted` bytes of the input to the multiplexer, or what
// is left of it, and ends its streams when that was less.
int read_piece(mxf_mux_handle* handle, mxf_input_slot* slot, uint32_t wanted) {
  bufstream* bs = slot->stream;
  uint8_t* data = bs->request(bs, wanted);
  uint32_t size = wanted;
  if (data == nullptr) {
    size = last_piece_size(bs, wanted);
    data = size != 0 ? bs->request(bs, size) : nullptr;
  }
  if (data != nullptr) {
    if (add_sample(handle, slot, &slot->stream_id, data, size, "M418:add_sample failed, code %d") < 0)
      return 1;
    bs->confirm(bs, size);
    slot->bytes_added += size;
    if (size == wanted) return 0;
  }
  return end_pulled_input(handle, slot);
}

// A whole DV frame left in the input file goes on as a span of it.
int add_frame_span(mxf_mux_handle* handle, mxf_input_slot* slot, const FileSpan& span) {
  mxf_sample_record sample{nullptr, span.size, nullptr, 0, nullptr, &span};
  const int32_t code = handle->muxer->add_sample(&slot->stream_id, &sample);
  report_stream_notices(handle, slot);
  if (code < 0) {
    report_stream_failure(handle, slot, code, "M418:add_sample failed, code %d");
    return 1;
  }
  slot->bytes_added += span.size;
  return 0;
}

// A DV frame read straight into a block that becomes its sample (the
// frame's bytes are not copied again on their way to the output), or left
// in the file where the kernel can copy it to the output.
int read_frame(mxf_mux_handle* handle, mxf_input_slot* slot, uint32_t frame_size) {
  FileSpan span;
  if (slot->frames_as_spans != 0 && file_bufstream_take_span(slot->stream, frame_size, &span))
    return add_frame_span(handle, slot, span);
  BlockPtr block(AcquireBlock(frame_size));
  if (!block) {
    report_stream_failure(handle, slot, kMuxNoMemory, "M418:add_sample failed, code %d");
    return 1;
  }
  const uint32_t size = slot->stream->copy_bytes(slot->stream, block.get(), frame_size);
  if (size != 0) {
    mxf_sample_record sample{block.get(), size, nullptr, 0, size == frame_size ? &block : nullptr};
    const int32_t code = handle->muxer->add_sample(&slot->stream_id, &sample);
    report_stream_notices(handle, slot);
    if (code < 0) {
      report_stream_failure(handle, slot, code, "M418:add_sample failed, code %d");
      return 1;
    }
    slot->bytes_added += size;
    if (size == frame_size) return 0;
  }
  return end_pulled_input(handle, slot);
}

int mxf_mux_read_input(mxf_mux_handle* handle, mxf_input_slot* slot) {
  if (slot->is_split != 0) return mxf_mux_read_split_input(handle, slot);
  // Once the stream is known to be DV, a file the library opened is read in
  // whole frames; the bytes before the next frame boundary first.
  const uint32_t frame_size =
      slot->opened_by_library != 0 ? handle->muxer->get_frame_size(slot->stream_id) : 0;
  if (frame_size == 0) return read_piece(handle, slot, kReadChunk);
  const auto into_frame = static_cast<uint32_t>(slot->bytes_added % frame_size);
  if (into_frame != 0) return read_piece(handle, slot, std::min(kReadChunk, frame_size - into_frame));
  return read_frame(handle, slot, frame_size);
}

// True when every stream of the input already holds more than the next
// edit units need: the other inputs are read first.
bool input_is_ahead(mxf_mux_handle* handle, mxf_input_slot* slot) {
  for (int k = 0; k < stream_count_of(slot); ++k) {
    if (handle->muxer->get_units_ahead(*stream_word(slot, k)) < kReadAheadUnits) return false;
  }
  return true;
}

// Reads one piece of every input that is not ahead of the others (of every
// open input when all are). 0, or 1 with the job failed (*failed then names
// the input whose piece was refused, if one was).
int read_inputs(mxf_mux_handle* handle, mxf_input_slot** failed) {
  bool any_behind = false;
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    if (slot->ended == 0 && !input_is_ahead(handle, slot)) any_behind = true;
  }
  for (int i = 0; i < handle->input_count && handle->error == 0; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    if (slot->ended == 0 && (!any_behind || !input_is_ahead(handle, slot))) {
      if (mxf_mux_read_input(handle, slot) != 0) {
        fail(handle);
        *failed = slot;
      }
    }
    ask_host_to_go_on(handle);
  }
  return handle->error;
}

// An input refused partway (a picture format change) keeps what it
// delivered: the other inputs are read on until its units are all in edit
// units, or they end, so its pictures wait for no sound that was not read.
void read_others_up_to(mxf_mux_handle* handle, mxf_input_slot* failed) {
  if (failed->is_split != 0) return;
  bool read = true;
  while (read && handle->muxer->get_units_ahead(failed->stream_id) > 0) {
    read = false;
    for (int i = 0; i < handle->input_count; ++i) {
      mxf_input_slot* slot = handle->inputs[i];
      if (slot == failed || slot->ended != 0) continue;
      if (mxf_mux_read_input(handle, slot) != 0) return;
      read = true;
    }
  }
}

// What a video input's first bytes show, for the message when no rate was
// found in them.
std::string first_bytes_of(const uint8_t* data, uint32_t size) {
  if (size == 0) return "is empty";
  std::string text = "begins with";
  char byte[4];
  for (uint32_t i = 0; i < std::min<uint32_t>(size, 8); ++i) {
    std::snprintf(byte, sizeof(byte), " %02X", data[i]);
    text += byte;
  }
  return text + " and holds no DV frame nor an MPEG-2 sequence header in its first " + counted(size, "byte");
}

// Whether the bytes hold an MPEG-2 sequence header of a reserved frame rate
// (one cut short is passed over, as detection passes over it).
bool holds_reserved_rate_header(const uint8_t* data, uint32_t size) {
  constexpr uint8_t kSequenceHeader[4] = {0, 0, 1, 0xB3};
  for (uint32_t at = 0; size >= 8 && at <= size - 8; ++at) {
    if (std::memcmp(data + at, kSequenceHeader, sizeof(kSequenceHeader)) != 0) continue;
    const uint8_t code = data[at + 7] & 0x0F;
    if (code < 1 || code > 8) return true;
  }
  return false;
}

// The video rate in a video input's first bytes: from its first DV frame
// (bytes in front of it are skipped as detection skips them) or the MPEG-2
// sequence header its pictures follow, as the picture track takes it. 0
// when none is found.
uint8_t frame_rate_code_in(const uint8_t* data, uint32_t size) {
  if (data == nullptr) return 0;
  SPL_DV::DVFrameInfo info{};
  if (const uint32_t frame = FindDVFrame(data, size, 0);
      frame < size && SPL_DV::ParseDVFrameInfo(data + frame, size - frame, &info, nullptr, nullptr) == 0)
    return MPEG2FrameRateCode({info.rateNumerator, info.rateDenominator});
  const uint8_t code = DetectedMPEG2FrameRateCode(data, size);
  return code >= 1 && code <= 8 ? code : 0;
}

// Says in *found what a video input without a rate begins with.
void describe_rateless_input(mxf_mux_handle* handle, mxf_input_slot* slot, const uint8_t* data, uint32_t size,
                             std::string* found) {
  *found += std::string(found->empty() ? "" : "; ") + name_of(handle, slot).text + " ";
  if (data == nullptr) {
    *found += "is empty";
  } else if (holds_reserved_rate_header(data, size)) {
    *found += "begins with an MPEG-2 sequence header of a reserved frame rate";
  } else {
    *found += first_bytes_of(data, size);
  }
}

// The video rate that WAV inputs are cut at, from the first video input
// that shows one in the bytes its stream is looked for in (so a pulled
// input is taken as a pushed one is). 0 when none is found, with *found
// saying what the video inputs begin with.
uint8_t find_video_frame_rate(mxf_mux_handle* handle, std::string* found) {
  std::vector<uint8_t> first_bytes(kStreamSearchBytes);
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    if (slot->is_wav != 0) continue;
    // A regular file is looked into as far as its stream is looked for,
    // past what its reader holds at once; a pipe as far as its reader holds.
    bufstream* bs = slot->stream;
    uint32_t size = file_bufstream_peek_file(bs, first_bytes.data(), kStreamSearchBytes);
    const uint8_t* data = first_bytes.data();
    if (size == 0) {
      size = last_piece_size(bs, kStreamSearchBytes + 1);
      data = size != 0 ? bs->request(bs, size) : nullptr;
      // A pipe is read on, into its reader, as far as a file is looked into.
      if (frame_rate_code_in(data, size) == 0) {
        if (const uint32_t ahead = file_bufstream_read_ahead(bs, kStreamSearchBytes); ahead > size) {
          size = ahead;
          data = bs->request(bs, size);
        }
      }
    }
    if (const uint8_t code = frame_rate_code_in(data, size); code != 0) return code;
    describe_rateless_input(handle, slot, data, size, found);
  }
  return 0;
}

// A video input that gave WAV inputs no rate is read up to its detection,
// so that it is refused as it would be when pushed (or beside no WAV
// input): true when the job failed so, with the reason said.
bool refuse_as_detected(mxf_mux_handle* handle) {
  if (mxf_mux_start(handle) != 0) return true;
  for (int i = 0; i < handle->input_count && handle->error == 0; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    while (slot->is_wav == 0 && slot->ended == 0 && slot->bytes_added <= kStreamSearchBytes)
      if (mxf_mux_read_input(handle, slot) != 0) return true;
  }
  // A stop while the inputs were read has been said.
  return handle->error != 0;
}

// Opens every WAV input as a headered AES3 stream at the video's rate.
int open_wav_inputs(mxf_mux_handle* handle) {
  std::string found;
  handle->frame_rate_code = find_video_frame_rate(handle, &found);
  if (handle->frame_rate_code == 0) {
    if (refuse_as_detected(handle)) return 1;
    handle->err_printf(
        "M438:WAV inputs need a video input that begins with an MPEG-2 sequence header or a DV frame: %s",
        found.empty() ? "there is none" : found.c_str());
    return 1;
  }
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    if (slot->is_wav == 0 || slot->header_checked != 0) continue;
    bufstream_close(&slot->stream, 1);
    const uint16_t mode_and_rate = static_cast<uint16_t>(kWavPackingPlanar | (handle->frame_rate_code << 8));
    slot->stream = wav_aes3_bufstream_open(slot->file_name, kWavReaderBuffer, &mode_and_rate);
    if (slot->stream == nullptr) {
      char format[256];
      wav_describe_format(slot->file_name, format, sizeof(format));
      handle->err_printf("M443:%s, a WAV file, cannot be read as AES3 audio: %s", name_of(handle, slot).text,
                         format);
      return 1;
    }
    if (mxf_mux_check_aes3_input(handle, slot) != 0) return 1;
    // Pull mode reads the header with the data.
    slot->pending = 0;
  }
  return 0;
}

int run_pull_job(mxf_mux_handle* handle) {
  IMuxer* muxer = handle->muxer;
  if (handle->wav_input != 0 && open_wav_inputs(handle) != 0) return 1;
  if (mxf_mux_start(handle) != 0) return 1;
  while (handle->error == 0 && muxer->get_state() != kMuxerFinished) {
    mxf_input_slot* failed = nullptr;
    if (read_inputs(handle, &failed) != 0) {
      if (failed != nullptr) read_others_up_to(handle, failed);
      break;
    }
    mxf_mux_statistic statistic;
    const int32_t code = muxer->get_statistic(&statistic);
    if (code != 0) {
      handle->err_printf("M412:get_statistic failed, code %d", code);
      fail(handle);
    }
    write_outputs_of_running_job(handle);
    bool all_ended = true;
    for (int i = 0; i < handle->input_count; ++i) all_ended = all_ended && handle->inputs[i]->ended != 0;
    if (handle->error == 0 && all_ended && muxer->get_state() != kMuxerFinished &&
        muxer->has_output_sample() != kMuxSampleAvailable) {
      // Nothing more can come: every input has ended and the files are not complete.
      handle->err_printf("M437:Every input has ended, but the multiplexer could not complete the outputs");
      fail(handle);
    }
  }
  if (handle->error == 0) {
    warn_of_units_not_written(handle);
    warn_of_silence(handle);
    warn_of_clip_ends(handle);
  }
  return handle->error != 0 ? 1 : 0;
}

// ---- Push mode ----

bool every_input_reported(const mxf_mux_handle* handle) {
  for (int i = 0; i < handle->input_count; ++i)
    if (handle->inputs[i]->data_reported == 0) return false;
  return true;
}

// Starts a push job once every input has reported data. 0 when started (or
// already running), 1 when not (yet).
int mxf_mux_start_when_ready(mxf_mux_handle* handle) {
  if (handle->push_started != 0) return 0;
  if (!every_input_reported(handle)) return 1;
  if (mxf_mux_start(handle) != 0) {
    fail(handle);
    return 1;
  }
  handle->push_started = 1;
  return 0;
}

// Runs under the multiplexer object's lock, on the pushing thread: the
// host's callbacks are called there, as a pull job calls them on its own.
int mxf_mux_push_step(mxf_mux_handle* handle, mxf_input_slot* slot) {
  if (handle->push_started == 0 && mxf_mux_start_when_ready(handle) != 0) return handle->error;
  mxf_mux_flush_input(handle, slot);
  if (handle->error == 0) ask_host_to_go_on(handle);
  if (handle->error == 0) {
    mxf_mux_statistic statistic;
    const int32_t code = handle->muxer->get_statistic(&statistic);
    if (code != 0) handle->err_printf("M416:get_statistic failed, code %d", code);
    write_outputs_of_running_job(handle);
  }
  return handle->error;
}

// Takes a report of pushed AES3 bytes: the stream header first (whatever
// the chunking), then data.
// Reported bytes wait in the host's stream as a signed count until the job
// takes them; a report the count cannot hold fails the job instead of
// losing the bytes. 0, or 1 with the job failed.
int add_pending(mxf_mux_handle* handle, mxf_input_slot* slot, uint32_t n) {
  if (n > static_cast<uint32_t>(INT32_MAX - slot->pending)) {
    fail_unreadable(handle, slot, n);
    return 1;
  }
  slot->pending += static_cast<int32_t>(n);
  return 0;
}

int take_pushed_aes3(mxf_mux_handle* handle, mxf_input_slot* slot, uint32_t n) {
  if (slot->header_checked == 0) {
    const uint32_t header_left = kAES3HeaderSize - slot->header_pending;
    if (n < header_left) {
      slot->header_pending += n;
      return 0;
    }
    n -= header_left;
    slot->header_pending = kAES3HeaderSize;
    if (mxf_mux_check_aes3_input(handle, slot) != 0) return 1;
  }
  // Split or not, the bytes wait in the host's stream until the job runs.
  return add_pending(handle, slot, n);
}

int finish_push_job(mxf_mux_handle* handle) {
  CScopedLock lock(&handle->muxer->mutex());
  if (mxf_mux_start_when_ready(handle) != 0) {
    if (handle->error == 0)
      handle->err_printf("M440:A pushed input never reported data; the job was not started");
    return 1;
  }
  for (int i = 0; i < handle->input_count && handle->error == 0; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    if (mxf_mux_flush_input(handle, slot) < 0) break;
    if (slot->ended == 0 && end_streams(handle, slot) != 0) fail(handle);
  }
  write_outputs_of_running_job(handle);
  if (handle->error == 0 && handle->muxer->get_state() != kMuxerFinished) {
    handle->err_printf("M437:Every input has ended, but the multiplexer could not complete the outputs");
    fail(handle);
  }
  if (handle->error == 0) {
    warn_of_units_not_written(handle);
    warn_of_silence(handle);
    warn_of_clip_ends(handle);
  }
  return handle->error;
}

// A job that did not finish still leaves readable files: the engine closes
// them on the whole units it accepted, and the closing pieces go out like
// any other output sample. A job that finished is left as it is.
void complete_outputs(mxf_mux_handle* handle) {
  if (handle->streams_registered == 0) return;
  CScopedLock lock(&handle->muxer->mutex());
  const bool closing = handle->muxer->get_state() != kMuxerFinished;
  handle->muxer->close_after_failure();
  drain_outputs(handle);
  if (!closing) return;
  warn_of_silence(handle);
  warn_of_clip_ends(handle);
}

bool has_pushed_input(const mxf_mux_handle* handle) {
  for (int i = 0; i < handle->input_count; ++i)
    if (handle->inputs[i]->pushed != 0) return true;
  return false;
}

void clear_job(mxf_mux_handle* handle) {
  mxf_mux_handle kept = *handle;
  std::memset(handle, 0, sizeof(*handle));
  handle->settings = kept.settings;
  handle->muxer_settings = kept.muxer_settings;
  handle->muxer = kept.muxer;
  handle->err_printf = kept.err_printf;
  handle->prg_printf = kept.prg_printf;
  handle->wrn_printf = kept.wrn_printf;
  handle->inf_printf = kept.inf_printf;
  handle->malloc_fn = kept.malloc_fn;
  handle->free_fn = kept.free_fn;
  handle->yield = kept.yield;
}

}  // namespace

uint32_t mxf_mux_input_aux(bufstream* bs, uint32_t, uint32_t code, void* data, uint32_t size) {
  if (bs == nullptr || bs->context == nullptr) return kAuxFailed;
  auto* slot = static_cast<mxf_input_slot*>(bs->context);
  mxf_mux_handle* handle = slot->owner;
  try {
    // Steps of different inputs never interleave.
    CScopedLock lock(&handle->muxer->mutex());
    if (handle->error != 0) return kAuxFailed;
    if (code != BS_PUSH_DATA && code != BS_PUSH_AES3) return kAuxOk;
    if (data == nullptr || size < sizeof(uint32_t)) return kAuxFailed;
    uint32_t n = 0;
    std::memcpy(&n, data, sizeof(n));
    const int taken = code == BS_PUSH_DATA ? add_pending(handle, slot, n) : take_pushed_aes3(handle, slot, n);
    if (taken != 0) return kAuxFailed;
    // The job's streams are known once every AES3 header was read: a
    // split input brings one stream per channel.
    slot->data_reported = code == BS_PUSH_DATA || slot->header_checked != 0 ? 1 : 0;
    if (mxf_mux_push_step(handle, slot) != 0) return kAuxFailed;
  } catch (const std::bad_alloc&) {
    fail(handle);
    return kAuxFailed;
  }
  return kAuxOk;
}

extern "C" {

SELVIT_API int mxfMux(mxf_mux_handle* handle) {
  if (handle == nullptr) return 1;
  if (handle->input_count == 0) {
    handle->err_printf("M410:No input streams were specified");
    return 1;
  }
  try {
    if (run_pull_job(handle) != 0) {
      fail(handle);
      return 1;
    }
  } catch (const std::bad_alloc&) {
    fail(handle);
    return 1;
  }
  return 0;
}

SELVIT_API int mxfMuxDone(mxf_mux_handle* handle, int abort) {
  if (handle == nullptr) return 1;
  int result = 0;
  std::vector<ClipFile> clip_files;  // named while the inputs are there
  try {
    clip_files = clip_files_of(handle);
    const bool push_job = handle->push_output != 0 || has_pushed_input(handle);
    // A push job's result is known here: one that already failed stays failed.
    if (handle->input_count > 0 && push_job && abort == 0)
      result = handle->error != 0 ? 1 : finish_push_job(handle);
    complete_outputs(handle);
    // A job stopped before its first edit unit completed no file.
    if (handle->stopped_without_unit != 0) result = 1;
  } catch (const std::bad_alloc&) {
    result = 1;
  }
  mxf_mux_release_inputs(handle, abort);
  // The files are complete, failed job or not: their patches are applied.
  if (mxf_mux_release_outputs(handle, 0) != 0) result = 1;
  // What the files cut short kept is known now.
  try {
    if (handle->cut_outputs != 0) warn_of_clip_ends(handle, clip_files);
  } catch (const std::bad_alloc&) {
    result = 1;
  }
  handle->muxer->release_engine();
  clear_job(handle);
  return result;
}

}  // extern "C"

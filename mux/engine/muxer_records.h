// Records that the multiplexer object shares with the C API and the engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mux/bufstreams/file_span.h"
#include "mxf/file/block_pool.h"
#include "selvit/selvit.h"

// Result codes of the multiplexer classes.
constexpr int32_t kMuxOk = 0;
constexpr int32_t kMuxWrongState = -25;
constexpr int32_t kMuxFileError = -28;
constexpr int32_t kMuxNoMemory = -29;
constexpr int32_t kMuxNullArgument = -30;
// A video stream whose pictures change size, rate or chroma format partway:
// what follows would be written under the first pictures' description.
constexpr int32_t kMuxStreamChanged = -124;
// A stream that runs past the most bytes or headers a unit may hold without
// completing one: it is refused rather than held whole.
constexpr int32_t kMuxUnitTooLarge = -125;
// Remarks of a stream parser on its input, taken by the caller after each
// chunk: the stream went on, but not exactly as it came.
enum class StreamNoticeKind : uint32_t {
  kDamagedFrame,   // a frame whose DIF blocks are damaged was carried as it is
  kRepairedFrame,  // a frame that lost or gained bytes was carried at its length
  kSkippedBytes,   // bytes that belong to no frame were left out
  kStreamChanged,  // a whole frame of another type ended the stream (-124)
  kTrailingBytes,  // bytes after the last whole picture that belong to no picture were left out
  kLeadingBytes,   // bytes before the first picture that belong to no picture were left out
};

struct StreamNotice {
  StreamNoticeKind kind;
  uint32_t frame;  // the frame concerned, or the frame after the skipped bytes, counted from 1
  int64_t bytes;  // bytes skipped or left out; bytes gained (positive) or lost (negative) by a repaired frame
  int64_t position = 0;  // kTrailingBytes: where the bytes left out begin in the input
};

// Output queries.
constexpr int32_t kMuxSampleAvailable = 20;
constexpr int32_t kMuxNoSample = 21;

// States of the multiplexer object (get_state).
constexpr int32_t kMuxerFinished = 0;
constexpr int32_t kMuxerInitialised = 1;
constexpr int32_t kMuxerAccepting = 2;
constexpr int32_t kMuxerConstructed = 3;
constexpr int32_t kMuxerBacklog = 4;

// Muxer type index of mxf_muxer_settings.
constexpr uint32_t kMuxerTypeXdcamHd = 0;
constexpr uint32_t kMuxerTypeXdcamDv = 1;
constexpr uint32_t kMuxerTypeXdcamImx = 2;
constexpr uint32_t kMuxerTypeP2Dvcpro = 3;
constexpr uint32_t kMuxerTypeP2Avci = 4;

// The settings the C API hands to the multiplexer object.
struct mxf_muxer_settings {
  uint32_t reserved[3];
  uint32_t muxer_type;
  uint16_t clip_number;
  char clip_name[7];  // up to 6 characters and a terminating zero
  uint8_t umid[32];   // all zero when the caller chose none
  uint32_t start_timecode;
  uint32_t picture_track_value;
  uint32_t sound_track_value1;
  uint32_t sound_track_value2;
  uint32_t drop_frame;      // flag A
  uint32_t mpeg2_label_v1;  // flag B
};
static_assert(offsetof(mxf_muxer_settings, clip_number) == 16);
static_assert(offsetof(mxf_muxer_settings, clip_name) == 18);
static_assert(offsetof(mxf_muxer_settings, umid) == 25);
static_assert(offsetof(mxf_muxer_settings, start_timecode) == 60);
static_assert(offsetof(mxf_muxer_settings, mpeg2_label_v1) == 80);
static_assert(sizeof(mxf_muxer_settings) == 84);

// Highest output index plus one that the statistic counts.
constexpr uint32_t kStatisticOutputs = 50;

struct mxf_mux_statistic {
  float seconds;
  uint64_t appended_bytes[kStatisticOutputs];  // the current end of each output
  uint64_t appended_bytes2[kStatisticOutputs];
  uint8_t detected_streams;
  uint8_t video_tracks;  // modulo 256
  uint8_t sound_tracks;  // modulo 256
  // Access units left over at the end of a job, with no picture left to
  // go with, and the sound samples read that were not written, by track id.
  uint32_t units_not_written[kStatisticOutputs];
  uint32_t samples_not_written[kStatisticOutputs];
  // Samples of silence that completed each OP1a sound track (by track id)
  // that ended before the picture.
  uint32_t silence_samples[kStatisticOutputs];
  // 1 for each sound track (by track id) that ended with every sample read
  // written: the silence of a reader that completed its last frame then
  // lies in the file too.
  uint8_t sound_written_whole[kStatisticOutputs];
  // The track that ended inside a frame (0 when none did).
  uint32_t truncated_track;
  // P2: each OP-Atom file's duration (by track id) in whole frames of the
  // clip, and the samples of a sound file beyond them.
  uint32_t clip_frames[kStatisticOutputs];
  uint32_t clip_extra_samples[kStatisticOutputs];
  // Edit units written to the files (P2: frames every file of the clip holds).
  uint32_t edit_units;
};

// One chunk of input handed to add_sample.
struct mxf_sample_record {
  uint8_t* data;
  uint32_t size;
  mxf_time_pair* time;      // may be NULL
  uint32_t timestamp_flag;  // non-zero: time is valid
  // When set, data is this block's: the engine may take it over (leaving it
  // null) instead of copying the bytes.
  BlockPtr* block = nullptr;
  // When set, data is null and the size bytes lie in that file: they go to
  // the output as a span, unread (whole DV frames only).
  const FileSpan* span = nullptr;
};

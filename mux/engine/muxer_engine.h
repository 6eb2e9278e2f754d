// The multiplexing engine behind one multiplexer object: it detects each
// input's elementary stream on its first bytes, sets up the tracks in the
// sample buffers and in every output's MXF file writer, assembles an edit
// unit whenever every track holds one, and at the end of all streams writes
// what is left and closes the files. Every piece of every file leaves as a
// write request on the owner's output queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "mux/engine/muxer_engine_interface.h"
#include "mux/engine/muxer_records.h"
#include "mux/engine/sample_buffer.h"
#include "mxf/file/engine_services.h"
#include "mxf/file/index_table.h"
#include "mxf/klv/identifiers.h"
#include "mxf/metadata/stream_description.h"
#include "parsing/core/mutex.h"
#include "parsing/elementary/mpeg_video/ves_headers.h"

class CBaseStream;
class CBufferedSample;
class CEditUnit;
class CMXFFile;
class CMuxer;

// Engine results beyond the shared ones.
constexpr int32_t kMuxTrackReady = 10;             // a track holds an edit unit, none was written
constexpr int32_t kMuxStreamNotSupported = -119;   // a stream this profile cannot carry
constexpr int32_t kMuxStreamNotRecognised = -121;  // no DV, MPEG-2 video or AES3 in the stream
constexpr int32_t kMuxUnsupportedRate = -122;      // a frame rate without an MXF edit rate
constexpr int32_t kMuxTruncatedStream = -123;      // a video stream ends inside a frame
constexpr int32_t kMuxProfileFull = -126;          // a stream beyond the tracks the profile carries

// Bytes of a stream's beginning that detection looks at first. Gathered
// first, whatever the chunking.
constexpr uint32_t kDetectionBytes = 65536;
// How far a stream's start is looked for, a window more at a time, when
// the first window holds none (a lost first frame, junk before the first
// sequence header); a stream not recognised in them is refused. Room for a
// whole lost frame of the largest DV kind (576000 bytes) and the frame
// after it, and a bound on what one stream holds before it is known.
constexpr uint32_t kStreamSearchBytes = 2 * 1024 * 1024;
// Output that may wait before the owner's state asks the caller to drain.
constexpr int64_t kBacklogLimit = 52428800;

// Key bases of the file writers' track maps.
constexpr uint8_t kTimecodeKeyBase = 0;
constexpr uint8_t kPictureKeyBase = 10;
constexpr uint8_t kSoundKeyBase = 20;

struct Rational {
  uint32_t numerator;
  uint32_t denominator;
};

// The edit rates of MPEG-2 frame_rate_code 1 to 8 (code 8, 60 frames per
// second, included); false for a reserved code.
bool MPEG2EditRate(uint8_t frame_rate_code, Rational* out);
// The frame_rate_code of an edit rate; 0 for a rate without one.
uint8_t MPEG2FrameRateCode(Rational rate);
// The frame_rate_code of the sequence header that MPEG-2 video detection
// takes in the bytes (the one its first picture follows; headers cut short
// or followed by no picture are passed over): 0 when there is none.
uint8_t DetectedMPEG2FrameRateCode(const uint8_t* data, uint32_t size);

// What the engine knows of a detected stream.
struct EngineTrack {
  uint32_t track_id = 0;
  uint32_t output_index = 0;
  uint32_t handler = 0;  // kHandlerVideo or kHandlerSound
  uint32_t codec = 0;    // kCodecDV, kCodecMPEG2 or kCodecAES3
  uint32_t codec_argument = 0;
  double rate = 0;  // frames per second, or the sample rate x 0.001
  uint32_t rate_numerator = 0;
  uint32_t rate_denominator = 0;
  // AES3: the video rate the audio accompanies.
  uint32_t frame_rate_numerator = 0;
  uint32_t frame_rate_denominator = 0;
  int64_t frame_duration = 0;  // 100 ns; 0 for AES3
  uint32_t frame_size = 0;     // DV bytes per frame
  uint32_t bytes_per_sample = 0;
  MXFStreamDescription description;
  bool ended = false;
  uint64_t sound_bytes_written = 0;  // sound bytes put in edit units (P2: in its file)
  uint64_t units_written = 0;        // access units put in edit units (P2: in its file)
  bool end_flag = false;
  uint64_t input_bytes = 0;
};

// How a P2 file's duration reads as frames of the clip's picture: kept past
// the end of the job, so a file cut short can be counted again.
struct ClipClock {
  uint32_t track_id = 0;
  bool sound = false;
  uint64_t samples_per_second = 0;  // x the picture rate's denominator
  uint64_t picture_rate = 0;        // its numerator; 0 without a picture
};

class CMuxerEngine final : public IMuxerEngine, public IMXFEngineServices {
 public:
  explicit CMuxerEngine(CMuxer& owner);
  ~CMuxerEngine() override;
  CMuxerEngine(const CMuxerEngine&) = delete;
  CMuxerEngine& operator=(const CMuxerEngine&) = delete;

  // ---- Set-up ----
  int32_t Init() override;
  int32_t Reset() override;
  void SetStreamCount(uint32_t count) override { stream_count_ = count; }
  int32_t AddStream(uint32_t stream_id, uint32_t output_index) override;

  // ---- Samples ----
  int32_t AddSample(uint32_t* stream, const mxf_sample_record* sample) override;
  int32_t EndOfStream(uint32_t* stream, uint32_t end_flag) override;
  void ReleaseOutputBytes(uint32_t size) override;
  int32_t CloseAfterFailure() override;
  int32_t StartStreamWhereLeft(uint32_t* stream) override;
  bool IsEnded() const override { return ended_; }
  int32_t UnitsAhead(uint32_t stream) override;
  uint32_t FrameSize(uint32_t stream) override;
  bool TakeNotice(uint32_t stream, StreamNotice* out) override;
  const char* RefusedStream() const override { return refused_stream_; }
  int32_t RewriteCutOutput(uint32_t output_index, uint64_t bytes_on_disk, MXFCutFile* out) override;

  // ---- Services of the file writers ----
  uint64_t GetOutputBytes(uint32_t output_index) override;
  uint64_t GetTrackBytes(uint32_t track_key) override;
  int32_t QueueOutput(mxf_output_request* request) override;
  uint32_t GetStreamCountValue() override { return stream_count_; }
  bool GetLegacyLayoutFlag() override { return settings_.mpeg2_label_v1 != 0; }
  uint32_t GetVideoFrameSize() override { return video_frame_size_; }
  uint32_t GetSoundSampleSize() override { return sound_sample_size_; }

  const char* clip_name() const { return clip_name_; }
  const UMID& material_umid() const { return material_umid_; }
  int64_t buffered_bytes() const { return buffered_bytes_; }

 private:
  bool IsP2() const { return settings_.muxer_type == kMuxerTypeP2Dvcpro; }
  bool IsXdcamHd() const { return settings_.muxer_type == kMuxerTypeXdcamHd; }

  // Set-up and tracks (muxer_engine.cpp).
  void FormatClipName(const UMID& umid);
  // Recognises the stream from its first bytes and sets up its track; the
  // stream word then holds the track id.
  int32_t DetectStreamType(uint32_t* stream, const uint8_t* data, uint32_t size);
  int32_t SetUpMPEG2Track(EngineTrack& track, const uint8_t* data, uint32_t size);
  // XDCAM HD carries 4:2:2 or Main profile at High level, 1080i at 29.97 or
  // 25 and 720p at 59.94 or 50 frames per second; anything else is refused
  // with a description of what it is.
  int32_t CheckXdcamHdPicture(const SPL_VES::VESSeqHdr& sequence, const SPL_VES::VESSeqExt& extension);
  // Says what a stream that none of the formats recognised holds: an
  // MPEG-2 sequence header without a picture after it, text, or the bytes
  // it begins with.
  void DescribeUnrecognised(const uint8_t* data, uint32_t size);
  // XDCAM HD carries one picture track and up to 8 sound channels: a
  // stream beyond them is refused (kMuxProfileFull), saying what it is.
  int32_t CheckRoomInProfile(const EngineTrack& track);
  int32_t SetUpDVTrack(EngineTrack& track, const uint8_t* data, uint32_t size);
  int32_t SetUpAES3Track(EngineTrack& track, const uint8_t* data, uint32_t size);
  // Numbers the track, renames its stream and creates its buffer.
  int32_t StartTrack(uint32_t* stream, EngineTrack track);
  int32_t RegisterTrack(const EngineTrack& track);
  int32_t WriteHeaders();
  uint32_t FindOutput(uint32_t stream_id) const;
  CMXFFile* FileOf(uint32_t output_index) const;

  // Sample intake, edit units and end of stream (muxer_engine_samples.cpp).
  int32_t TakeSample(uint32_t* stream, const mxf_sample_record& sample);
  int32_t GatherForDetection(uint32_t* stream, const uint8_t* data, uint32_t size);
  // Detects the stream from the first `looked_at` of its gathered bytes and
  // hands them all to its track; kMuxStreamNotRecognised with the bytes kept
  // when nothing was recognised in them.
  int32_t StartStream(uint32_t* stream, size_t looked_at);
  // Writes the file headers once every stream is known and every picture
  // track holds a whole picture, so that a picture stream without one is
  // refused before any file is begun.
  int32_t BeginFiles();
  // A picture stream that ended without a whole picture: what it holds, and
  // kMuxStreamNotRecognised.
  int32_t RefuseWithoutWholePicture(const EngineTrack& track);
  int32_t FeedTrack(uint32_t track_id, const uint8_t* data, uint32_t size, int64_t start, int64_t end,
                    BlockPtr* block = nullptr);
  int32_t FeedSpan(uint32_t track_id, const FileSpan& span, int64_t start, int64_t end);
  // After a track took a chunk (code: what the buffers answered), begins
  // the files when they can be and writes every edit unit the chunk
  // completed.
  int32_t WriteCompletedUnits(int32_t code);
  // A track that has ended and holds nothing more ends the clip's edit
  // units: what the other tracks queue past it can join none. Sound past
  // the last picture is counted as not written and let go at once; P2:
  // every file takes its units up to that picture as they come. Memory then
  // stays that of a few units, however long the other inputs run.
  int32_t ReleaseUnitsPastEndedTrack();
  bool TrackExhausted(uint32_t track_id) const;
  // Deletes the units a track holds that go into no file, counting them for
  // the host's warning.
  void DropUnitsNotWritten(uint32_t track_id);
  // The samples of each sound track that had units dropped: what was read
  // and not written.
  void RecordSamplesNotWritten();
  // The samples an AES3 track was given, its header left out.
  static uint64_t SoundBytesRead(const EngineTrack& track);
  // An ended track delivers its last unit at once, so the others need not
  // wait for the end of every stream to learn where it ends.
  int32_t FlushEndedTrack(uint32_t track_id);
  // Every sound track (OP1a) or file (P2) that ended before the picture is given silence
  // for each picture queued beyond its own units, so no accepted picture
  // waits for sound that cannot come. Sound that did not end (a stopped or
  // failed job) gets none: the file ends with the last sound read.
  int32_t PadSoundToPicture();
  // The silence each ended sound track holds in the file: what was written
  // beyond the samples read, partial units completed included.
  void RecordSilenceWritten();
  const CBuffer* PictureBuffer() const;
  bool EditUnitComplete() const;
  // XDCAM HD: every sound track holds the units up to a picture after which
  // the pictures written show whole, so a file ended by a stop, a failed
  // input or a failed write ends there and reads to its end.
  bool SoundReachesDisplayEnd() const;
  int32_t WriteEditUnits();
  int32_t WriteSample(const EngineTrack& track, CBufferedSample& sample, CEditUnit* edit_unit,
                      MXFIndexEntry& entry);
  int32_t QueueAppend(const EngineTrack& track, CBufferedSample& sample);
  // True when a video stream stops inside a frame: a parser left with a
  // frame or picture cut short.
  bool AnyTruncated() const;
  // The first video track that stops inside a frame (DV bytes that are not
  // a whole number of frames, or a parser left with a picture cut short);
  // 0 when none does.
  uint32_t TruncatedTrack() const;
  int32_t FinishAll();
  // Writes every edit unit the buffers still complete and, for P2, the track
  // durations; with drain_tracks each P2 file also takes what its track holds
  // beyond them. After a failure only whole units count, and what no edit
  // unit takes is counted as not written and let go.
  int32_t WriteRemainingUnits(bool drain_tracks, bool after_failure);
  // End of every stream: the pictures are delivered first, so sound that
  // ended before them is completed with silence ahead of its own rest.
  int32_t FlushTracks(bool after_failure);
  // Closes every file; the first negative code, after trying them all.
  int32_t CloseFiles();
  bool HeadersWritten() const { return headers_written_; }
  // P2: every picture a track holds goes into its file, and of each other
  // track as many units as there are pictures; the rest is not written.
  int32_t DrainClipTracks();
  // Puts the track's units in its file until it holds `units`.
  int32_t DrainTrack(uint32_t track_id, uint64_t units);
  void UpdateTrackDurations(const EngineTrack& track);
  // Keeps a P2 file's duration in the statistic as frames of the clip's
  // picture (sound: the whole frames its samples cover, and the rest), so
  // files that end apart can be told of.
  void RecordClipDuration(const ClipClock& clock, uint64_t duration);
  ClipClock ClipClockOf(const EngineTrack& track) const;

  CMuxer& owner_;
  CMutex mutex_;
  std::unique_ptr<CBuffersManager> buffers_;
  std::unique_ptr<CBaseStream> byte_stream_;
  mxf_muxer_settings settings_{};
  std::map<uint32_t, EngineTrack> tracks_;  // by track id
  // Bytes of streams not yet recognised, by stream id.
  std::map<uint32_t, std::vector<uint8_t>> detection_bytes_;
  uint32_t stream_count_ = 0;
  uint32_t detected_streams_ = 0;
  bool headers_written_ = false;
  bool ended_ = false;
  // Input bytes accepted minus output bytes released: output has headers
  // and indexes of its own, so this may go below zero.
  int64_t buffered_bytes_ = 0;
  // Output index -> the stream (later track) ids routed to it.
  std::map<uint32_t, std::vector<uint32_t>> output_streams_;
  std::map<uint32_t, std::unique_ptr<CMXFFile>> files_;  // by output index
  std::map<uint32_t, ClipClock> clip_clocks_;            // P2, by output index
  char clip_name_[9] = {};
  uint32_t video_frame_size_ = 0;
  uint32_t sound_sample_size_ = 0;
  uint32_t drop_frame_ = 0;
  uint32_t start_timecode_ = 0;
  uint32_t edit_units_written_ = 0;
  UMID material_umid_;
  char refused_stream_[256] = {};
};

// The engine factory that the multiplexer object uses by default.
std::unique_ptr<IMuxerEngine> mxf_make_muxer_engine(CMuxer& owner);

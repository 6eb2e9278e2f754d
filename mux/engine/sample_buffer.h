// Sample buffers: one CBuffer per track takes the track's raw bytes, lets its
// stream parser cut them into access units and queues those units until the
// engine takes them for an edit unit. CBuffersManager owns the buffers,
// knows which of them hold a complete edit unit and keeps the edit-unit
// durations that the video track dictates, so sound tracks are cut at the
// same times.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "mux/bufstreams/file_span.h"
#include "mux/engine/media_time.h"
#include "mux/engine/muxer_records.h"
#include "mxf/file/block_pool.h"
#include "mxf/file/index_table.h"

class CStreamParserBase;
class CBuffersManager;

// Four characters packed big-endian, as handler and codec codes are stored.
constexpr uint32_t FourCC(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

constexpr uint32_t kHandlerVideo = FourCC("vide");
constexpr uint32_t kHandlerSound = FourCC("soun");

constexpr uint32_t kCodecDV = FourCC("dv  ");
constexpr uint32_t kCodecMPEG2 = FourCC("mpg2");
constexpr uint32_t kCodecMPEG4 = FourCC("mpg4");
constexpr uint32_t kCodecH264 = FourCC("h264");
constexpr uint32_t kCodecAVC = FourCC("avc ");
constexpr uint32_t kCodecAAC = FourCC("aac ");
constexpr uint32_t kCodecMP3 = FourCC("mp3 ");
constexpr uint32_t kCodecAES3 = FourCC("aes3");

// What a buffer knows of its track.
struct BufferTrackDescriptor {
  uint32_t track_id = 0;
  uint32_t handler = 0;         // kHandlerVideo or kHandlerSound
  uint32_t codec = 0;           // kCodec...
  uint32_t codec_argument = 0;  // handed to the AAC parser
  uint32_t time_scale = 0;      // frame rate x 1000, rounded down to a multiple of 10
  uint32_t frame_size = 0;      // bytes per DV frame
};

// One access unit: a copy of its bytes (or the span of the input file that
// holds them), its times and the index fields.
class CBufferedSample {
 public:
  // Takes the block; a size below 1 or a null block keeps no data.
  CBufferedSample(BlockPtr data, int32_t size, int64_t start, int64_t end);
  // A unit left in the input file: no data, the span's size.
  CBufferedSample(const FileSpan& span, int64_t start, int64_t end);
  virtual ~CBufferedSample() = default;

  // A sample holding a copy of the bytes; null when memory runs out.
  static std::unique_ptr<CBufferedSample> Create(const uint8_t* data, int32_t size, int64_t start,
                                                 int64_t end);

  // The size, with *out the block; 0 (and null) when there is no data (a
  // unit held as a span has none).
  int32_t GetData(uint8_t** out) const;
  // Replaces the block with a copy; 0, or -29 when it cannot be allocated.
  int32_t SetData(const uint8_t* data, int32_t size);
  // Hands the block to the caller; the sample keeps its size.
  BlockPtr DetachData() { return std::move(data_); }
  int32_t size() const { return size_; }
  // Where the unit's bytes lie when they were not read; null otherwise.
  const FileSpan* span() const { return span_.size != 0 ? &span_ : nullptr; }

  void SetTimes(int64_t start, int64_t end, int64_t duration) {
    this->start = start;
    this->end = end;
    this->duration = duration;
  }

  uint32_t picture_type = 0;  // 1 I, 2 P, 3 B; 0 otherwise
  int64_t start;
  int64_t end;
  int64_t duration;
  uint32_t key_frame = 0;
  uint32_t temporal_offset = 0;   // low byte: the index entry's temporal offset
  uint32_t key_frame_offset = 0;  // low byte: the index entry's key-frame offset
  uint8_t flags = 0;              // the index entry's flags
  // Set by the buffer: the units up to this one show every picture they
  // hold and need none after them.
  bool ends_display = false;

 private:
  BlockPtr data_;
  int32_t size_ = 0;
  FileSpan span_;
};

class CBuffer {
 public:
  enum class Mode : uint32_t {
    kByDuration = 0,     // sound cut at the video track's edit-unit durations
    kBySampleCount = 1,  // a fixed number of units per edit unit (video, AES3)
  };

  // Creates the buffer with the parser for the descriptor's codec; null when
  // memory runs out or the codec has no parser.
  static std::unique_ptr<CBuffer> Create(const BufferTrackDescriptor& track, CBuffersManager& manager,
                                         uint32_t parser_option);
  ~CBuffer();
  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;

  // Hands the bytes to the parser (with block set, data is that block's,
  // which the parser may take over): 0, or the parser's negative code (-29:
  // out of memory, nothing of the chunk taken).
  int32_t AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end, BlockPtr* block = nullptr);
  // Hands the parser a unit left in the input file: 0, or the parser's
  // negative code (-25 from a parser that takes no spans).
  int32_t AddSpan(const FileSpan& span, int64_t start, int64_t end);
  // End of stream: the parser delivers what remains (after a failure only
  // whole units) and forgets its state. 0, or the parser's negative code
  // when the last unit was not delivered.
  int32_t Flush(bool whole_units_only = false);
  // At the end of stream: true when the parser holds a unit cut short.
  bool EndsInsideUnit() const;
  // The input has ended after input_bytes bytes: the parser leaves out the
  // bytes at its end that belong to no unit.
  int32_t EndInput(uint64_t input_bytes);
  // At the end of stream: true when the track was given a whole unit.
  bool HoldsWholeUnit() const;
  // The parser's oldest remark on the input not yet taken; false when none.
  bool TakeNotice(StreamNotice* out);
  // Called by the parser for every complete unit; the buffer owns it then.
  // 0, or -29 when it cannot be queued (the sample is then deleted).
  int32_t Push(std::unique_ptr<CBufferedSample> sample);

  // The oldest sample, still queued; null when the queue is empty.
  CBufferedSample* Front() const { return queue_.empty() ? nullptr : queue_.front().get(); }
  // Removes the oldest sample and hands it to the caller (null when empty);
  // its bytes count towards the track's byte total (what its file holds).
  std::unique_ptr<CBufferedSample> TakeFront();
  // As TakeFront for a sample let go unwritten: its bytes count towards no
  // total, so a file's length never includes them.
  std::unique_ptr<CBufferedSample> DropFront();
  // How many of the oldest queued samples, at most `limit`, reach the first
  // point after which every unit taken shows whole: none of them points to
  // a later one. 0 when there is none within the limit.
  size_t UnitsToDisplayEnd(size_t limit) const;
  // How many of the queued samples (oldest first) form the next edit unit,
  // and their bytes.
  void CountForEditUnit(uint32_t* count, int64_t* bytes);

  // Deletes every queued sample, zeroes the counters and resets the parser.
  void Reset();

  // True when the queue holds a complete edit unit.
  bool IsReady() const;
  // Whether the buffer belongs in the ready set: a complete edit unit, or
  // after the end of stream any sample at all.
  bool CanGiveEditUnit() const { return !queue_.empty() && (flushed_ || IsReady()); }

  const BufferTrackDescriptor& track() const { return track_; }
  uint32_t time_scale() const { return track_.time_scale; }
  Mode mode() const { return mode_; }
  size_t queued() const { return queue_.size(); }
  // Units the parser cut but holds back (pictures waiting for their group).
  size_t held_units() const;
  // True once the parser delivered what it held at the end of stream.
  bool flushed() const { return flushed_; }
  // Bytes of every sample taken from the buffer so far.
  int64_t bytes_taken() const { return bytes_taken_; }
  // Bytes of the queued samples.
  int64_t queued_bytes() const { return bytes_pushed_ - bytes_taken_ - bytes_dropped_; }

 private:
  // Removes the oldest sample, adding its bytes to the given count.
  std::unique_ptr<CBufferedSample> PopFront(int64_t& counted_bytes);

  friend class CBuffersManager;
  CBuffer(const BufferTrackDescriptor& track, CBuffersManager& manager);

  CBuffersManager& manager_;
  BufferTrackDescriptor track_;
  Mode mode_ = Mode::kByDuration;
  std::deque<std::unique_ptr<CBufferedSample>> queue_;
  int64_t queued_duration_ = 0;   // of the queued samples
  int64_t carried_duration_ = 0;  // beyond the last edit unit's boundary (by duration)
  int64_t pending_duration_ = 0;  // since the last boundary pushed (by count)
  uint64_t samples_pushed_ = 0;
  int64_t bytes_pushed_ = 0;
  int64_t bytes_taken_ = 0;
  int64_t bytes_dropped_ = 0;
  CDisplayEnds display_ends_;  // of the units pushed
  uint32_t samples_per_edit_unit_ = 1;
  bool flushed_ = false;
  std::unique_ptr<CStreamParserBase> parser_;
};

class CBuffersManager {
 public:
  // parser_option goes to every parser (nonzero: take the chunk times as
  // they are).
  explicit CBuffersManager(uint32_t parser_option = 0) : parser_option_(parser_option) {}
  ~CBuffersManager();
  CBuffersManager(const CBuffersManager&) = delete;
  CBuffersManager& operator=(const CBuffersManager&) = delete;

  // The track's buffer, made on first use; the frame duration (100 ns) of a
  // video or sound track sets the manager's duration of that kind. Null when
  // memory runs out or the codec has no parser.
  CBuffer* SetUpTrack(const BufferTrackDescriptor& track, int64_t frame_duration);
  CBuffer* Find(uint32_t track_id, bool ready_only = false) const;
  // -30 when the track has no buffer, a negative parser code, 10 when the
  // buffer now holds a complete edit unit, else 0.
  int32_t AddData(uint32_t track_id, const uint8_t* data, uint32_t size, int64_t start, int64_t end,
                  BlockPtr* block = nullptr);
  // As AddData, for a unit left in the input file.
  int32_t AddSpan(uint32_t track_id, const FileSpan& span, int64_t start, int64_t end);
  // Sound that ended before the picture: the track's parser completes its
  // last unit with silence, or adds a unit of silence. The samples added,
  // or a negative code.
  int32_t AddSilence(uint32_t track_id);

  size_t ReadyCount() const { return ready_.size(); }
  // Round robin over the ready buffers; null when none is ready.
  CBuffer* NextReady();
  // The first ready buffer of that handler in track order; the round robin
  // goes on behind it.
  CBuffer* FindReadyByHandler(uint32_t handler);
  // Takes out of the ready set every buffer that lacks samples for its next
  // edit unit.
  void Prune();
  // End of all streams: every parser delivers its rest (after a failure only
  // whole units) and every buffer counts as ready. 0, or the first parser's
  // negative code.
  int32_t FlushAll(bool whole_units_only = false);
  // As FlushAll, for one track.
  int32_t FlushTrack(uint32_t track_id, bool whole_units_only = false);

  size_t TrackCount() const { return buffers_.size(); }
  // The id of the index-th buffer in track order; 0 when out of range.
  uint32_t TrackIdAt(size_t index) const;
  int64_t TrackBytes(uint32_t track_id) const;

  // The duration of the next edit unit: samples per edit unit x the sound
  // duration while there is no video track, else the oldest boundary the
  // video track pushed (unknown when none is waiting), removed with pop.
  int64_t NextBoundary(bool pop);

  // Resets every buffer and empties the ready set.
  void Reset();

  int64_t video_frame_duration() const { return video_frame_duration_; }
  int64_t sound_frame_duration() const { return sound_frame_duration_; }
  uint32_t time_scale() const { return time_scale_; }

 private:
  friend class CBuffer;
  void PushBoundary(int64_t duration, const CBuffer& from);
  // What AddData and AddSpan answer once the buffer has taken a chunk.
  int32_t AfterChunk(CBuffer& buffer, int32_t result);
  void SetMode(CBuffer& buffer);
  bool MarkReady(CBuffer& buffer);

  uint32_t parser_option_;
  std::map<uint32_t, std::unique_ptr<CBuffer>> buffers_;
  std::map<uint32_t, CBuffer*> ready_;
  std::map<uint32_t, CBuffer*>::iterator cursor_ = ready_.end();
  int64_t video_frame_duration_ = -1;
  int64_t sound_frame_duration_ = -1;
  std::deque<int64_t> boundaries_;
  uint32_t first_video_track_ = 0;
  bool has_video_ = false;
  uint32_t samples_per_edit_unit_ = 1;
  uint32_t time_scale_ = 0;
};

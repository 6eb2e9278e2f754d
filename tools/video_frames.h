// Counts the pictures of a DV or MPEG-2 video stream as its bytes pass, and
// finds their frame rate, so a host can tell its progress in frames and in
// media time. Any other stream (AES3, WAV) counts no frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tools {

class VideoFrameCounter {
 public:
  // The stream's next bytes.
  void add(const uint8_t* data, size_t size);
  // The stream has ended: its last frame counts when it is whole.
  void end();

  // The whole frames of the stream's first format so far: a frame counts
  // once its last byte has passed and it is known to have ended (the next
  // frame begins, or the stream ends with it whole), as a job hands it on;
  // a frame cut short, and the frames from one of another format on (a DV
  // frame of another length, an MPEG-2 sequence of another picture size or
  // rate), which fail a job, never do.
  uint64_t frames() const { return frames_; }
  // Frames a second; 0 while not known (or not a video stream).
  double frame_rate() const { return frame_rate_; }
  bool is_video() const { return kind_ == Kind::kDV || kind_ == Kind::kMPEG2; }
  bool is_dv() const { return kind_ == Kind::kDV; }
  // DV: a frame's header block at `block`. The second frame of a 720-line
  // pair begins in DIF channel 2, whose header block a 1080-line frame
  // carries inside it: it begins a frame in 720-line streams only.
  bool begins_dv_frame(const uint8_t* block) const;

 private:
  enum class Kind { kUnknown, kDV, kMPEG2, kOther };

  void decide_kind(const uint8_t* data, size_t size);
  void add_dv(const uint8_t* data, size_t size);
  void examine_dif_block();
  void end_dv_frame();
  void add_mpeg2(const uint8_t* data, size_t size);
  void on_start_code(uint8_t code);
  void on_start_code_payload();
  void step_mpeg2(uint8_t byte);
  void end_picture();
  uint32_t macroblock_rows() const;
  void frame_ended(bool another_format);

  Kind kind_ = Kind::kUnknown;
  bool ended_ = false;
  bool format_changed_ = false;
  uint64_t frames_ = 0;
  double frame_rate_ = 0.0;
  uint8_t head_[4] = {};  // the stream's first bytes, to tell its kind
  size_t head_size_ = 0;

  // DV: the DIF block being filled; the frames begun; the first frame's
  // system and 720-line mark; the frame being passed: its blocks and DIF
  // channels so far, its system; the first whole frame's length.
  uint8_t block_[80] = {};
  size_t block_filled_ = 0;
  uint64_t dv_frames_begun_ = 0;
  bool system625_ = false;
  bool hd720_ = false;
  uint64_t frame_blocks_ = 0, frame_channels_ = 0;
  bool frame_system625_ = false;
  uint64_t first_frame_bytes_ = 0;

  // MPEG-2: the last three bytes, and the start code whose first bytes are
  // being gathered; the first sequence header's size and rate bytes, the
  // picture height and scan; the picture being passed: its structure and
  // the lowest row its slices began in; the field pictures ended.
  uint32_t recent_ = 0xFFFFFF;
  uint8_t payload_code_ = 0;
  uint8_t payload_[8] = {};
  size_t payload_wanted_ = 0, payload_filled_ = 0;
  uint8_t first_sequence_[4] = {};
  bool sequence_seen_ = false;
  uint32_t height_ = 0;
  bool progressive_ = true;
  bool picture_open_ = false;
  uint8_t structure_ = 0;
  uint32_t rows_seen_ = 0;
  uint64_t fields_ = 0;
};

// The frames of a DV or MPEG-2 video file that a job reads, counted up to
// how far the job has read it through a descriptor of the tally's own: the
// file is read once by the job, and only so far again as is counted. A DV
// frame is counted from its header blocks alone (one small read for each of
// its channels), an MPEG-2 picture as VideoFrameCounter counts it. The
// frames read are counted, never told: a count that stops short of where
// the job read gives the frames read so far, fewer than the job read. A
// frame cut short by the file's end is never counted.
class VideoFileTally {
 public:
  // Nothing for a file that is not DV or MPEG-2 video.
  static std::optional<VideoFileTally> open(const std::string& path);

  // Counts on up to `position`, then on until at least `frames` are
  // counted or to the file's end (every frame a job's output holds was
  // read, whether the read showed in the job's descriptor or not), reading
  // no more than about `budget` bytes in all, each read counted as a
  // further kReadCost bytes (a DV frame is counted from a few small reads).
  void count_to(uint64_t position, uint64_t budget, uint64_t frames = 0);
  static constexpr uint64_t kReadCost = 2048;

  // The frames read, as far as counted, and the file's frames: counted to
  // the file's end, or told from what is left after the frames counted (a
  // DV file's from its frames' length, exact while they keep one; an
  // MPEG-2 file's from the frames per byte counted, an estimate).
  struct Estimate {
    uint64_t read = 0;
    uint64_t total = 0;
    bool total_approximate = false;
  };
  Estimate estimate() const;

  // The whole frames within counted_bytes().
  uint64_t frames() const;
  uint64_t counted_bytes() const { return counted_; }
  uint64_t file_bytes() const { return file_bytes_; }
  double frame_rate() const { return counter_.frame_rate(); }
  bool is_dv() const { return counter_.is_dv(); }
  // DV: a frame of another length than the first has been counted or comes
  // next, or the file's last frame is not where frames of the first's
  // length put it.
  bool lengths_vary() const { return lengths_vary_; }
  // DV: the length of the frame counted last.
  uint64_t last_frame_bytes() const { return last_frame_bytes_; }

 private:
  // The tally's own descriptor on the file, closed with it.
  class Descriptor {
   public:
    explicit Descriptor(int value) : value_(value) {}
    Descriptor(Descriptor&& other) noexcept : value_(other.value_) { other.value_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
      std::swap(value_, other.value_);
      return *this;
    }
    ~Descriptor();
    int get() const { return value_; }

   private:
    int value_;
  };

  VideoFileTally(int descriptor, uint64_t file_bytes) : descriptor_(descriptor), file_bytes_(file_bytes) {}

  // Each returns what it cost (see count_to).
  uint64_t count_on(uint64_t position, uint64_t budget);
  uint64_t count_frames(uint64_t frames, uint64_t budget);
  uint64_t count_dv_to(uint64_t position, uint64_t budget);
  uint64_t count_mpeg2_to(uint64_t position, uint64_t budget);
  // The length of the DV frame whose header block is at `start`.
  uint64_t dv_frame_bytes(uint64_t start, const uint8_t* header);
  bool last_frame_in_step();
  // A DV frame of `length` bytes begins at `start`.
  bool frame_of_length_at(uint64_t start, uint64_t length);
  bool read_block(uint64_t offset, uint8_t* block);
  // pread, its cost added to spent_.
  ssize_t read_at(uint64_t offset, uint8_t* data, size_t size);

  Descriptor descriptor_;
  uint64_t file_bytes_;
  uint64_t counted_ = 0;
  uint64_t spent_ = 0;  // what the counts cost so far (see count_to)
  VideoFrameCounter counter_;  // MPEG-2: every byte counted; DV: the first frame's, for its kind and rate
  std::vector<uint8_t> chunk_;  // MPEG-2: the bytes being counted
  // DV: frames counted by their header blocks; where the next is looked for.
  uint64_t dv_frames_ = 0;
  uint64_t first_frame_bytes_ = 0, last_frame_bytes_ = 0;
  bool lengths_vary_ = false;
};

}  // namespace tools

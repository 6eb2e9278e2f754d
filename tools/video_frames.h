// Counts the pictures of a DV or MPEG-2 video stream as its bytes pass, and
// finds their frame rate, so a host can tell its progress in frames and in
// media time. Any other stream (AES3, WAV) counts no frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tools {

class VideoFrameCounter {
 public:
  // keep_starts: remember where each frame begins, for frames_read.
  explicit VideoFrameCounter(bool keep_starts = false) : keep_starts_(keep_starts) {}

  // The stream's next bytes.
  void add(const uint8_t* data, size_t size);

  // Reads a whole file through add; false when it cannot be read.
  bool add_file(const char* path);

  uint64_t frames() const { return frames_; }
  // Frames a second; 0 while not known (or not a video stream).
  double frame_rate() const { return frame_rate_; }
  bool is_video() const { return kind_ == Kind::kDV || kind_ == Kind::kMPEG2; }

  // Of a stream added whole (keep_starts): the frames that lie wholly in its
  // first `position` bytes.
  uint64_t frames_read(uint64_t position) const;

 private:
  enum class Kind { kUnknown, kDV, kMPEG2, kOther };

  void decide_kind(const uint8_t* data, size_t size);
  void add_dv(const uint8_t* data, size_t size);
  void examine_dif_block();
  void add_mpeg2(const uint8_t* data, size_t size);
  void on_start_code(uint8_t code);
  void on_start_code_payload();
  void count_frame_at(uint64_t offset);

  bool keep_starts_;
  Kind kind_ = Kind::kUnknown;
  uint64_t offset_ = 0;  // bytes added so far
  uint64_t frames_ = 0;
  double frame_rate_ = 0.0;
  std::vector<uint64_t> starts_;
  uint8_t head_[4] = {};  // the stream's first bytes, to tell its kind
  size_t head_size_ = 0;

  // DV: the DIF block being filled; the first frame's system.
  uint8_t block_[80] = {};
  size_t block_filled_ = 0;
  bool system625_ = false;

  // MPEG-2: the last three bytes, and the start code whose first bytes are
  // being gathered.
  uint32_t recent_ = 0xFFFFFF;
  uint8_t payload_code_ = 0;
  uint8_t payload_[4] = {};
  size_t payload_wanted_ = 0, payload_filled_ = 0;
  uint64_t fields_ = 0;  // field pictures seen: two make one frame
};

}  // namespace tools

// Counts the pictures of a DV or MPEG-2 video stream as its bytes pass, and
// finds their frame rate, so a host can tell its progress in frames and in
// media time. Any other stream (AES3, WAV) counts no frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tools {

class VideoFrameCounter {
 public:
  // The stream's next bytes.
  void add(const uint8_t* data, size_t size);

  uint64_t frames() const { return frames_; }
  // Frames a second; 0 while not known (or not a video stream).
  double frame_rate() const { return frame_rate_; }
  bool is_video() const { return kind_ == Kind::kDV || kind_ == Kind::kMPEG2; }
  bool is_dv() const { return kind_ == Kind::kDV; }
  // DV: the first frame's length, once the second frame has begun; 0 before.
  uint64_t first_frame_bytes() const { return first_frame_bytes_; }
  // MPEG-2: the bit rate the sequence header states, bits a second; 0 while
  // not known.
  uint64_t bit_rate() const { return bit_rate_value_ * 400; }

 private:
  enum class Kind { kUnknown, kDV, kMPEG2, kOther };

  void decide_kind(const uint8_t* data, size_t size);
  void add_dv(const uint8_t* data, size_t size);
  void examine_dif_block();
  void add_mpeg2(const uint8_t* data, size_t size);
  void on_start_code(uint8_t code);
  void on_start_code_payload();

  Kind kind_ = Kind::kUnknown;
  uint64_t offset_ = 0;  // bytes added so far
  uint64_t frames_ = 0;
  double frame_rate_ = 0.0;
  uint8_t head_[4] = {};  // the stream's first bytes, to tell its kind
  size_t head_size_ = 0;

  // DV: the DIF block being filled; the first frame's system and length.
  uint8_t block_[80] = {};
  size_t block_filled_ = 0;
  bool system625_ = false;
  uint64_t first_frame_bytes_ = 0;

  // MPEG-2: the last three bytes, and the start code whose first bytes are
  // being gathered.
  uint32_t recent_ = 0xFFFFFF;
  uint8_t payload_code_ = 0;
  uint8_t payload_[8] = {};
  size_t payload_wanted_ = 0, payload_filled_ = 0;
  uint64_t fields_ = 0;  // field pictures seen: two make one frame
  uint64_t bit_rate_value_ = 0;  // in units of 400 bit/s
};

// A video file's frames told from its size and first bytes alone, so that
// the file is read once, by the job: a DV file's frames from its first
// frame's length (exact while its frames keep that length), an MPEG-2
// stream's from the bit rate its sequence header states (approximate).
struct VideoFileFrames {
  double bytes_per_frame = 0.0;
  double frame_rate = 0.0;  // 0: not known
  bool approximate = false;
  uint64_t file_bytes = 0;

  // The frames wholly within the first `bytes` of the file.
  uint64_t frames_in(uint64_t bytes) const {
    return static_cast<uint64_t>(static_cast<double>(bytes) / bytes_per_frame + (approximate ? 0.5 : 0.0));
  }
  uint64_t total() const { return frames_in(file_bytes); }
};

// Nothing for a file that is not DV or MPEG-2 video, or whose first bytes
// do not tell (an MPEG-2 stream without a stated bit rate).
std::optional<VideoFileFrames> video_file_frames(const std::string& path);

}  // namespace tools

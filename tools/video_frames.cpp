#include "tools/video_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tools {

namespace {

constexpr size_t kDifBlockBytes = 80;
constexpr size_t kKindBytes = 3;

// A DIF header block (section type 0) of sequence 0, channel 0, its
// reserved bits set: the first block of every frame. (Zeroed bytes are not.)
bool is_frame_header(const uint8_t* block) {
  return (block[0] & 0xE0) == 0 && block[1] == 0x07 && block[2] == 0;
}

bool is_start_code_prefix(const uint8_t* bytes) {
  return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1;
}

// The frame rates of an MPEG-2 sequence header's frame_rate_code 1 to 8.
constexpr double kMpeg2FrameRates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionStartCode = 0xB5;
constexpr uint8_t kPictureCodingExtension = 8;
constexpr uint8_t kFramePicture = 3;

}  // namespace

void VideoFrameCounter::add(const uint8_t* data, size_t size) {
  if (kind_ == Kind::kUnknown) {
    const size_t take = std::min(size, kKindBytes - head_size_);
    std::memcpy(head_ + head_size_, data, take);
    head_size_ += take;
    data += take;
    size -= take;
    if (head_size_ < kKindBytes) return;
    decide_kind(head_, head_size_);
  }
  if (kind_ == Kind::kDV) add_dv(data, size);
  if (kind_ == Kind::kMPEG2) add_mpeg2(data, size);
}

void VideoFrameCounter::decide_kind(const uint8_t* head, size_t size) {
  kind_ = is_frame_header(head) ? Kind::kDV : is_start_code_prefix(head) ? Kind::kMPEG2 : Kind::kOther;
  if (kind_ == Kind::kDV) add_dv(head, size);
  if (kind_ == Kind::kMPEG2) add_mpeg2(head, size);
}

bool VideoFrameCounter::add_file(const char* path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) return false;
  std::vector<uint8_t> buffer(1 << 20);
  size_t got = 0;
  // Not a video stream: nothing more to count.
  while (kind_ != Kind::kOther && (got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
    add(buffer.data(), got);
  return std::ferror(file.get()) == 0;
}

uint64_t VideoFrameCounter::frames_read(uint64_t position) const {
  if (position >= offset_) return frames_;
  // A frame is read whole once the next one begins within what was read.
  const auto next = std::upper_bound(starts_.begin(), starts_.end(), position);
  return next == starts_.begin() ? 0 : static_cast<uint64_t>(next - starts_.begin()) - 1;
}

void VideoFrameCounter::count_frame_at(uint64_t offset) {
  ++frames_;
  if (keep_starts_) starts_.push_back(offset);
}

// ---- DV: one frame per header block of sequence 0, channel 0 ----

void VideoFrameCounter::add_dv(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t take = std::min(size, kDifBlockBytes - block_filled_);
    std::memcpy(block_ + block_filled_, data, take);
    block_filled_ += take;
    offset_ += take;
    data += take;
    size -= take;
    if (block_filled_ < kDifBlockBytes) return;
    examine_dif_block();
    block_filled_ = 0;
  }
}

void VideoFrameCounter::examine_dif_block() {
  const uint64_t block_offset = offset_ - kDifBlockBytes;
  if (is_frame_header(block_)) {
    if (frames_ == 0) {
      system625_ = (block_[3] & 0x80) != 0;
      frame_rate_ = system625_ ? 25.0 : 30000.0 / 1001;
    }
    count_frame_at(block_offset);
    return;
  }
  // The first frame's video auxiliary block tells 720-line progressive
  // pictures, which come at twice the rate of the frame system.
  if (frames_ == 1 && (block_[0] & 0xE0) == 0x40) {
    for (size_t pack = 3; pack + 5 <= kDifBlockBytes; pack += 5)
      if (block_[pack] == 0x60 && (block_[pack + 3] & 0x1F) == 0x18)
        frame_rate_ = system625_ ? 50.0 : 60000.0 / 1001;
  }
}

// ---- MPEG-2 video: one frame per frame picture or pair of field pictures ----

void VideoFrameCounter::add_mpeg2(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    ++offset_;
    if (payload_wanted_ > 0) {
      payload_[payload_filled_++] = byte;
      if (payload_filled_ == payload_wanted_) {
        payload_wanted_ = 0;
        on_start_code_payload();
      }
    }
    if (recent_ == 0x000001) on_start_code(byte);
    recent_ = ((recent_ << 8) | byte) & 0xFFFFFF;
  }
}

void VideoFrameCounter::on_start_code(uint8_t code) {
  if (code == kPictureStartCode) count_frame_at(offset_ - 4);
  if (code == kSequenceHeaderCode || code == kExtensionStartCode) {
    payload_code_ = code;
    payload_filled_ = 0;
    payload_wanted_ = code == kSequenceHeaderCode ? 4 : 3;
  }
}

void VideoFrameCounter::on_start_code_payload() {
  if (payload_code_ == kSequenceHeaderCode) {
    const uint8_t code = payload_[3] & 0x0F;
    if (code >= 1 && code <= 8) frame_rate_ = kMpeg2FrameRates[code - 1];
    return;
  }
  if (payload_[0] >> 4 != kPictureCodingExtension || (payload_[2] & 3) == kFramePicture) return;
  // The second field of a pair belongs to the frame its first one began.
  if (++fields_ % 2 == 0 && frames_ > 0) {
    --frames_;
    if (keep_starts_ && !starts_.empty()) starts_.pop_back();
  }
}

}  // namespace tools

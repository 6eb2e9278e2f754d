#include "tools/video_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>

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
constexpr uint8_t kSequenceExtension = 1;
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
    if (frames_ == 1) first_frame_bytes_ = block_offset;
    ++frames_;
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
  if (code == kPictureStartCode) ++frames_;
  if (code == kSequenceHeaderCode || code == kExtensionStartCode) {
    payload_code_ = code;
    payload_filled_ = 0;
    payload_wanted_ = code == kSequenceHeaderCode ? 7 : 4;
  }
}

void VideoFrameCounter::on_start_code_payload() {
  if (payload_code_ == kSequenceHeaderCode) {
    const uint8_t code = payload_[3] & 0x0F;
    if (code >= 1 && code <= 8) frame_rate_ = kMpeg2FrameRates[code - 1];
    // bit_rate_value: 18 bits after the frame rate code.
    bit_rate_value_ = (bit_rate_value_ & ~uint64_t{0x3FFFF}) |
                      (uint64_t{payload_[4]} << 10 | uint64_t{payload_[5]} << 2 | payload_[6] >> 6);
    return;
  }
  if (payload_[0] >> 4 == kSequenceExtension) {
    // bit_rate_extension: the 12 bits above bit_rate_value.
    const uint64_t extension = uint64_t{payload_[2] & 0x1Fu} << 7 | payload_[3] >> 1;
    bit_rate_value_ = (bit_rate_value_ & 0x3FFFF) | extension << 18;
    return;
  }
  if (payload_[0] >> 4 != kPictureCodingExtension || (payload_[2] & 3) == kFramePicture) return;
  // The second field of a pair belongs to the frame its first one began.
  if (++fields_ % 2 == 0 && frames_ > 0) --frames_;
}

// ---- A file's frames from its first bytes ----

std::optional<VideoFileFrames> video_file_frames(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  struct stat info {};
  if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  VideoFileFrames frames;
  frames.file_bytes = static_cast<uint64_t>(info.st_size);
  // A DV frame and the next one's header block, or an MPEG-2 stream's
  // sequence header and extension, lie within the first frame's length.
  constexpr size_t kChunk = 1 << 16;
  constexpr size_t kLongestLook = 640 * 1024;
  VideoFrameCounter counter;
  std::vector<uint8_t> buffer(kChunk);
  size_t looked = 0;
  // Until the counter knows: DV once its second frame begins, MPEG-2 once
  // its first picture begins (the headers come before it).
  while (looked < kLongestLook && counter.first_frame_bytes() == 0 && !(counter.is_video() && !counter.is_dv() && counter.frames() > 0)) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (got == 0) break;
    counter.add(buffer.data(), got);
    looked += got;
    if (!counter.is_video() && looked >= 4) return std::nullopt;
  }
  frames.frame_rate = counter.frame_rate();
  if (counter.is_dv()) {
    // A file of one frame has no second to end the first.
    const uint64_t frame_bytes = counter.first_frame_bytes() != 0 ? counter.first_frame_bytes() : frames.file_bytes;
    if (frame_bytes == 0) return std::nullopt;
    frames.bytes_per_frame = static_cast<double>(frame_bytes);
    return frames;
  }
  if (!counter.is_video() || counter.bit_rate() == 0 || frames.frame_rate <= 0.0) return std::nullopt;
  frames.bytes_per_frame = static_cast<double>(counter.bit_rate()) / 8.0 / frames.frame_rate;
  frames.approximate = true;
  return frames;
}

}  // namespace tools

#include "tools/video_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

namespace {

constexpr size_t kDifBlockBytes = 80;
constexpr size_t kKindBytes = 3;
// A DV frame's first channel with its video auxiliary blocks, or an MPEG-2
// stream's sequence header.
constexpr size_t kFirstLook = 16 * 1024;
constexpr size_t kChunkBytes = 1 << 20;
// One DIF channel: 10 (525-line) or 12 (625-line) sequences of 150 blocks.
constexpr uint64_t kChannelBytes525 = 10 * 150 * kDifBlockBytes;
constexpr uint64_t kChannelBytes625 = 12 * 150 * kDifBlockBytes;
constexpr uint64_t kMostChannels = 4;

// A DIF header block (section type 0) of sequence 0, channel 0, its
// reserved bits set: the first block of every frame. (Zeroed bytes are not.)
bool is_frame_header(const uint8_t* block) {
  return (block[0] & 0xE0) == 0 && block[1] == 0x07 && block[2] == 0;
}

// The header block of sequence 0, channel 2: ID byte 1 bit 2 clear.
bool is_second_of_pair_header(const uint8_t* block) {
  return (block[0] & 0xE0) == 0 && block[1] == 0x03 && block[2] == 0;
}

// The header block of sequence 0 of a channel that is not the frame's first.
bool is_channel_header(const uint8_t* block) {
  return (block[0] & 0xE0) == 0 && block[1] >> 4 == 0 && block[2] == 0 && !is_frame_header(block);
}

uint64_t channel_bytes(bool system625) {
  return system625 ? kChannelBytes625 : kChannelBytes525;
}

bool is_start_code_prefix(const uint8_t* bytes) {
  return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1;
}

// The frame rates of an MPEG-2 sequence header's frame_rate_code 1 to 8.
constexpr double kMpeg2FrameRates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kFirstSliceStartCode = 0x01;
constexpr uint8_t kLastSliceStartCode = 0xAF;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionStartCode = 0xB5;
constexpr uint8_t kSequenceEndCode = 0xB7;
constexpr uint8_t kGroupStartCode = 0xB8;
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

void VideoFrameCounter::end() {
  if (ended_) return;
  ended_ = true;
  if (kind_ == Kind::kDV) end_dv_frame();
  // A picture the stream ends in is whole once its slices reached its last
  // row of macroblocks, as the multiplexer takes it.
  if (kind_ == Kind::kMPEG2 && picture_open_ && rows_seen_ >= macroblock_rows()) end_picture();
}

void VideoFrameCounter::decide_kind(const uint8_t* head, size_t size) {
  kind_ = is_frame_header(head) ? Kind::kDV : is_start_code_prefix(head) ? Kind::kMPEG2 : Kind::kOther;
  if (kind_ == Kind::kDV) add_dv(head, size);
  if (kind_ == Kind::kMPEG2) add_mpeg2(head, size);
}

void VideoFrameCounter::frame_ended(bool another_format) {
  format_changed_ = format_changed_ || another_format;
  if (!format_changed_) ++frames_;
}

// ---- DV: a frame is its header block and the DIF channels after it ----

bool VideoFrameCounter::begins_dv_frame(const uint8_t* block) const {
  return is_frame_header(block) || (hd720_ && is_second_of_pair_header(block));
}

void VideoFrameCounter::add_dv(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t take = std::min(size, kDifBlockBytes - block_filled_);
    std::memcpy(block_ + block_filled_, data, take);
    block_filled_ += take;
    data += take;
    size -= take;
    if (block_filled_ < kDifBlockBytes) return;
    examine_dif_block();
    block_filled_ = 0;
  }
}

void VideoFrameCounter::examine_dif_block() {
  if (begins_dv_frame(block_)) {
    end_dv_frame();
    if (dv_frames_begun_++ == 0) {
      system625_ = (block_[3] & 0x80) != 0;
      frame_rate_ = system625_ ? 25.0 : 30000.0 / 1001;
    }
    frame_system625_ = (block_[3] & 0x80) != 0;
    frame_blocks_ = frame_channels_ = 1;
    return;
  }
  if (frame_blocks_ == 0) return;
  // A channel's header block is its first: elsewhere (the empty segments a
  // coder may leave zeroed) the same bytes are none.
  const bool channel_start = frame_blocks_ % (channel_bytes(frame_system625_) / kDifBlockBytes) == 0;
  ++frame_blocks_;
  if (channel_start && is_channel_header(block_)) ++frame_channels_;
  // The first frame's video auxiliary block tells 720-line progressive
  // pictures, which come at twice the rate of the frame system.
  if (dv_frames_begun_ == 1 && (block_[0] & 0xE0) == 0x40) {
    for (size_t pack = 3; pack + 5 <= kDifBlockBytes; pack += 5)
      if (block_[pack] == 0x60 && (block_[pack + 3] & 0x1F) == 0x18) {
        frame_rate_ = system625_ ? 50.0 : 60000.0 / 1001;
        hd720_ = true;
      }
  }
}

// The frame being passed ends: it counts when it holds all of its channels,
// each as long as its system makes one.
void VideoFrameCounter::end_dv_frame() {
  const uint64_t bytes = frame_blocks_ * kDifBlockBytes;
  // A stream that ends where a channel ends cuts a frame short of the
  // channels the frames before it have.
  const bool channels_cut = ended_ && bytes < first_frame_bytes_;
  const bool whole =
      frame_blocks_ > 0 && bytes == frame_channels_ * channel_bytes(frame_system625_) && !channels_cut;
  frame_blocks_ = frame_channels_ = 0;
  if (!whole) return;
  if (first_frame_bytes_ == 0) first_frame_bytes_ = bytes;
  frame_ended(bytes != first_frame_bytes_);
}

// ---- MPEG-2 video: one frame per frame picture or pair of field pictures ----

namespace {

// Where the first start code prefix (00 00 01) at or after `from` begins,
// or size - 2 when none is whole before the end: coded data holds zero
// bytes often, whole prefixes only where the start codes are.
size_t next_start_code_prefix(const uint8_t* data, size_t from, size_t size) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  size_t i = from;
  for (; i + 18 <= size; i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 2));
    const int prefixes = _mm_movemask_epi8(
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(first, zero), _mm_cmpeq_epi8(second, zero)),
                      _mm_cmpeq_epi8(third, one)));
    if (prefixes != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(prefixes)));
  }
  for (; i + 2 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return std::max(from, size - 2);
}

}  // namespace

void VideoFrameCounter::add_mpeg2(const uint8_t* data, size_t size) {
  size_t i = 0;
  while (i < size) {
    // Byte by byte where a start code may run on from the bytes before, or
    // its code byte or a header's first bytes come; elsewhere on to the
    // next whole prefix (or the last two bytes, which may begin one).
    if (i < 3 || payload_wanted_ > 0 || recent_ == 0x000001) {
      step_mpeg2(data[i++]);
      continue;
    }
    i = next_start_code_prefix(data, i, size);
    recent_ = uint32_t{data[i - 3]} << 16 | uint32_t{data[i - 2]} << 8 | data[i - 1];
    for (const size_t prefix_end = std::min(size, i + 3); i < prefix_end;) step_mpeg2(data[i++]);
  }
}

void VideoFrameCounter::step_mpeg2(uint8_t byte) {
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

void VideoFrameCounter::on_start_code(uint8_t code) {
  if (code >= kFirstSliceStartCode && code <= kLastSliceStartCode) {
    if (picture_open_) rows_seen_ = std::max<uint32_t>(rows_seen_, code);
    return;
  }
  // A picture's headers, extensions and user data come before its slices;
  // what follows them (the next picture, a group or sequence header, the
  // sequence's end) ends it.
  const bool ends_picture = code == kPictureStartCode || code == kSequenceHeaderCode ||
                            code == kGroupStartCode || code == kSequenceEndCode;
  if (picture_open_ && ends_picture) end_picture();
  if (code == kPictureStartCode) {
    picture_open_ = true;
    structure_ = kFramePicture;
    rows_seen_ = 0;
  }
  if (code == kSequenceHeaderCode || code == kExtensionStartCode) {
    payload_code_ = code;
    payload_filled_ = 0;
    payload_wanted_ = code == kSequenceHeaderCode ? 4 : 3;
  }
}

void VideoFrameCounter::on_start_code_payload() {
  if (payload_code_ == kSequenceHeaderCode) {
    const uint8_t code = payload_[3] & 0x0F;
    if (!sequence_seen_ && code >= 1 && code <= 8) frame_rate_ = kMpeg2FrameRates[code - 1];
    if (!sequence_seen_) std::memcpy(first_sequence_, payload_, sizeof(first_sequence_));
    // Another picture size, aspect or rate: the pictures from here on are
    // of another format.
    format_changed_ = format_changed_ || std::memcmp(first_sequence_, payload_, sizeof(first_sequence_)) != 0;
    sequence_seen_ = true;
    height_ = (height_ & ~0xFFFu) | ((uint32_t{payload_[1]} & 0x0Fu) << 8 | payload_[2]);
    return;
  }
  const uint8_t extension = payload_[0] >> 4;
  if (extension == kSequenceExtension) {
    progressive_ = (payload_[1] & 0x08) != 0;
    height_ = (height_ & 0xFFFu) | uint32_t{(payload_[2] >> 5) & 3u} << 12;
  }
  if (extension == kPictureCodingExtension && picture_open_) structure_ = payload_[2] & 3;
}

void VideoFrameCounter::end_picture() {
  picture_open_ = false;
  // A pair of field pictures makes one frame, whole with its second field.
  if (structure_ == kFramePicture || ++fields_ % 2 == 0) frame_ended(false);
}

// The rows of macroblocks a picture's slices cover: a field picture of an
// interlaced sequence covers half of its frame's.
uint32_t VideoFrameCounter::macroblock_rows() const {
  if (progressive_) return (height_ + 15) / 16;
  const uint32_t frame_rows = 2 * ((height_ + 31) / 32);
  return structure_ == kFramePicture ? frame_rows : frame_rows / 2;
}

// ---- A file's frames, counted as far as it was read ----

std::optional<VideoFileTally> VideoFileTally::open(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (descriptor < 0) return std::nullopt;
  VideoFileTally tally(descriptor, fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)
                                       ? static_cast<uint64_t>(info.st_size)
                                       : 0);
  // The first frame's bytes tell the kind and the frame rate (a DV frame's
  // in its video auxiliary blocks).
  uint8_t first[kFirstLook];
  const ssize_t got = tally.file_bytes_ == 0 ? 0 : pread(descriptor, first, sizeof(first), 0);
  if (got <= 0) return std::nullopt;
  tally.counter_.add(first, static_cast<size_t>(got));
  if (!tally.counter_.is_video()) return std::nullopt;
  if (tally.is_dv()) {
    tally.lengths_vary_ = !tally.last_frame_in_step();
  } else {
    tally.counted_ = static_cast<uint64_t>(got);
    if (tally.counted_ >= tally.file_bytes_) tally.counter_.end();
  }
  return tally;
}

// Whether the last frame of a DV file begins where frames of the first's
// length put it, with that length: a few small reads, so that a file whose
// frames change length has an estimated total from the start.
bool VideoFileTally::last_frame_in_step() {
  uint8_t block[kDifBlockBytes];
  if (!read_block(0, block) || !counter_.begins_dv_frame(block)) return false;
  const uint64_t length = dv_frame_bytes(0, block);
  return file_bytes_ % length == 0 && frame_of_length_at(file_bytes_ - length, length);
}

bool VideoFileTally::frame_of_length_at(uint64_t start, uint64_t length) {
  uint8_t block[kDifBlockBytes];
  return read_block(start, block) && counter_.begins_dv_frame(block) &&
         dv_frame_bytes(start, block) == length;
}

VideoFileTally::Descriptor::~Descriptor() {
  if (value_ >= 0) ::close(value_);
}

uint64_t VideoFileTally::frames() const {
  return is_dv() ? dv_frames_ : counter_.frames();
}

void VideoFileTally::count_to(uint64_t position, uint64_t budget, uint64_t frames) {
  const uint64_t read = count_on(position, budget);
  count_frames(frames, budget - std::min(budget, read));
}

uint64_t VideoFileTally::count_on(uint64_t position, uint64_t budget) {
  position = std::min(position, file_bytes_);
  return is_dv() ? count_dv_to(position, budget) : count_mpeg2_to(position, budget);
}

uint64_t VideoFileTally::count_frames(uint64_t frames, uint64_t budget) {
  // Half the way the frames counted so far say is left, at least a small
  // step: the count ends close after the frame sought, in few reads.
  constexpr uint64_t kLeastStep = 4096;
  uint64_t read = 0;
  for (uint64_t before = UINT64_MAX;
       this->frames() < frames && counted_ < file_bytes_ && counted_ != before && read < budget;) {
    before = counted_;
    const uint64_t bytes_per_frame = counted_ / std::max<uint64_t>(1, this->frames());
    read += count_on(counted_ + std::max(kLeastStep, (frames - this->frames()) * bytes_per_frame / 2), budget - read);
  }
  return read;
}

VideoFileTally::Estimate VideoFileTally::estimate() const {
  Estimate estimate;
  const uint64_t frames = this->frames();
  estimate.read = frames;
  if (counted_ >= file_bytes_) {
    estimate.total = frames;
  } else if (is_dv()) {
    estimate.total = frames + (file_bytes_ - counted_) / std::max<uint64_t>(1, last_frame_bytes_);
    estimate.total_approximate = lengths_vary_;
  } else {
    const double per_byte = counted_ == 0 ? 0.0 : static_cast<double>(frames) / static_cast<double>(counted_);
    estimate.total =
        frames + static_cast<uint64_t>(static_cast<double>(file_bytes_ - counted_) * per_byte + 0.5);
    estimate.total_approximate = true;
  }
  return estimate;
}

uint64_t VideoFileTally::count_mpeg2_to(uint64_t position, uint64_t budget) {
  chunk_.resize(kChunkBytes);
  const uint64_t before = spent_;
  while (counted_ < position && spent_ - before < budget) {
    const size_t want =
        static_cast<size_t>(std::min({uint64_t{chunk_.size()}, position - counted_, budget - (spent_ - before)}));
    const ssize_t got = read_at(counted_, chunk_.data(), want);
    if (got <= 0) break;
    counter_.add(chunk_.data(), static_cast<size_t>(got));
    counted_ += static_cast<uint64_t>(got);
  }
  if (counted_ >= file_bytes_) counter_.end();
  return spent_ - before;
}

// A DV frame is one DIF channel after another, each as long as its system
// says, each beginning with a header block of sequence 0: the next frame
// begins at the first that is its channel 0 (or where they stop).
uint64_t VideoFileTally::count_dv_to(uint64_t position, uint64_t budget) {
  uint8_t block[kDifBlockBytes];
  const uint64_t before = spent_;
  while (counted_ < position && spent_ - before < budget) {
    if (file_bytes_ - counted_ < kDifBlockBytes) {
      // Too few bytes left for a frame.
      counted_ = file_bytes_;
      break;
    }
    if (!read_block(counted_, block)) break;
    if (!counter_.begins_dv_frame(block)) {
      // Not where a frame begins (damage, a frame cut short): the next
      // block is looked at.
      counted_ += kDifBlockBytes;
      continue;
    }
    const uint64_t length = dv_frame_bytes(counted_, block);
    // The file's end inside a frame, or where one of its channels ends (a
    // frame with fewer channels than the one before it).
    const bool channels_cut = counted_ + length == file_bytes_ && length < last_frame_bytes_;
    if (counted_ + length > file_bytes_ || channels_cut) {
      // Cut short by the file's end: no frame.
      counted_ = file_bytes_;
      break;
    }
    if (first_frame_bytes_ == 0) first_frame_bytes_ = length;
    lengths_vary_ = lengths_vary_ || length != first_frame_bytes_;
    last_frame_bytes_ = length;
    ++dv_frames_;
    counted_ += length;
  }
  // The frame the job reads next (or has read without its descriptor
  // showing it, as a job that fails on it has): one of another length makes
  // the total an estimate from then on.
  if (!lengths_vary_ && first_frame_bytes_ != 0 && counted_ < file_bytes_)
    lengths_vary_ = !frame_of_length_at(counted_, first_frame_bytes_);
  return spent_ - before;
}

uint64_t VideoFileTally::dv_frame_bytes(uint64_t start, const uint8_t* header) {
  const uint64_t channel = channel_bytes((header[3] & 0x80) != 0);
  uint8_t block[kDifBlockBytes];
  uint64_t length = channel;
  for (; length < kMostChannels * channel && start + length < file_bytes_; length += channel) {
    const bool another_channel =
        read_block(start + length, block) && is_channel_header(block) && !counter_.begins_dv_frame(block);
    if (!another_channel) break;
  }
  return length;
}

bool VideoFileTally::read_block(uint64_t offset, uint8_t* block) {
  return read_at(offset, block, kDifBlockBytes) == static_cast<ssize_t>(kDifBlockBytes);
}

ssize_t VideoFileTally::read_at(uint64_t offset, uint8_t* data, size_t size) {
  spent_ += size + kReadCost;
  return pread(descriptor_.get(), data, size, static_cast<off_t>(offset));
}

}  // namespace tools

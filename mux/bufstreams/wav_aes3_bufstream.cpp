#include "mux/bufstreams/wav_aes3_bufstream.h"

#include <emmintrin.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/read_buffer.h"

const uint32_t kSamplesPerVideoFrame[8][5] = {
    {2002, 2002, 2002, 2002, 2002},  // 24000/1001
    {2000, 2000, 2000, 2000, 2000},  // 24
    {1920, 1920, 1920, 1920, 1920},  // 25
    {1602, 1601, 1602, 1601, 1602},  // 30000/1001
    {1600, 1600, 1600, 1600, 1600},  // 30
    {960, 960, 960, 960, 960},       // 50
    {801, 801, 800, 801, 801},       // 60000/1001
    {800, 800, 800, 800, 800},       // 60
};

namespace {

constexpr int kCadenceLength = 5;
constexpr uint32_t kMostChannels = 8;
// The sample frames are read a few video frames at a time.
constexpr uint32_t kFileReadBuffer = 0x10000;
constexpr uint8_t kPlanarFormatCode = 12;
constexpr uint32_t kExtensibleTag = 0xFFFE;
constexpr uint32_t kPcmTag = 1;
// The tail of the KSDATAFORMAT_SUBTYPE_PCM GUID after its two tag bytes.
constexpr uint8_t kPcmSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool read_exact(FILE* file, uint8_t* to, size_t n) {
  return std::fread(to, 1, n, file) == n;
}

struct FmtChunk {
  uint32_t tag;
  uint16_t channels;
  uint32_t sample_rate;
  uint16_t block_align;
  uint16_t bits;
  uint16_t valid_bits;
};

// The format chunk's body (at most its first 40 bytes are given). The fields
// are read whatever the coding; false when it is not PCM.
bool parse_fmt(const uint8_t* body, uint32_t size, FmtChunk& fmt) {
  if (size < 16) return false;
  fmt.tag = le16(body);
  fmt.channels = le16(body + 2);
  fmt.sample_rate = le32(body + 4);
  fmt.block_align = le16(body + 12);
  fmt.bits = le16(body + 14);
  fmt.valid_bits = fmt.bits;
  if (fmt.tag == kPcmTag) return true;
  if (fmt.tag != kExtensibleTag || size < 40 || le16(body + 16) < 22) return false;
  if (le16(body + 24) != kPcmTag || std::memcmp(body + 26, kPcmSubFormatTail, sizeof(kPcmSubFormatTail)) != 0)
    return false;
  if (le16(body + 18) != 0) fmt.valid_bits = le16(body + 18);
  return true;
}

constexpr const char* kAcceptedFormats =
    "48000 Hz, 1 to 8 channels, 16, 20 or 24 bits, PCM (format tag 0x0001, or 0xFFFE with the PCM "
    "sub-format)";

// What the AES3 stream carries. Other rates are refused: the stream header has
// no field for the rate, and the engine would take it for 48 kHz.
bool accept(const FmtChunk& fmt, WavFormat& format) {
  if (fmt.channels < 1 || fmt.channels > kMostChannels || fmt.sample_rate != 48000) return false;
  uint16_t bytes;
  if (fmt.bits == 16 && fmt.valid_bits == 16) {
    bytes = 2;
  } else if ((fmt.bits == 24 || fmt.bits == 20) && (fmt.valid_bits == 24 || fmt.valid_bits == 20)) {
    bytes = 3;
  } else {
    return false;
  }
  if (fmt.block_align != bytes * fmt.channels) return false;
  format.channels = fmt.channels;
  format.sample_rate = fmt.sample_rate;
  format.bytes_per_sample = bytes;
  format.valid_bits = std::min(fmt.bits, fmt.valid_bits);
  return true;
}

// The chunks of a RIFF WAVE file up to its data chunk.
struct WavChunks {
  uint8_t fmt_body[40] = {};
  uint32_t fmt_size = 0;  // of the body kept
  bool have_fmt = false;
  bool have_data = false;
  uint64_t data_offset = 0;
  uint64_t data_size = 0;
};

// Walks the chunks from the file's start to the data chunk, keeping the
// format chunk's body; other chunks are skipped. False when the file is not
// RIFF WAVE, a chunk runs past its end, or a second format chunk comes.
bool walk_chunks(FILE* file, uint64_t file_size, WavChunks& chunks) {
  uint8_t riff[12];
  if (std::fseek(file, 0, SEEK_SET) != 0 || !read_exact(file, riff, sizeof(riff))) return false;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return false;
  uint64_t offset = sizeof(riff);
  while (true) {
    uint8_t header[8];
    if (!read_exact(file, header, sizeof(header))) return false;
    offset += sizeof(header);
    uint32_t size = le32(header + 4);
    if (std::memcmp(header, "data", 4) == 0) {
      if (offset > file_size) return false;
      chunks.have_data = true;
      chunks.data_offset = offset;
      chunks.data_size = std::min<uint64_t>(size, file_size - offset);
      return true;
    }
    if (std::memcmp(header, "fmt ", 4) == 0) {
      chunks.fmt_size = std::min<uint32_t>(size, sizeof(chunks.fmt_body));
      if (chunks.have_fmt || !read_exact(file, chunks.fmt_body, chunks.fmt_size)) return false;
      chunks.have_fmt = true;
    }
    // Chunks are padded to an even size.
    uint64_t next = offset + size + (size & 1u);
    if (next > file_size) return false;
    if (fseeko(file, static_cast<off_t>(next), SEEK_SET) != 0) return false;
    offset = next;
  }
}

}  // namespace

bool wav_read_format(FILE* file, uint64_t file_size, WavFormat& format) {
  WavChunks chunks;
  FmtChunk fmt{};
  if (!walk_chunks(file, file_size, chunks) || !chunks.have_fmt ||
      !parse_fmt(chunks.fmt_body, chunks.fmt_size, fmt) || !accept(fmt, format))
    return false;
  format.data_offset = chunks.data_offset;
  format.data_size = chunks.data_size;
  return true;
}

void wav_describe_format(const char* name, char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  FILE* file = name != nullptr ? std::fopen(name, "rb") : nullptr;
  struct stat info {};
  WavChunks chunks;
  const bool walked = file != nullptr && fstat(fileno(file), &info) == 0 &&
                      walk_chunks(file, static_cast<uint64_t>(info.st_size), chunks);
  if (file != nullptr) std::fclose(file);
  FmtChunk fmt{};
  if (chunks.have_fmt && chunks.fmt_size >= 16) {
    parse_fmt(chunks.fmt_body, chunks.fmt_size, fmt);
    char coding[40];
    if (fmt.tag == kExtensibleTag && chunks.fmt_size >= 40) {
      std::snprintf(coding, sizeof(coding), "0x%04X (sub-format 0x%04X)", fmt.tag,
                    static_cast<unsigned>(le16(chunks.fmt_body + 24)));
    } else {
      std::snprintf(coding, sizeof(coding), "0x%04X", fmt.tag);
    }
    // A block align that disagrees with figures that are all accepted is
    // the one fault: named, as the figures alone would look acceptable.
    FmtChunk aligned = fmt;
    aligned.block_align = static_cast<uint16_t>(fmt.channels * (fmt.bits == 16 ? 2 : 3));
    WavFormat ignored;
    char align[96] = "";
    if (aligned.block_align != fmt.block_align && accept(aligned, ignored))
      std::snprintf(align, sizeof(align), ", block align %u byte%s where these figures take %u", fmt.block_align,
                    fmt.block_align == 1 ? "" : "s", aligned.block_align);
    std::snprintf(text, size, "%u Hz, %u channel%s, %u bits (%u valid), format tag %s%s%s; accepted are %s",
                  fmt.sample_rate, fmt.channels, fmt.channels == 1 ? "" : "s", fmt.bits, fmt.valid_bits, coding,
                  align, walked ? "" : ", chunks that run past the end of the file", kAcceptedFormats);
  } else {
    std::snprintf(text, size, "not a RIFF WAVE file with a format chunk before its data; accepted are %s",
                  kAcceptedFormats);
  }
}

namespace {

// Copies each sample frame's channel samples into their channel blocks.
// The channel count is a constant here, so the compiler unrolls the frame
// and turns the copies into a few moves (several times faster than a loop
// over a variable count). Tests hold every count and width to the plain
// order of the stream.
template <uint32_t kBytes, uint32_t kChannels>
void deinterleave_channels(const uint8_t* in, uint8_t* out, uint32_t samples) {
  const uint32_t block = samples * kBytes;
  for (uint32_t s = 0; s < samples; ++s, in += kBytes * kChannels) {
    for (uint32_t k = 0; k < kChannels; ++k) std::memcpy(out + k * block + s * kBytes, in + k * kBytes, kBytes);
  }
}

// Stereo 16-bit, the usual sound of these jobs, eight sample frames at a
// time (SSE2, which every x86-64 processor has): each word is sign-extended
// to 32 bits in place and the words are packed back, which keeps them exact.
template <>
void deinterleave_channels<2, 2>(const uint8_t* in, uint8_t* out, uint32_t samples) {
  uint8_t* right = out + samples * 2;
  uint32_t s = 0;
  for (; s + 8 <= samples; s += 8, in += 32) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i lefts = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(first, 16), 16),
                                          _mm_srai_epi32(_mm_slli_epi32(second, 16), 16));
    const __m128i rights = _mm_packs_epi32(_mm_srai_epi32(first, 16), _mm_srai_epi32(second, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s * 2), lefts);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(right + s * 2), rights);
  }
  for (; s < samples; ++s, in += 4) {
    std::memcpy(out + s * 2, in, 2);
    std::memcpy(right + s * 2, in + 2, 2);
  }
}

template <uint32_t kBytes, size_t... kCounts>
void deinterleave_any(const uint8_t* in, uint8_t* out, uint32_t samples, uint32_t channels,
                      std::index_sequence<kCounts...>) {
  using Copy = void (*)(const uint8_t*, uint8_t*, uint32_t);
  static constexpr Copy kCopies[] = {&deinterleave_channels<kBytes, kCounts + 1>...};
  kCopies[channels - 1](in, out, samples);
}

// channels is 1 to kMostChannels, as the format check allows.
template <uint32_t kBytes>
void deinterleave(const uint8_t* in, uint8_t* out, uint32_t samples, uint32_t channels) {
  deinterleave_any<kBytes>(in, out, samples, channels, std::make_index_sequence<kMostChannels>{});
}

struct WavState {
  FILE* file = nullptr;  // its chunks are walked; the samples are read through its descriptor
  ReadBuffer samples_read;  // sample frames as they are in the file
  ReadBuffer buffer;
  uint64_t position = 0;  // bytes handed out, stream header included
  uint64_t file_size = 0;
  uint64_t data_left = 0;
  WavFormat format;
  uint32_t samples[kCadenceLength] = {};
  uint32_t frame_bytes[kCadenceLength] = {};  // the same on input and output
  uint64_t cadence_bytes = 0;                 // bytes of the five frames together
  std::unique_ptr<uint8_t[]> input_frame;  // the last frame, completed with silence
  std::unique_ptr<uint8_t[]> output_frame;
  uint32_t output_offset = 0;
  uint32_t output_ready = 0;
  int cadence = 0;
  uint32_t silence_samples = 0;  // of each channel, completing the last frame

  ~WavState() {
    if (file != nullptr) std::fclose(file);
  }

  // Reads and rearranges the next video frame into `to`; its size, 0 at the end.
  uint32_t produce_frame(uint8_t* to) {
    const uint32_t bytes = frame_bytes[cadence];
    const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(bytes, data_left));
    const int fd = fileno(file);
    const auto read = [fd](uint8_t* at, uint32_t room) { return bufstream_read_fully(fd, at, room); };
    if (wanted == 0) return 0;
    const uint8_t* in = samples_read.request(wanted, read);
    // The file ends before its data chunk says it does.
    uint32_t got = in != nullptr ? wanted : samples_read.available();
    // A sample frame cut short by the end of the data holds no sample of
    // every channel: it is left out.
    const uint32_t sample_frame_bytes = uint32_t{format.bytes_per_sample} * format.channels;
    got -= got % sample_frame_bytes;
    if (got == 0) return 0;
    if (in == nullptr) in = samples_read.request(got, read);
    data_left -= got;
    if (got < bytes) {
      // The last frame is completed with silence.
      silence_samples = samples[cadence] - got / sample_frame_bytes;
      std::memcpy(input_frame.get(), in, got);
      std::memset(input_frame.get() + got, 0, bytes - got);
      in = input_frame.get();
    }
    if (format.bytes_per_sample == 2) {
      deinterleave<2>(in, to, samples[cadence], format.channels);
    } else {
      deinterleave<3>(in, to, samples[cadence], format.channels);
    }
    samples_read.consume(got);
    cadence = (cadence + 1) % kCadenceLength;
    return bytes;
  }

  // Produces up to n bytes of frames into `to`; fewer only at the end.
  uint32_t fill(uint8_t* to, uint32_t n) {
    uint32_t given = 0;
    if (output_offset < output_ready) {
      given = std::min(n, output_ready - output_offset);
      std::memcpy(to, output_frame.get() + output_offset, given);
      output_offset += given;
      if (output_offset < output_ready) return given;
    }
    while (given < n) {
      if (n - given >= frame_bytes[cadence]) {
        uint32_t bytes = produce_frame(to + given);  // straight into the caller's memory
        if (bytes == 0) break;
        given += bytes;
        continue;
      }
      output_ready = produce_frame(output_frame.get());
      if (output_ready == 0) break;
      output_offset = n - given;
      std::memcpy(to + given, output_frame.get(), output_offset);
      given = n;
    }
    return given;
  }

  uint32_t frame_bytes_at_position() const {
    uint64_t offset = position < kStreamHeaderSize ? 0 : (position - kStreamHeaderSize) % cadence_bytes;
    int index = 0;
    while (offset >= frame_bytes[index]) offset -= frame_bytes[index++];
    return frame_bytes[index];
  }

  static constexpr uint32_t kStreamHeaderSize = 8;
};

WavState* wav(bufstream* bs) {
  return bufstream_state<WavState>(bs);
}

auto producer(WavState* st) {
  return [st](uint8_t* to, uint32_t room) { return st->fill(to, room); };
}

uint32_t wav_available(bufstream* bs) {
  return wav(bs)->buffer.available();
}
uint8_t* wav_request(bufstream* bs, uint32_t n) {
  return wav(bs)->buffer.request(n, producer(wav(bs)));
}
uint32_t wav_confirm(bufstream* bs, uint32_t n) {
  n = wav(bs)->buffer.consume(n);
  wav(bs)->position += n;
  return n;
}
uint32_t wav_copy_bytes(bufstream* bs, uint8_t* to, uint32_t n) {
  uint32_t given = wav(bs)->buffer.copy_out(to, n, producer(wav(bs)));
  wav(bs)->position += given;
  return given;
}
uint32_t wav_chunk_size(bufstream* bs) {
  return wav(bs)->buffer.capacity();
}
uint32_t wav_aux(bufstream* bs, uint32_t, uint32_t code, void* data, uint32_t size) {
  switch (code) {
    case BS_GET_POSITION:
      return bufstream_answer_u64(data, size, wav(bs)->position) ? kAuxOk : kAuxFailed;
    case BS_GET_FILE_SIZE:
      return bufstream_answer_u64(data, size, wav(bs)->file_size) ? kAuxOk : kAuxFailed;
    default:
      return kAuxOk;
  }
}
int32_t wav_split(bufstream*) {
  return -1;
}
void wav_done(bufstream* bs, int) {
  delete wav(bs);
  bs->state = nullptr;
}

bool prepare_frames(WavState& st, uint8_t frame_rate_code) {
  uint32_t sample_frame = st.format.bytes_per_sample * st.format.channels;
  uint32_t largest = 0;
  for (int i = 0; i < kCadenceLength; ++i) {
    st.samples[i] = kSamplesPerVideoFrame[frame_rate_code - 1][i];
    st.frame_bytes[i] = st.samples[i] * sample_frame;
    st.cadence_bytes += st.frame_bytes[i];
    largest = std::max(largest, st.frame_bytes[i]);
  }
  st.input_frame.reset(new (std::nothrow) uint8_t[largest]);
  st.output_frame.reset(new (std::nothrow) uint8_t[largest]);
  return st.input_frame && st.output_frame && st.samples_read.allocate(std::max(largest, kFileReadBuffer));
}

bool write_stream_header(WavState& st, uint8_t frame_rate_code) {
  uint8_t size_code = st.format.valid_bits == 16 ? 0 : st.format.valid_bits == 20 ? 1 : 2;
  uint8_t header[WavState::kStreamHeaderSize] = {
      'A',
      'E',
      'S',
      '3',
      kPlanarFormatCode,
      static_cast<uint8_t>(((frame_rate_code - 1) << 5) | (size_code << 3) | (st.format.channels - 1)),
      0,
      0};
  return st.buffer.append(header, sizeof(header));
}

}  // namespace

bufstream* wav_aes3_bufstream_open(const char* name, uint32_t buffer_size, const uint16_t* mode_and_rate) {
  if (name == nullptr || mode_and_rate == nullptr) return nullptr;
  uint8_t mode[2];
  std::memcpy(mode, mode_and_rate, sizeof(mode));
  uint8_t frame_rate_code = mode[1];
  if (mode[0] != kWavPackingPlanar || frame_rate_code < 1 || frame_rate_code > 8) return nullptr;

  std::unique_ptr<bufstream> record(bufstream_new_record());
  std::unique_ptr<WavState> st(record ? new (std::nothrow) WavState{} : nullptr);
  if (!st || (st->file = std::fopen(name, "rb")) == nullptr) return nullptr;
  struct stat info {};
  if (fstat(fileno(st->file), &info) != 0) return nullptr;
  st->file_size = static_cast<uint64_t>(info.st_size);
  if (!wav_read_format(st->file, st->file_size, st->format)) return nullptr;
  // From here on the descriptor alone reads the samples.
  if (lseek(fileno(st->file), static_cast<off_t>(st->format.data_offset), SEEK_SET) < 0) return nullptr;
  st->data_left = st->format.data_size;
  if (!st->buffer.allocate(buffer_size) || !write_stream_header(*st, frame_rate_code) ||
      !prepare_frames(*st, frame_rate_code))
    return nullptr;

  record->available = wav_available;
  record->request = wav_request;
  record->confirm = wav_confirm;
  record->copy_bytes = wav_copy_bytes;
  record->chunk_size = wav_chunk_size;
  record->aux = wav_aux;
  record->split = wav_split;
  record->done = wav_done;
  record->free = bufstream_release_record;
  record->state = st.release();
  return record.release();
}

uint32_t wav_aes3_frame_bytes(bufstream* bs) {
  return bs != nullptr && bs->state != nullptr ? wav(bs)->frame_bytes_at_position() : 0;
}

uint32_t wav_aes3_silence_samples(bufstream* bs) {
  return bs != nullptr && bs->state != nullptr ? wav(bs)->silence_samples : 0;
}

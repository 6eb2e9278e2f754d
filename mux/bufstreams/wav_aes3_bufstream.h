// Reads a PCM WAV file as the library's headered AES3 stream: an 8-byte
// "AES3" header, then one channel-planar frame per video frame (all samples
// of channel 0, then channel 1, ...), with the video rate's sample cadence.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>

#include "selvit/selvit.h"

// Packing mode of channel-planar frames (header format code 12).
constexpr uint8_t kWavPackingPlanar = 4;

// Samples per video frame for MPEG-2 frame_rate_code 1..8, at each of the
// five cadence positions.
extern const uint32_t kSamplesPerVideoFrame[8][5];

struct WavFormat {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bytes_per_sample = 0;  // 2 or 3, as stored in the file
  uint16_t valid_bits = 0;        // 16, 20 or 24
  uint64_t data_offset = 0;
  uint64_t data_size = 0;  // bytes of samples, within the file
};

// Walks the RIFF chunks from the file's start: a "fmt " chunk of 16 bytes or
// more with PCM coding (tag 1, or the extensible tag with the PCM
// sub-format), other chunks skipped, and the "data" chunk. Accepts what the
// AES3 stream can carry: 48 kHz, 1 to 8 channels, 16, 20 or 24 bits.
bool wav_read_format(FILE* file, uint64_t file_size, WavFormat& format);

// What the named file declares (rate, channels, bits, format tag) and what
// is accepted, for a host told that the file was refused.
void wav_describe_format(const char* name, char* text, size_t size);

// mode_and_rate: first byte the packing mode (only kWavPackingPlanar), second
// byte the video's MPEG-2 frame_rate_code (1..8). NULL when the file cannot be
// read as AES3.
bufstream* wav_aes3_bufstream_open(const char* name, uint32_t buffer_size, const uint16_t* mode_and_rate);

// Bytes of the video frame at the stream's reading position.
uint32_t wav_aes3_frame_bytes(bufstream* bs);

// Samples of each channel with which the file's last frame was completed
// (0 until it was read).
uint32_t wav_aes3_silence_samples(bufstream* bs);

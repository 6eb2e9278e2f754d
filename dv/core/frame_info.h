// What a DV frame holds, read from its header block, VAUX packs, optional
// rate pack and AAUX packs, without decoding it. Every read is checked
// against the given length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvan/korvan.h"

// Both exports reject anything shorter than one 525/60 DIF channel.
inline constexpr size_t kDVInfoMinFrameBytes = 120000;

// Sample rate named by an AAUX SMP code; 0 for a reserved code.
constexpr uint32_t dv_audio_sample_rate(uint32_t smp) {
  return smp == 0 ? 48000 : smp == 1 ? 44100 : smp == 2 ? 32000 : 0;
}

// Writes the fields of a caller-sized record (first word: its size in
// bytes) that the size covers whole, never beyond `capacity`.
class DVSizedRecord {
 public:
  DVSizedRecord(void* record, size_t capacity);
  // Field k, counted from 1 after the size word.
  void put(uint32_t field, uint32_t value);
  // Clears every byte after the size word that the size covers.
  void clear_after_size();

 private:
  uint8_t* bytes_;
  size_t size_;
};

// Results of dv_get_audio_info.
enum DVAudioInfoResult : int32_t {
  kDVAudioOk = 0,
  kDVAudioMissingBlocks = 1,  // a sequence lacked its nine audio blocks
  kDVAudioTruncated = 2,      // the frame is too short for the next channel
  kDVAudioRejected = 3,       // channel order or audio pack contents rejected
};

// Fills a caller-sized DVAudioInfoEx from the AAUX packs of every DIF
// channel of the frame.
DVAudioInfoResult dv_get_audio_info(const uint8_t* frame, size_t frame_length, DVAudioInfoEx* audio);

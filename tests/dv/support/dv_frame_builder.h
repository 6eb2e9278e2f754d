// Builds small, structurally valid DV frames for the frame-information and
// frame-type tests: DIF block IDs, header, VAUX source and source-control
// packs, AAUX packs in the audio blocks, and an optional rate pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dvtest {

struct FrameLayout {
  bool is_50hz = true;
  uint32_t channels = 1;    // DIF channels
  uint32_t stype = 0;       // VAUX source pack STYPE
  bool apt_411 = false;     // header APT, AP1-AP3 all 1
  uint32_t disp = 0;        // source-control DISP
  uint32_t bcsys = 0;       // source-control BCSYS
  bool audio_packs = true;  // AAUX source and source-control packs in every channel
  // AAUX packs as the professional 25/50 Mb/s layout writes them (locked,
  // emphasis off with its time constant, fixed control pack); otherwise as a
  // consumer camera or ffmpeg writes them (unlocked, time constant 0).
  bool professional_audio = false;
};

// Byte offsets inside a frame.
constexpr size_t kVauxSourcePack = 448;
constexpr size_t kVauxSourceStype = 451;
constexpr size_t kVauxControlPack = 453;
constexpr size_t kRatePack = 468;

// Offset of audio block a (0-8) of sequence q of DIF channel c.
size_t audio_block_offset(const FrameLayout& layout, uint32_t c, uint32_t q, uint32_t a);

std::vector<uint8_t> make_frame(const FrameLayout& layout);

// Writes a rate pack (0x64, R1, R2, R3) with its checksum, or a wrong one.
void put_rate_pack(std::vector<uint8_t>& frame, uint8_t r1, uint8_t r2, uint8_t r3,
                   bool good_checksum = true);

// Sets a field of every AAUX source pack (0x50) of the frame: data byte
// index 1-4, the bits under mask replaced by value.
void patch_audio_source(std::vector<uint8_t>& frame, int data_byte, uint8_t mask, uint8_t value);

}  // namespace dvtest

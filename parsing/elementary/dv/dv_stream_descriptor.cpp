/*
 * Probes a block for a DV frame and turns its first BCD time code into a frame count. Detect runs
 * ParseDVFrameInfo first, and ReadTimecode relies on its success twice: for the 480 bytes that
 * make its own unchecked reads valid, and for the system rate it multiplies with.
 */
#include "parsing/elementary/dv/dv_stream_descriptor.h"

namespace SPL_DV {
namespace {

constexpr uint32_t kResumeTail = 100;
// The twelve subcode sync blocks of the first DIF sequence (blocks 1 and 2).
constexpr uint32_t kSubcodeSyncBlocks[12] = {83, 91, 99, 107, 115, 123,
                                             163, 171, 179, 187, 195, 203};
constexpr uint8_t kTimecodePack = 0x13;

uint32_t Bcd(uint8_t byte, uint8_t tensMask) {
  // The mask drops flag bits above the tens digit: 0x59 with mask 7 gives 59.
  return ((byte >> 4) & tensMask) * 10 + (byte & 0x0F);
}

}  // namespace

bool DVStreamDescriptor::Detect(const uint8_t* data, uint32_t size) {
  // No offset is ever applied to a missing block.
  resume_ = data && size > kResumeTail ? data + size - kResumeTail : data;
  info_ = DVFrameInfo{};
  audio_ = DVFrameAudio{};
  audioPresent_ = 0;
  if (ParseDVFrameInfo(data, size, &info_, &audio_, &audioPresent_) != 0) {
    return false;
  }
  ReadTimecode(data);
  return true;
}

void DVStreamDescriptor::ReadTimecode(const uint8_t* data) {
  for (uint32_t offset : kSubcodeSyncBlocks) {
    const uint8_t* pack = data + offset + 3;
    if (pack[0] != kTimecodePack) {
      continue;
    }
    const uint32_t frames = Bcd(pack[1], 3);
    const uint32_t seconds = Bcd(pack[2], 7);
    const uint32_t minutes = Bcd(pack[3], 7);
    const uint32_t hours = Bcd(pack[4], 3);
    dropFrame_ = (pack[1] >> 6) & 1;
    if (dropFrame_) {
      const uint32_t totalMinutes = 60 * hours + minutes;
      // Drop-frame counting leaves out two numbers in each minute except every tenth: 00:10:00:00
      // is 18000 - 2 x (10 - 1) = 17982.
      startTimecode_ = 108000 * hours + 1800 * minutes + 30 * seconds + frames -
                       2 * (totalMinutes - totalMinutes / 10);
    } else {
      const uint32_t rate =
          info_.systemRateCode == 0x25 || info_.systemRateCode == 0x50 ? 25 : 30;
      startTimecode_ = (hours * 3600 + minutes * 60 + seconds) * rate + frames;
    }
    timecodeFound_ = 1;
    return;
  }
}

}  // namespace SPL_DV

// The extended audio record: every DIF channel's AAUX packs are checked
// against the three known audio layouts and the audio channels they
// describe are counted.
#include <array>
#include <cstring>

#include "dv/core/frame_info.h"

namespace {

constexpr size_t kSequenceBytes = 12000;
constexpr size_t kBlockBytes = 80;
constexpr uint32_t kSequenceBlocks = 150;
constexpr uint32_t kAudioBlocks = 9;
constexpr uint8_t kAudioSourcePack = 0x50;
constexpr uint8_t kAudioControlPack = 0x51;

// Audio layouts a channel may follow; a check that fails rules some out.
enum Layout : uint32_t {
  kLayoutA = 1,  // consumer (IEC 61834)
  kLayoutB = 2,  // 25 and 50 Mb/s professional
  kLayoutC = 4,  // DVCPRO HD
  kAllLayouts = kLayoutA | kLayoutB | kLayoutC,
};

struct Pack {
  bool present = false;
  std::array<uint8_t, 5> bytes{};  // pack ID and four data bytes
};

// What one DIF channel's walk collected.
struct ChannelPacks {
  Pack source[2];   // per half of the channel's sequences
  Pack control[2];
  std::array<uint8_t, 3> last_block_id{};
};

// The fields of the source pack.
struct SourcePack {
  uint32_t lf, af_size, sm, chn, pa, mode, ml, stype, ef, tc, smp, qu;
  explicit SourcePack(const Pack& p)
      : lf(p.bytes[1] >> 7),
        af_size(p.bytes[1] & 0x3F),
        sm(p.bytes[2] >> 7),
        chn((p.bytes[2] >> 5) & 3),
        pa((p.bytes[2] >> 4) & 1),
        mode(p.bytes[2] & 0xF),
        ml((p.bytes[3] >> 6) & 1),
        stype(p.bytes[3] & 0x1F),
        ef(p.bytes[4] >> 7),
        tc((p.bytes[4] >> 6) & 1),
        smp((p.bytes[4] >> 3) & 7),
        qu(p.bytes[4] & 7) {}
};

uint32_t max_af_size(uint32_t smp) {
  switch (smp) {
    case 0: return 40;
    case 1: return 37;
    case 2: return 27;
    default: return 0;
  }
}

uint32_t min_samples(uint32_t smp, bool is_50hz) {
  static constexpr uint32_t k50[] = {1896, 1742, 1264};
  static constexpr uint32_t k60[] = {1580, 1452, 1053};
  if (smp >= 3) return 0;
  return is_50hz ? k50[smp] : k60[smp];
}

uint32_t bits_of(uint32_t qu) {
  switch (qu) {
    case 0: return 16;
    case 1: return 12;
    case 2: return 20;
    default: return 0;
  }
}

uint32_t channels_per_frame(uint32_t stype) {
  switch (stype) {
    case 0: return 2;
    case 2: return 4;
    case 3: return 8;
    default: return 0;
  }
}

uint32_t rule_out_by_source(const SourcePack& s) {
  uint32_t out = 0;
  const uint32_t bc = kLayoutB | kLayoutC;
  if (s.lf == 1) out |= bc;
  if (s.smp != 0) out |= bc;
  if (s.smp > 2) out |= kLayoutA;
  if (s.af_size != 20 && s.af_size != 22 && s.af_size != 24) out |= bc;
  if (s.af_size > max_af_size(s.smp)) out |= kLayoutA;
  if (s.sm == 1) out |= bc;
  if (s.chn != 0) out |= bc;
  if (s.chn > 1) out |= kLayoutA;
  if (s.pa == 0) out |= bc;
  if (s.mode != 15 && s.mode >= 2) out |= bc;
  if (s.ml == 0) out |= bc;
  if (s.stype != 0 && s.stype != 2) out |= kLayoutA | kLayoutB;
  if (s.stype != 3) out |= kLayoutC;
  if (s.ef == 0) out |= bc;
  // The time constant means something only with emphasis on (EF 0); with
  // emphasis off its reserved value is no reason to reject the audio.
  if (s.tc == 0 && s.ef == 0) out |= kAllLayouts;
  if (s.qu != 0) out |= bc;
  if (s.qu > 2) out |= kLayoutA;
  return out;
}

uint32_t rule_out_by_control(const Pack& p, bool is_50hz) {
  const uint32_t bc = kLayoutB | kLayoutC;
  const uint32_t d1 = p.bytes[1], d2 = p.bytes[2], d3 = p.bytes[3], d4 = p.bytes[4];
  uint32_t out = 0;
  if ((d1 >> 6) != 0) out |= bc;
  if (((d1 >> 4) & 3) != 3) out |= bc;
  if (((d1 >> 4) & 3) == 2) out |= kLayoutA;
  if (((d1 >> 2) & 3) != 3) out |= bc;
  if ((d1 & 3) > 1) out |= bc;
  if ((d2 & 7) != 7) out |= bc;
  if ((d3 & 0x7F) > (is_50hz ? 100u : 240u)) out |= bc;
  if ((d4 & 0x7F) != 127) out |= bc;
  return out;
}

uint32_t rule_out_by_block_id(const std::array<uint8_t, 3>& id, bool is_50hz) {
  uint32_t out = 0;
  if ((id[0] >> 5) != 3 || (id[1] >> 4) > (is_50hz ? 12u : 10u) || id[2] > 134) out |= kAllLayouts;
  if (id[1] & 0x08) out |= kLayoutA;           // FSC
  if (!(id[1] & 0x04)) out |= kLayoutA | kLayoutB;  // FSP
  return out;
}

// A channel is accepted while one layout is left. Packs that a half does not
// carry describe no audio and are not checked.
bool channel_accepted(const ChannelPacks& packs, bool is_50hz) {
  uint32_t out = rule_out_by_block_id(packs.last_block_id, is_50hz);
  for (int half = 0; half < 2; ++half) {
    if (packs.source[half].present) out |= rule_out_by_source(SourcePack(packs.source[half]));
    if (packs.control[half].present) out |= rule_out_by_control(packs.control[half], is_50hz);
  }
  return (out & kAllLayouts) != kAllLayouts;
}

// Collects the AAUX packs of one channel's sequences; false when a sequence
// lacks its nine audio blocks. The channel lies inside the frame.
bool walk_channel(const uint8_t* channel, uint32_t sequences, ChannelPacks& packs) {
  for (uint32_t q = 0; q < sequences; ++q) {
    const uint8_t* sequence = channel + q * kSequenceBytes;
    const int half = q < sequences / 2 ? 0 : 1;
    uint32_t audio_blocks = 0;
    for (uint32_t b = 0; b < kSequenceBlocks && audio_blocks < kAudioBlocks; ++b) {
      const uint8_t* block = sequence + b * kBlockBytes;
      if ((block[0] >> 5) != 3) continue;
      ++audio_blocks;
      std::memcpy(packs.last_block_id.data(), block, 3);
      Pack* slot = block[3] == kAudioSourcePack    ? &packs.source[half]
                   : block[3] == kAudioControlPack ? &packs.control[half]
                                                   : nullptr;
      if (slot) {
        slot->present = true;
        std::memcpy(slot->bytes.data(), block + 3, slot->bytes.size());
      }
    }
    if (audio_blocks < kAudioBlocks) return false;
  }
  return true;
}

// Field numbers of DVAudioInfoEx, counted from 1 after the size word.
enum AudioField : uint32_t {
  kFieldTag = 1,
  kFieldChannels = 2,
  kFieldSampleRate = 3,
  kFieldBits = 4,
  kFieldBytesPerFrame = 5,
  kFieldChannelsPerFrame = 6,
  kFieldPresent = 11,
  kFieldPresentCopy = 27,
  kFieldPresentValid = 43,
  kFieldLocked = 61,
  kFieldBytesPerFrameCopy = 62,
  kFieldSamples = 63,
};

// What the accepted channels describe.
struct AudioSummary {
  bool parsed = false;  // some channel had audio transmitted
  uint32_t channels = 0;
  uint32_t present[16] = {};
  uint32_t samples[16] = {};
  uint32_t locked = 0;
  const Pack* first_source = nullptr;  // the first channel's first-half source pack
};

void count_channels(const ChannelPacks& packs, uint32_t dif_channel, bool is_50hz,
                    AudioSummary& summary) {
  for (int half = 0; half < 2; ++half) {
    const Pack& pack = packs.source[half];
    if (!pack.present) continue;
    const SourcePack s(pack);
    summary.locked = s.lf;
    uint32_t found = 0;
    if (s.qu == 0) {
      found = s.mode < 3 ? 1 : 0;
    } else if (s.qu == 1) {
      if (s.mode == 0 || s.mode == 2 || s.mode == 3 || s.mode == 4 || s.mode == 6) found = 2;
      if (s.mode == 1 || s.mode == 5) found = 1;
    }
    for (uint32_t k = 0; k < found; ++k) {
      const uint32_t slot = 4 * dif_channel + 2 * half + k;
      summary.present[slot] = 1;
      summary.samples[slot] = min_samples(s.smp, is_50hz) + s.af_size;
      ++summary.channels;
    }
  }
}

void fill_record(const AudioSummary& summary, DVSizedRecord& record) {
  record.put(kFieldTag, 4);
  record.put(kFieldChannels, summary.channels);
  if (summary.first_source) {
    const SourcePack s(*summary.first_source);
    record.put(kFieldSampleRate, dv_audio_sample_rate(s.smp));
    record.put(kFieldBits, bits_of(s.qu));
    record.put(kFieldChannelsPerFrame, channels_per_frame(s.stype) * (s.qu == 1 ? 2 : 1));
  }
  record.put(kFieldBytesPerFrame, 2 * summary.channels);
  for (uint32_t i = 0; i < 16; ++i) {
    record.put(kFieldPresent + i, summary.present[i]);
    record.put(kFieldPresentCopy + i, summary.present[i]);
    record.put(kFieldSamples + i, summary.samples[i]);
  }
  record.put(kFieldPresentValid, 1);
  record.put(kFieldLocked, summary.locked);
  record.put(kFieldBytesPerFrameCopy, 2 * summary.channels);
}

}  // namespace

DVAudioInfoResult dv_get_audio_info(const uint8_t* frame, size_t frame_length, DVAudioInfoEx* audio) {
  DVSizedRecord record(audio, sizeof(DVAudioInfoEx));
  record.clear_after_size();
  if (frame_length < kDVInfoMinFrameBytes) return kDVAudioTruncated;
  const bool is_50hz = (frame[3] & 0x80) != 0;
  const size_t channel_bytes = is_50hz ? 144000 : 120000;
  const uint32_t sequences = is_50hz ? 12 : 10;

  AudioSummary summary;
  ChannelPacks first_channel_packs;
  uint32_t expected = 0;
  for (size_t start = 0; start < frame_length; start += channel_bytes, ++expected) {
    const uint8_t* channel = frame + start;
    if (frame_length - start < 2) return kDVAudioTruncated;  // not even a block ID
    const uint32_t number = ((channel[1] >> 3) & 1) + ((channel[1] & 0x04) ? 0 : 2);
    if (number != expected || number > 3) return kDVAudioRejected;
    if (frame_length - start < channel_bytes) return kDVAudioTruncated;

    ChannelPacks packs;
    if (!walk_channel(channel, sequences, packs)) return kDVAudioMissingBlocks;
    if (!channel_accepted(packs, is_50hz)) return kDVAudioRejected;
    if (channel[5] & 0x80) continue;  // TF1: no audio transmitted in this channel
    if (!summary.parsed) {
      first_channel_packs = packs;
      if (packs.source[0].present) summary.first_source = &first_channel_packs.source[0];
    }
    summary.parsed = true;
    count_channels(packs, number, is_50hz, summary);
  }
  if (summary.parsed) fill_record(summary, record);
  return kDVAudioOk;
}

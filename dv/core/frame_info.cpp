/*
 * Reports picture and audio facts from a frame's header block and the packs at fixed offsets of
 * its first DIF sequence. Both exports collect the picture facts through read_video_facts, then
 * copy them to a fixed record or, through DVSizedRecord, to a caller-sized one. Variant carries
 * the differences between the two through the shared steps. Order matters there: the 50/60 flag
 * must be known before read_format chooses sizes and rates, and the optional rate pack is applied
 * last because it overrides them. DVGetInfo finds its audio here, while DVGetInfoEx leaves that to
 * dv_get_audio_info.
 */
#include "dv/core/frame_info.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

// The records keep their published layouts.
static_assert(sizeof(DVInfo) == 72 && offsetof(DVInfo, frame_bytes) == 44 && offsetof(DVInfo, kind) == 68);
static_assert(sizeof(DVAudioInfo) == 40 && offsetof(DVAudioInfo, sample_rate) == 16 &&
              offsetof(DVAudioInfo, bytes_per_sample_frame) == 36);
static_assert(sizeof(DVInfoEx) == 72 && offsetof(DVInfoEx, nominal_rate_code) == 28 &&
              offsetof(DVInfoEx, kind) == 68);
static_assert(sizeof(DVAudioInfoEx) == 316 && offsetof(DVAudioInfoEx, present) == 44 &&
              offsetof(DVAudioInfoEx, present_valid) == 172 && offsetof(DVAudioInfoEx, locked) == 244 &&
              offsetof(DVAudioInfoEx, samples_per_frame) == 252);

namespace {

// A channel is 12 sequences of 12000 bytes at 50 Hz and 10 at 60 Hz.
constexpr size_t kChannelBytes50Hz = 144000;
constexpr size_t kChannelBytes60Hz = 120000;
constexpr size_t kSequenceBytes = 12000;
constexpr uint32_t kAudioBlocksPerSequence = 9;

// Header and VAUX bytes of the first DIF sequence.
constexpr size_t kHeaderDsf = 3;        // bit 7: 625/50
constexpr size_t kHeaderTf1 = 5;        // bit 7: no audio
constexpr size_t kHeaderTf2 = 6;        // bit 7: no video
constexpr size_t kSourcePack = 448;     // 0x60
constexpr size_t kSourceStype = 451;    // bit 5 50/60, bits 4-0 STYPE
constexpr size_t kControlPack = 453;    // 0x61
constexpr size_t kControlDisp = 455;    // bits 2-0
constexpr size_t kControlBcsys = 456;   // bits 1-0
constexpr size_t kRatePack = 468;       // 0x64, R1, R2, R3, checksum

// The first audio block's pack sits at byte 483 of a sequence; the next
// audio blocks follow every 16 blocks.
constexpr size_t kFirstAudioPack = 483;
constexpr size_t kAudioBlockStride = 16 * 80;

// Rate codes hold two decimal digits, one per nibble: 0x24 gives 2 * 10 + 4 = 24.
constexpr uint32_t bcd_value(uint32_t code) { return (code >> 4) * 10 + (code & 0xF); }

// All four bytes must agree. The mask drops the upper bits, since bytes 5 and 6 also carry the TF1
// and TF2 flags in bit 7.
bool apt_marks_411(const uint8_t* f) {
  return (f[4] & 7) == 1 && (f[5] & 7) == 1 && (f[6] & 7) == 1 && (f[7] & 7) == 1;
}

// With apt set, disp 2 is wide whatever bcsys holds. Otherwise 2 needs bcsys 0, and 6 and 7 need
// bcsys 1.
bool is_wide(bool apt, uint32_t disp, uint32_t bcsys) {
  return (apt && disp == 2) || (bcsys == 1 && disp == 7) || (bcsys == 0 && disp == 2) ||
         (bcsys == 1 && disp == 6);
}

// kInfo requires the length to cover the whole frame. kInfoEx skips that check, doubles the
// 720-line frame size, presets the pulldown phase to 15 and may revise the nominal rate.
enum class Variant { kInfo, kInfoEx };

// The picture facts both records report.
struct VideoFacts {
  bool is_50hz = false;
  bool is_720 = false;
  bool tf1 = false;            // header says no audio
  bool audio_allowed = true;   // the rate pack leaves the audio meaningful
  uint32_t size_multiple = 1;  // channels of 25 Mb/s size in the frame
  uint32_t kind = kDVKind25;
  uint32_t scan = kDVScanInterlaced;
  uint32_t width = 0;
  uint32_t height = 0;
  bool wide = false;
  uint32_t rate_code = 0;
  uint32_t rate_numerator = 0;
  uint32_t rate_denominator = 0;
  uint32_t nominal_rate_code = 0;
  uint32_t nominal_rate_numerator = 0;
  uint32_t integer_rate = 0;
  uint32_t rate_override = 0;
  uint32_t pulldown = 0;
  uint32_t pulldown_phase = 0;
  uint32_t frame_bytes = 0;
};

// Format, size and nominal rate from the source pack; false when rejected.
bool read_format(const uint8_t* f, Variant variant, VideoFacts& v) {
  const uint8_t s = f[kSourceStype];
  const uint32_t stype = s & 0x1F;
  const bool apt = apt_marks_411(f);
  // STYPE 20, 21 and 24 have bit 4 set and bit 1 clear, so they pass on to the HD part; 0 and 4
  // are handled here.
  if ((s & 0x12) != 0x10) {
    // STYPE 4 is the 50 Mb/s kind with or without the apt marks. The marks with STYPE 0 select the
    // APT411 kind, and with other values reject the frame. Without either, the 25 Mb/s defaults
    // stand.
    if (stype == 4 || apt) {
      if (stype == 0) {
        v.kind = kDVKind25APT411;
      } else if (stype == 4) {
        v.kind = kDVKind50;
        v.size_multiple = 2;
      } else {
        return false;
      }
    }
    v.wide = is_wide(apt, f[kControlDisp] & 7u, f[kControlBcsys] & 3u);
    v.width = 720;
    v.height = v.is_50hz ? 576 : 480;
    v.rate_code = v.is_50hz ? 0x25 : 0x30;
    v.rate_denominator = v.is_50hz ? 1 : 1001;
    v.frame_bytes = v.size_multiple * (v.is_50hz ? 144000 : 120000);
    return true;
  }
  v.wide = true;
  if (stype == 24) {
    v.is_720 = true;
    v.kind = kDVKindHD720;
    v.width = 1280;
    v.height = 720;
    v.scan = kDVScanProgressive;
    v.size_multiple = 2;
    v.rate_code = v.is_50hz ? 0x50 : 0x60;
    // The extended record counts a 720-line frame as the two-frame unit.
    const uint32_t unit = variant == Variant::kInfoEx ? 2 : 1;
    v.frame_bytes = unit * (v.is_50hz ? 288000 : 240000);
  } else if (stype == 20 || stype == 21) {
    v.kind = kDVKindHD1080;
    v.width = 1920;
    v.height = 1080;
    v.scan = kDVScanInterlaced1080;
    v.size_multiple = 4;
    v.rate_code = v.is_50hz ? 0x25 : 0x30;
    v.frame_bytes = v.is_50hz ? 576000 : 480000;
  } else {
    return false;
  }
  v.rate_denominator = v.is_50hz ? 1 : 1001;
  return true;
}

// The optional rate pack refines rate, pulldown and scan.
void apply_rate_pack(const uint8_t* f, VideoFacts& v) {
  const uint8_t* pack = f + kRatePack;
  if (pack[0] != 0x64) return;
  const uint32_t r1 = pack[1], r2 = pack[2], r3 = pack[3];
  // A bad checksum leaves the values from read_format in force. For R1 = 0, R2 = 0x24, R3 = 0 the
  // sum 0x24 XOR 0x55 requires a checksum byte of 0x71.
  if ((((r1 + r2 + r3) & 0xFF) ^ 0x55) != pack[4]) return;

  v.rate_denominator = (r1 & 0x20) ? 1 : 1001;
  v.integer_rate = (r1 >> 5) & 1;
  v.rate_override = (r1 >> 4) & 1;
  v.rate_code = r2;
  const bool pulldown_variant = (r1 & 0x40) != 0;
  if (!v.is_720) {
    // Outside 720-line frames a code of 50 or 60 is reported as 25 or 30, picked by the frame's
    // own 50/60 flag and not by R2.
    if (r2 == 0x50 || r2 == 0x60) v.rate_code = v.is_50hz ? 0x25 : 0x30;
    if (r2 == 0x24) {
      v.pulldown_phase = r3 & 0xF;
      v.pulldown = pulldown_variant ? 2 : 1;
    }
  } else {
    if ((r2 == 0x25 || r2 == 0x30) && (r1 & 3) != 3) v.pulldown = 3;
    // Phase 15 means no pulldown here, so v.pulldown stays 0 and the next test sees a plain 24
    // rate.
    if (r2 == 0x24 && (r3 & 0xF) < 15) {
      v.pulldown_phase = r3 & 0xF;
      v.pulldown = pulldown_variant ? 2 : 1;
    }
    // A 720-line rate other than 50 or 60 keeps its audio only when a pulldown was recognised
    // above.
    if (v.rate_code != 0x60 && v.rate_code != 0x50 && v.pulldown == 0) v.audio_allowed = false;
  }
  if (r1 & 0x80) v.scan = kDVScanProgressive;
  // Comes last so that it wins over the denominator chosen from R1: an overridden rate is always a
  // whole number.
  if (v.rate_override) {
    v.rate_denominator = 1;
    v.audio_allowed = false;
  }
}

// Steps shared by both exports, up to the audio; false when the frame is
// rejected. The frame holds at least kDVInfoMinFrameBytes.
bool read_video_facts(const uint8_t* f, size_t length, Variant variant, VideoFacts& v) {
  if ((f[0] & 0x70) != 0x10) return false;
  v.is_50hz = (f[kHeaderDsf] & 0x80) != 0;
  // The callers have only checked for 120000 bytes, which is less than one 50 Hz channel.
  if (variant == Variant::kInfo && v.is_50hz && length < kChannelBytes50Hz) return false;
  if (f[kHeaderTf2] & 0x80) return false;
  v.tf1 = (f[kHeaderTf1] & 0x80) != 0;
  if (f[kSourcePack] != 0x60 || f[kControlPack] != 0x61) return false;
  // The header block and the source pack each state 50 or 60 Hz, and a frame where they disagree
  // is rejected.
  if (((f[kSourceStype] & 0x20) != 0) != v.is_50hz) return false;
  if (!read_format(f, variant, v)) return false;
  if (variant == Variant::kInfo && length < v.frame_bytes) return false;

  // Saved before the rate pack can change rate_code. At 60 Hz, code 0x30 over 1001 gives a
  // numerator of 30000; at 50 Hz, 0x25 over 1 gives 25.
  v.nominal_rate_code = v.rate_code;
  v.nominal_rate_numerator = bcd_value(v.rate_code) * (v.rate_denominator == 1 ? 1 : 1000);
  if (variant == Variant::kInfoEx) v.pulldown_phase = 15;
  apply_rate_pack(f, v);
  // Computed again because the pack may have replaced both the code and the denominator.
  v.rate_numerator = bcd_value(v.rate_code) * (v.rate_denominator == 1 ? 1 : 1000);
  // A 720-line frame at 24, 25 or 30 without pulldown takes its actual rate as nominal. A 0x60
  // frame whose pack says 0x24 with phase 15 and denominator 1001 ends with nominal 24000/1001.
  if (variant == Variant::kInfoEx && v.is_720 && v.pulldown == 0 &&
      (v.rate_code == 0x25 || v.rate_code == 0x30 || v.rate_code == 0x24)) {
    v.nominal_rate_code = v.rate_code;
    v.nominal_rate_numerator = v.rate_numerator;
  }
  return true;
}

// DVGetInfo's audio: the first AAUX source pack of each channel in turn.
uint32_t count_basic_audio(const uint8_t* f, size_t length, const VideoFacts& v,
                           uint32_t& sample_rate) {
  const size_t channel_bytes = v.is_50hz ? kChannelBytes50Hz : kChannelBytes60Hz;
  const uint32_t sequences = v.is_50hz ? 12 : 10;
  uint32_t count = 0;
  // A channel that fails any test ends the loop, and the channels counted before it still stand.
  for (size_t start = 0; start + kHeaderTf1 < length; start += channel_bytes) {
    if (f[start + kHeaderTf1] & 0x80) break;
    const uint8_t* pack = nullptr;
    // The break below leaves only the inner loop, so the !pack condition is what stops the search
    // across sequences.
    for (uint32_t q = 0; q < sequences && !pack; ++q) {
      for (uint32_t a = 0; a < kAudioBlocksPerSequence; ++a) {
        const size_t at = start + q * kSequenceBytes + kFirstAudioPack + a * kAudioBlockStride;
        // pack[4] is read later, so the fifth byte of the pack must lie inside the frame too.
        if (at + 4 >= length) break;
        if (f[at] == 0x50) {
          pack = f + at;
          break;
        }
      }
    }
    if (!pack) break;
    // Bits 5-3 hold the SMP code: a byte of 0x08 gives code 1, which is 44100.
    const uint32_t rate = dv_audio_sample_rate((pack[4] >> 3) & 7);
    if (rate == 0) break;
    sample_rate = rate;
    count += 2;
    // Each channel adds two, so multiples 1 and 2 stop after the first channel and 4 after the
    // second. The result is capped at 2 in each case.
    if (count >= v.size_multiple) break;
  }
  return std::min(count, 2u);
}

// Fields not set here keep the zeros that DVGetInfo stored beforehand.
void fill_info(const VideoFacts& v, DVInfo* info) {
  info->width = v.width;
  info->height = v.height;
  info->aspect_numerator = v.wide ? 16 : 4;
  info->aspect_denominator = v.wide ? 9 : 3;
  info->rate_code = v.rate_code;
  info->rate_numerator = v.rate_numerator;
  info->rate_denominator = v.rate_denominator;
  info->pulldown = v.pulldown;
  info->pulldown_phase = v.pulldown_phase;
  info->rate_override = v.rate_override;
  info->scan = v.scan;
  info->frame_bytes = v.frame_bytes;
  info->kind = v.kind;
}

void fill_info_ex(const VideoFacts& v, DVInfoEx* info) {
  DVSizedRecord record(info, sizeof(DVInfoEx));
  // The order is the record layout: entry k lands at byte 4 * (k + 1). nominal_rate_code is entry
  // 6 and so goes to byte 28, as asserted above, and the literal 0 holds the place of byte 64.
  const uint32_t fields[] = {v.width,
                             v.height,
                             v.wide ? 16u : 4u,
                             v.wide ? 9u : 3u,
                             v.rate_code,
                             v.rate_numerator,
                             v.nominal_rate_code,
                             v.nominal_rate_numerator,
                             v.integer_rate,
                             v.rate_denominator,
                             v.pulldown,
                             v.pulldown_phase,
                             v.rate_override,
                             v.scan,
                             v.frame_bytes,
                             0,
                             v.kind};
  for (uint32_t k = 0; k < std::size(fields); ++k) record.put(k + 1, fields[k]);
}

}  // namespace

// The caller must have set the size word already. Capping it at capacity keeps an oversized value
// from leading to writes past the known record.
DVSizedRecord::DVSizedRecord(void* record, size_t capacity) : bytes_(static_cast<uint8_t*>(record)) {
  uint32_t size;
  std::memcpy(&size, bytes_, sizeof(size));
  size_ = std::min<size_t>(size, capacity);
}

void DVSizedRecord::put(uint32_t field, uint32_t value) {
  // A field that is only partly covered is skipped: with size 30, field 6 ends at byte 28 and is
  // written, while field 7 would end at 32.
  if (size_ >= 4u * field + 4u) std::memcpy(bytes_ + 4u * field, &value, sizeof(value));
}

void DVSizedRecord::clear_after_size() {
  // The test also keeps size_ - 4 from wrapping round when the size is below 4.
  if (size_ > 4) std::memset(bytes_ + 4, 0, size_ - 4);
}

// Returns 0 on success and 1 on rejection. Bad arguments leave both records untouched, but a frame
// rejected later leaves them zeroed.
int32_t DVGetInfo(const uint8_t* frame, int32_t frame_length, DVInfo* info, DVAudioInfo* audio,
                  uint32_t* audio_valid) {
  if (audio_valid) *audio_valid = 0;
  if (!frame || !info || frame_length < 0 || static_cast<size_t>(frame_length) < kDVInfoMinFrameBytes)
    return 1;
  const size_t length = static_cast<size_t>(frame_length);
  *info = DVInfo{};
  if (audio) *audio = DVAudioInfo{};

  VideoFacts v;
  if (!read_video_facts(frame, length, Variant::kInfo, v)) return 1;
  // Without an audio record this is the whole answer. With one, a usable source pack must also be
  // found.
  bool has_audio = !v.tf1 && v.audio_allowed;
  fill_info(v, info);

  if (audio && has_audio) {
    uint32_t sample_rate = 0;
    const uint32_t channels = count_basic_audio(frame, length, v, sample_rate);
    has_audio = channels > 0;
    audio->tag = 4;
    audio->sample_rate = sample_rate;
    audio->bits_per_sample = 16;
    audio->channels = channels;
    audio->bytes_per_sample_frame = channels * 2;
  }
  if (audio_valid) *audio_valid = has_audio ? 1 : 0;
  return 0;
}

// Unlike DVGetInfo, it leaves the records as they were when the picture facts are rejected, and
// leaves audio_valid alone on bad arguments.
int32_t DVGetInfoEx(const uint8_t* frame, int32_t frame_length, DVInfoEx* info,
                    DVAudioInfoEx* audio, uint32_t* audio_valid) {
  if (!frame || !info || frame_length < 0 || static_cast<size_t>(frame_length) < kDVInfoMinFrameBytes)
    return 1;
  const size_t length = static_cast<size_t>(frame_length);
  if (audio_valid) *audio_valid = 0;

  VideoFacts v;
  if (!read_video_facts(frame, length, Variant::kInfoEx, v)) return 1;
  fill_info_ex(v, info);

  // The picture record is already filled at this point, so a return of 1 from the audio step does
  // not mean that info is unchanged.
  if (audio && v.audio_allowed && dv_get_audio_info(frame, length, audio) != kDVAudioOk) return 1;
  if (audio_valid) *audio_valid = v.tf1 ? 0 : 1;
  return 0;
}

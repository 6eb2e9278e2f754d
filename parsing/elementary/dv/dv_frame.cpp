/*
 * Reads format, picture size, rate, scan and audio properties of a DV frame from fixed byte
 * positions. ParseDVFrameInfo checks the block and pack markers, lets the standard- or
 * high-definition helper fill the format fields, and then applies pack 0x64, which may override
 * rate and scan. That order matters, because the pack 0x64 step looks at the format and system
 * rate already chosen. Audio comes last, and only when the presence flag has survived the earlier
 * steps.
 */
#include "parsing/elementary/dv/dv_frame.h"

namespace SPL_DV {
namespace {

constexpr uint32_t kDIFSequenceBytes = 12000;
// Block 6 of a sequence: 6 x 80 bytes of header, subcode and VAUX blocks lie before it.
constexpr uint32_t kFirstAudioBlock = 480;
constexpr uint32_t kAudioBlockStride = 1280;  // 16 DIF blocks
constexpr uint32_t kAudioBlocksPerSequence = 9;

struct FrameHeader {
  bool pal;       // DSF: 625/50
  bool dvcpro;    // APT and AP1-AP3 all 1
  uint8_t stype;
  uint32_t channelSize;
};

void SetAspect(DVFrameInfo* info, bool wide) {
  info->aspectNumerator = wide ? 16 : 4;
  info->aspectDenominator = wide ? 9 : 3;
}

// 480- and 576-line material. Returns the DIF channel count, 0 when unusable.
uint32_t SetStandardDefinition(const uint8_t* data, const FrameHeader& header, DVFrameInfo* info) {
  uint32_t channels = 1;
  // Without the DVCPRO marks, stype 4 alone is enough for DVCPRO50; other types keep the DV25 set
  // by the caller.
  if (header.stype == 4 || header.dvcpro) {
    if (header.stype == 0) {
      info->format = DV_DVCPRO25;
    } else if (header.stype == 4) {
      info->format = DV_DVCPRO50;
      channels = 2;
    } else {
      return 0;
    }
  }
  const uint8_t disp = data[455] & 7;
  const uint8_t mode = data[457] & 3;
  // Display code 2 means wide in mode 0, or in any mode for DVCPRO; codes 6 and 7 need mode 1, so
  // code 7 in mode 0 stays 4:3.
  SetAspect(info, (header.dvcpro && disp == 2) || (mode == 1 && disp == 7) ||
                      (mode == 0 && disp == 2) || (mode == 1 && disp == 6));
  info->width = 720;
  if (header.pal) {
    info->systemRateCode = 0x25;
    info->rateNumerator = 25;
    info->rateDenominator = 1;
    info->height = 576;
  } else {
    info->systemRateCode = 0x30;
    info->rateNumerator = 30000;
    info->rateDenominator = 1001;
    info->height = 480;
  }
  // For DVCPRO50 in 625/50 this is 2 x 144000 = 288000 bytes.
  info->frameSize = channels * header.channelSize;
  return channels;
}

uint32_t SetHighDefinition(const FrameHeader& header, DVFrameInfo* info) {
  uint32_t channels = 0;
  if (header.stype == 20 || header.stype == 21) {
    info->format = DV_DVCPROHD1080i;
    info->width = 1920;
    info->height = 1080;
    info->scanCode = 3;
    channels = 4;
    info->systemRateCode = header.pal ? 0x25 : 0x30;
    info->rateNumerator = header.pal ? 25 : 30000;
  } else if (header.stype == 24) {
    info->format = DV_DVCPROHD720p;
    info->width = 1280;
    info->height = 720;
    info->scanCode = 1;
    channels = 2;
    info->systemRateCode = header.pal ? 0x50 : 0x60;
    info->rateNumerator = header.pal ? 50 : 60000;
  } else {
    return 0;
  }
  info->rateDenominator = header.pal ? 1 : 1001;
  info->frameSize = channels * header.channelSize;
  SetAspect(info, true);
  return channels;
}

// The optional pack 0x64 (with its check byte) refines rate, pulldown and
// scan.
void ApplyPack64(const uint8_t* data, DVFrameInfo* info, uint32_t* audioPresent) {
  const uint8_t pc1 = data[469], pc2 = data[470], pc3 = data[471];
  // The check byte is the low byte of the sum of the three pack bytes, XORed with 0x55: 0x20, 0x60
  // and 0x00 add up to 0x80 and need 0xD5. On a mismatch nothing is changed.
  if (data[468] != 0x64 || data[472] != (static_cast<uint8_t>(pc1 + pc2 + pc3) ^ 0x55)) {
    return;
  }
  info->rateDenominator = (pc1 & 0x20) ? 1 : 1001;
  info->pack64Flag = (pc1 >> 4) & 1;
  info->rateCode = pc2;
  const uint32_t pulldownKind = (pc1 & 0x40) ? 2 : 1;
  if (info->format != DV_DVCPROHD720p) {
    // Formats other than 720p have a system rate of 0x25 or 0x30, so a 50 or 60 code is brought
    // back to that frame rate.
    if (pc2 == 0x50 || pc2 == 0x60) {
      info->rateCode = info->systemRateCode == 0x25 ? 0x25 : 0x30;
    } else if (pc2 == 0x24) {
      info->pulldownKind = pulldownKind;
      info->pulldownPhase = pc3 & 0x0F;
    }
  } else {
    if ((pc2 == 0x25 || pc2 == 0x30) && (pc1 & 3) < 3) {
      info->pulldownKind = 3;
    } else if (pc2 == 0x24) {
      const uint32_t phase = pc3 & 0x0F;
      // Phase 15 leaves pulldownKind at 0, which ParseDVFrameInfo later takes as a native 24 rate.
      if (phase < 15) {
        info->pulldownKind = pulldownKind;
        info->pulldownPhase = phase;
      }
    }
    if (info->rateCode != 0x60 && info->rateCode != 0x50 && info->pulldownKind == 0) {
      *audioPresent = 0;
    }
  }
  if (pc1 & 0x80) {
    info->scanCode = 1;
  }
  if (info->pack64Flag) {
    info->rateDenominator = 1;
    *audioPresent = 0;
  }
}

// Sample rate of the first AAUX source pack of one DIF channel, 0 when none.
uint32_t ChannelSampleRate(const uint8_t* channel, uint32_t sequences) {
  for (uint32_t s = 0; s < sequences; ++s) {
    for (uint32_t b = 0; b < kAudioBlocksPerSequence; ++b) {
      // The 3 skipped bytes are the DIF block ID. The last block read starts at 480 + 8 x 1280 =
      // 10720, inside the 12000-byte sequence.
      const uint8_t* pack = channel + s * kDIFSequenceBytes + kFirstAudioBlock + b * kAudioBlockStride + 3;
      if (pack[0] != 0x50) {
        continue;
      }
      // The first source pack found decides, even when its rate code is unknown. A pack[4] of 0x08
      // gives code 1, so 44100.
      switch ((pack[4] >> 3) & 7) {
        case 0: return 48000;
        case 1: return 44100;
        case 2: return 32000;
        default: return 0;
      }
    }
  }
  return 0;
}

void ReadAudio(const uint8_t* data, uint32_t size, const FrameHeader& header, uint32_t dvChannels,
               DVFrameAudio* audio, uint32_t* audioPresent) {
  const uint32_t stretches = dvChannels == 4 ? 2 : 1;
  const uint32_t sequences = header.pal ? 12 : 10;
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  // A DIF channel counts only when it lies wholly inside size, and the first one without audio
  // ends the loop. Two stretches with a rate give 4 audio channels and 8 bytes per sample frame.
  for (uint32_t k = 0; k < stretches && (k + 1) * header.channelSize <= size; ++k) {
    const uint8_t* stretch = data + k * header.channelSize;
    if (stretch[5] & 0x80) {
      break;
    }
    const uint32_t rate = ChannelSampleRate(stretch, sequences);
    if (rate == 0) {
      break;
    }
    sampleRate = rate;
    channels += 2;
  }
  *audioPresent = channels > 0 ? 1 : 0;
  audio->sampleRate = sampleRate;
  audio->bitsPerSample = 16;
  audio->channels = channels;
  audio->bytesPerSampleFrame = channels * 2;
  audio->kind = 4;
}

}  // namespace

uint32_t ParseDVFrameInfo(const uint8_t* data, uint32_t size, DVFrameInfo* info,
                          DVFrameAudio* audio, uint32_t* audioPresent) {
  uint32_t present = 0;
  uint32_t* presentOut = audioPresent ? audioPresent : &present;
  *presentOut = 0;
  if (!data || !info) {
    return 1;
  }
  *info = DVFrameInfo{};
  if (audio) {
    *audio = DVFrameAudio{};
  }
  // The size test comes first because it covers the fixed offsets read below, up to data[472].
  if (size < kDVHeaderBytes || (data[0] & 0x70) != 0x10 || (data[6] & 0x80)) {
    return 1;
  }
  info->format = DV_DV25;
  info->scanCode = 2;
  FrameHeader header;
  header.pal = (data[3] & 0x80) != 0;
  header.dvcpro = (data[4] & 7) == 1 && (data[5] & 7) == 1 && (data[6] & 7) == 1 && (data[7] & 7) == 1;
  header.stype = data[451] & 0x1F;
  header.channelSize = header.pal ? 144000 : 120000;
  // The 50/60 flag of the VAUX source pack must agree with the one in the DIF header. info is
  // already partly filled here, so its fields count only when 0 is returned.
  if (data[448] != 0x60 || data[453] != 0x61 || ((data[451] & 0x20) != 0) != header.pal) {
    return 1;
  }
  // Types 20, 21 and 24 have bit 4 set and bit 1 clear, which selects the high-definition branch:
  // 20 & 0x12 is 0x10.
  const uint32_t dvChannels = (header.stype & 0x12) != 0x10 ? SetStandardDefinition(data, header, info)
                                                            : SetHighDefinition(header, info);
  if (dvChannels == 0) {
    return 1;
  }
  *presentOut = (data[5] & 0x80) ? 0 : 1;
  info->rateCode = info->systemRateCode;
  ApplyPack64(data, info, presentOut);
  // BCD to decimal: 0x30 gives 30, or 30000 with denominator 1001; 0x25 with denominator 1 stays
  // 25.
  info->rateValue = ((info->rateCode >> 4) * 10 + (info->rateCode & 0x0F)) *
                    (info->rateDenominator == 1 ? 1 : 1000);
  // Native 720p at a low rate replaces the 50 or 60 system values set before: 0x24 with
  // denominator 1001 becomes 24000/1001.
  if (info->format == DV_DVCPROHD720p && info->pulldownKind == 0 &&
      (info->rateCode == 0x25 || info->rateCode == 0x30 || info->rateCode == 0x24)) {
    info->rateNumerator = info->rateValue;
    info->systemRateCode = info->rateCode;
  }
  // With a null audio the flag keeps what the header and pack 0x64 said; otherwise ReadAudio
  // replaces it by whether a sample rate was found.
  if (audio && *presentOut) {
    ReadAudio(data, size, header, dvChannels, audio, presentOut);
  }
  return 0;
}

}  // namespace SPL_DV

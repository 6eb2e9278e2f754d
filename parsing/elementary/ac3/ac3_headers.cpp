#include "parsing/elementary/ac3/ac3_headers.h"

#include "parsing/core/bitstream_reader.h"

namespace SPL_AC3 {
namespace {

// A/52 frame size code table, one row per pair of codes: the nominal bit
// rate and the 16-bit words of the even code at 44.1 kHz. At 48 kHz a frame
// holds 2 words per kbit/s and at 32 kHz 3; at 44.1 kHz the odd code of a
// pair carries one word of padding.
struct FrameSizeRow {
  uint16_t kbps;
  uint16_t words44;
};
constexpr FrameSizeRow kFrameSizes[19] = {
    {32, 69},    {40, 87},    {48, 104},   {56, 121},   {64, 139},   {80, 174},   {96, 208},
    {112, 243},  {128, 278},  {160, 348},  {192, 417},  {224, 487},  {256, 557},  {320, 696},
    {384, 835},  {448, 975},  {512, 1114}, {576, 1253}, {640, 1393}};

constexpr uint16_t kSampleRates[3] = {48000, 44100, 32000};
// Full-bandwidth channels by audio coding mode.
constexpr uint8_t kChannelsByAcmod[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// Higher values are syntaxes an A/52 decoder cannot read (E-AC-3 is 16).
constexpr uint32_t kHighestBsid = 8;

uint32_t FrameWords(uint32_t fscod, uint32_t frmsizecod) {
  const FrameSizeRow& row = kFrameSizes[frmsizecod >> 1];
  switch (fscod) {
    case 0: return row.kbps * 2u;
    case 1: return row.words44 + (frmsizecod & 1u);
    default: return row.kbps * 3u;
  }
}

}  // namespace

bool AC3Hdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < kAC3SyncInfoSize || data[0] != 0x0B || data[1] != 0x77) {
    return false;
  }
  byteOrder = 1;
  SPL::BitstreamReader reader;
  reader.SetData(data + 2, size - 2);
  crc1 = static_cast<uint16_t>(reader.ReadBits(16));
  fscod = static_cast<uint8_t>(reader.ReadBits(2));
  frmsizecod = static_cast<uint8_t>(reader.ReadBits(6));
  if (fscod == 3 || frmsizecod >= 38) {
    return false;
  }
  sampleRate = kSampleRates[fscod];
  frameSize = static_cast<uint16_t>(FrameWords(fscod, frmsizecod) * 2);
  bitRate = kFrameSizes[frmsizecod >> 1].kbps * 1000u;
  frameDuration = uint64_t{1536} * 10000000u / sampleRate;

  bsid = static_cast<uint8_t>(reader.ReadBits(5));
  bsmod = static_cast<uint8_t>(reader.ReadBits(3));
  acmod = static_cast<uint8_t>(reader.ReadBits(3));
  if ((acmod & 1) && acmod != 1) {
    cmixlev = static_cast<uint8_t>(reader.ReadBits(2));
  }
  if (acmod & 4) {
    surmixlev = static_cast<uint8_t>(reader.ReadBits(2));
  }
  if (acmod == 2) {
    dsurmod = static_cast<uint8_t>(reader.ReadBits(2));
  }
  lfeon = static_cast<uint8_t>(reader.ReadBits(1));
  dialnorm = static_cast<uint8_t>(reader.ReadBits(5));
  compre = static_cast<uint8_t>(reader.ReadBits(1));
  if (compre) {
    compr = static_cast<uint8_t>(reader.ReadBits(8));
  }
  langcode = static_cast<uint8_t>(reader.ReadBits(1));
  if (langcode) {
    langcod = static_cast<uint8_t>(reader.ReadBits(8));
  }
  if (reader.IsOverrun() || bsid > kHighestBsid) {
    return false;
  }
  channels = static_cast<uint8_t>(kChannelsByAcmod[acmod] + lfeon);
  SetValid();
  return true;
}

bool AC3Hdr::Differs(const AC3Hdr& other) const {
  return !IsValid() || !other.IsValid() || sampleRate != other.sampleRate || bitRate != other.bitRate;
}

}  // namespace SPL_AC3

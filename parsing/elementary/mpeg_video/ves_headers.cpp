/*
 * Decodes the headers of MPEG-1 and MPEG-2 video, one class per start code or extension id. Most
 * parsers go through Open or OpenExtension, which match the code and hand over a bit reader placed
 * on the first field; the sequence header is read directly from its bytes. Fields are stored as
 * they are read, so after a failed parse some may already hold new values, and only the valid flag
 * tells whether the header can be used.
 */
#include "parsing/elementary/mpeg_video/ves_headers.h"

#include "parsing/core/bitstream_reader.h"
#include "parsing/core/start_code.h"

namespace SPL_VES {
namespace {

constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kUserDataCode = 0xB2;
constexpr uint8_t kExtensionCode = 0xB5;
constexpr uint8_t kGroupCode = 0xB8;
// The code and the fields of a sequence header up to its matrix flags.
constexpr uint32_t kSequenceHeaderBytes = 12;
constexpr uint8_t kSequenceExtensionId = 1;
constexpr uint8_t kDisplayExtensionId = 2;
constexpr uint8_t kPictureCodingExtensionId = 8;

struct FrameRate {
  double rate;
  uint64_t duration;  // 10^7 / the rate as written, truncated
};
// Indexed by frame_rate_code; entry 0 also serves the reserved codes 9 to 15.
constexpr FrameRate kFrameRates[9] = {{0.0, 0},          {23.976, 417083}, {24.0, 416666},
                                      {25.0, 400000},    {29.97, 333667},  {30.0, 333333},
                                      {50.0, 200000},    {59.94, 166833},  {60.0, 166666}};

// Indexed by aspect_ratio_information. Entry 0 only fills the place of a code that the sequence
// header parse refuses.
constexpr double kPelAspect[15] = {0.0,    1.0,    0.6735, 0.7031, 0.7615,
                                   0.8055, 0.8437, 0.8935, 0.9157, 0.9815,
                                   1.0255, 1.0695, 1.095,  1.1575, 1.2015};

// Reader over the bytes after the start code, when the block starts with
// that code and is longer than minSize bytes.
bool Open(const uint8_t* data, uint32_t size, uint8_t code, uint32_t minSize,
          SPL::BitstreamReader& reader) {
  // A block of exactly minSize bytes is refused: 8 asks for at least 9. This is only a first
  // bound, so parsers that may read further also test IsOverrun.
  if (size <= minSize || !SPL::IsStartCode(data, size, code)) {
    return false;
  }
  reader.SetData(data + 4, size - 4);
  return true;
}

// The extension id is the upper half of the byte after the start code. Reading data[4] relies on
// Open having succeeded with a minSize of at least 4; the callers pass 7 or 8. The reader is left
// just behind the id.
bool OpenExtension(const uint8_t* data, uint32_t size, uint8_t id, uint32_t minSize,
                   SPL::BitstreamReader& reader) {
  if (!Open(data, size, kExtensionCode, minSize, reader) || (data[4] >> 4) != id) {
    return false;
  }
  reader.SkipBits(4);
  return true;
}

template <typename T>
T Read(SPL::BitstreamReader& reader, uint32_t bits) {
  return static_cast<T>(reader.ReadBits(bits));
}

// Translates the coded byte to the small profile and level numbers listed at VESSeqExt, with 0 for
// what has no entry. For 0x48 the upper part is 4, giving profile 2, and the lower half is 8,
// giving level 2: Main profile at Main level.
void MapProfileAndLevel(uint8_t indication, uint32_t* profile, uint32_t* level) {
  // With the top bit set the byte is one code for a pair and cannot be split into halves: 133
  // means profile 6, level 2.
  if (indication & 0x80) {
    struct Escape {
      uint8_t code, profile, level;
    };
    constexpr Escape kEscapes[] = {{130, 6, 4}, {133, 6, 2}, {138, 7, 4},
                                   {139, 7, 3}, {141, 7, 2}, {142, 7, 1}};
    *profile = *level = 0;
    for (const Escape& escape : kEscapes) {
      if (escape.code == indication) {
        *profile = escape.profile;
        *level = escape.level;
      }
    }
    return;
  }
  switch ((indication >> 4) & 7) {
    case 5: *profile = 1; break;
    case 4: *profile = 2; break;
    case 3: *profile = 3; break;
    case 2: *profile = 4; break;
    case 1: *profile = 5; break;
    default: *profile = 0; break;
  }
  switch (indication & 0x0F) {
    case 10: *level = 1; break;
    case 8: *level = 2; break;
    case 6: *level = 3; break;
    case 4: *level = 4; break;
    default: *level = 0; break;
  }
}

}  // namespace

bool VESSeqHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  // Every field lies in the 8 bytes after the code, on fixed bit
  // positions: read straight from them, as this parse runs at every
  // sequence header code that stream detection meets.
  if (size < kSequenceHeaderBytes || !SPL::IsStartCode(data, size, kSequenceHeaderCode)) {
    return false;
  }
  const uint8_t* p = data + 4;
  // Both sizes are 12 bits and share the middle byte: 78 04 38 gives 0x780 = 1920 and 0x438 =
  // 1080.
  horizontal_size = static_cast<uint16_t>((p[0] << 4) | (p[1] >> 4));
  vertical_size = static_cast<uint16_t>(((p[1] & 0x0F) << 8) | p[2]);
  aspect_ratio_information = static_cast<uint8_t>(p[3] >> 4);
  frame_rate_code = static_cast<uint8_t>(p[3] & 0x0F);
  // 18 bits spread over three bytes as 8, 8 and 2; the marker bit comes right behind them.
  bit_rate_value = (static_cast<uint32_t>(p[4]) << 10) | (static_cast<uint32_t>(p[5]) << 2) | (p[6] >> 6);
  const uint32_t marker = (p[6] >> 5) & 1;
  vbv_buffer_size_value = static_cast<uint16_t>(((p[6] & 0x1F) << 5) | (p[7] >> 3));
  constrained_parameters_flag = static_cast<uint8_t>((p[7] >> 2) & 1);
  displayWidth = horizontal_size;
  displayHeight = vertical_size;
  // A reserved code does not fail the parse: it leaves rate and duration at 0, so check for 0
  // before dividing by either.
  const FrameRate rate = frame_rate_code < 9 ? kFrameRates[frame_rate_code] : kFrameRates[0];
  frameRate = rate.rate;
  frameDuration = rate.duration;
  // The field counts units of 400 bit/s; its largest value, 262143, gives 104857200 and fits in 32
  // bits.
  bitRate = bit_rate_value * 400;
  // This also guards the table lookup below, whose last index is 14.
  if (aspect_ratio_information == 0 || aspect_ratio_information > 14 || marker == 0) {
    return false;
  }
  aspectValue = kPelAspect[aspect_ratio_information];
  SetValid();
  return true;
}

bool VESSeqExt::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader reader;
  if (!OpenExtension(data, size, kSequenceExtensionId, 8, reader)) {
    return false;
  }
  profile_and_level_indication = Read<uint8_t>(reader, 8);
  MapProfileAndLevel(profile_and_level_indication, &profile, &level);
  progressive_sequence = Read<uint8_t>(reader, 1);
  // A zero field leaves the earlier value standing, so chroma_format can come from a previous
  // parse on the same object.
  const uint32_t chroma = reader.ReadBits(2);
  if (chroma != 0) {
    chroma_format = chroma;
  }
  horizontal_size_extension = Read<uint8_t>(reader, 2);
  vertical_size_extension = Read<uint8_t>(reader, 2);
  bit_rate_extension = Read<uint16_t>(reader, 12);
  const uint32_t marker = reader.ReadBits(1);
  vbv_buffer_size_extension = Read<uint8_t>(reader, 8);
  low_delay = Read<uint8_t>(reader, 1);
  frame_rate_extension_n = Read<uint8_t>(reader, 2);
  frame_rate_extension_d = Read<uint8_t>(reader, 5);
  // The fields end with the tenth byte, while a block of nine passes the size test above; the
  // overrun test catches that one.
  if (marker == 0 || reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool VESHdrSeqDisplayExt::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader reader;
  if (!OpenExtension(data, size, kDisplayExtensionId, 7, reader)) {
    return false;
  }
  video_format = Read<uint8_t>(reader, 3);
  colour_description = Read<uint8_t>(reader, 1);
  // The three colour bytes are present only with the flag set, and they move the display sizes 24
  // bits further on. The header then takes 12 bytes instead of 9, which is why the overrun test
  // has to decide.
  if (colour_description) {
    colour_primaries = Read<uint8_t>(reader, 8);
    transfer_characteristics = Read<uint8_t>(reader, 8);
    matrix_coefficients = Read<uint8_t>(reader, 8);
  }
  display_horizontal_size = Read<uint16_t>(reader, 14);
  const uint32_t marker = reader.ReadBits(1);
  display_vertical_size = Read<uint16_t>(reader, 14);
  if (marker == 0 || reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool VESGop::Parse(const uint8_t* data, uint32_t size, bool strict) {
  Reset();
  SPL::BitstreamReader reader;
  if (!Open(data, size, kGroupCode, 6, reader)) {
    return false;
  }
  drop_frame_flag = Read<uint8_t>(reader, 1);
  hours = Read<uint8_t>(reader, 5);
  minutes = Read<uint8_t>(reader, 6);
  const uint32_t marker = reader.ReadBits(1);
  seconds = Read<uint8_t>(reader, 6);
  pictures = Read<uint8_t>(reader, 6);
  closed_gop = Read<uint8_t>(reader, 1);
  broken_link = Read<uint8_t>(reader, 1);
  if (reader.IsOverrun()) {
    return false;
  }
  // The fields are wide enough for impossible times, 5 bits for hours reaching 31 and 6 bits for
  // the others 63. Strict parsing uses this to turn away chance matches.
  if (strict && (marker == 0 || hours > 23 || minutes > 59 || seconds > 59 || pictures > 59)) {
    return false;
  }
  SetValid();
  return true;
}

bool VESPictureHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  // Set explicitly, so that a failed parse never leaves the type of an earlier picture behind.
  picture_coding_type = PCT_None;
  SPL::BitstreamReader reader;
  if (!Open(data, size, kPictureCode, 6, reader)) {
    return false;
  }
  temporal_reference = Read<uint16_t>(reader, 10);
  const uint32_t type = reader.ReadBits(3);
  vbv_delay = Read<uint16_t>(reader, 16);
  // Three bits can also hold 0 and 5 to 7, which name no picture type here. The type is stored
  // only after this test.
  if (type < PCT_I || type > PCT_D || reader.IsOverrun()) {
    return false;
  }
  picture_coding_type = type;
  SetValid();
  return true;
}

bool VESPictureCodingExt::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  SPL::BitstreamReader reader;
  if (!OpenExtension(data, size, kPictureCodingExtensionId, 7, reader)) {
    return false;
  }
  reader.SkipBits(16);  // f_codes
  intra_dc_precision = Read<uint8_t>(reader, 2);
  picture_structure = Read<uint8_t>(reader, 2);
  // The array follows the order of the bits in the stream; moving an entry would assign flags to
  // the wrong fields.
  uint8_t* const flags[] = {&top_field_first,   &frame_pred_frame_dct, &concealment_motion_vectors,
                            &q_scale_type,      &intra_vlc_format,     &alternate_scan,
                            &repeat_first_field, &chroma_420_type,     &progressive_frame,
                            &composite_display_flag};
  for (uint8_t* flag : flags) {
    *flag = Read<uint8_t>(reader, 1);
  }
  // A header cut short would report flags the data does not hold.
  if (reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

// Matches the start code only; the user bytes behind it are not examined.
bool VESHdrUserData::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!SPL::IsStartCode(data, size, kUserDataCode)) {
    return false;
  }
  SetValid();
  return true;
}

bool VESSystemHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < 4) {
    return false;
  }
  // The first byte becomes the lowest, so the code value ends up on top: 00 00 01 B9 reads as
  // 0xB9010000.
  const uint32_t word = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                        uint32_t{data[3]} << 24;
  if (word < 0xB9010000u || word > 0xFF010000u) {
    return false;
  }
  SetValid();
  return true;
}

}  // namespace SPL_VES

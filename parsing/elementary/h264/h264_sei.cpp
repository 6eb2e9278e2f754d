/*
 * Turns one SEI NAL unit into a buffering period, a picture timing and a list of payload types.
 * ParseWith unescapes the start of the unit into a stack buffer and walks its type, size and
 * payload triples, handing each payload to ReadMessage, which picks the reader for types 0 and 1.
 * Those readers take their field widths from the SPS, so it has to be parsed first. They fill a
 * local struct and copy it to the member only when the payload held every field, so a short
 * message never leaves a half-filled result.
 */
#include "parsing/elementary/h264/h264_sei.h"

#include <algorithm>

namespace SPL_H264 {
namespace {

// Messages are whole bytes, so the stop bit and its zero padding form exactly this byte when they
// follow the last message.
constexpr uint8_t kRbspStopByte = 0x80;
constexpr uint32_t kBufferingPeriod = 0;
constexpr uint32_t kPictureTiming = 1;
constexpr uint32_t kLastListedType = 18;
constexpr uint32_t kInferredTimeOffsetLength = 24;

// A clockTimestamps of 0 marks a reserved pic_struct, which makes ReadPictureTiming drop the
// message.
struct PicStructShape {
  int32_t clockTimestamps;
  float durationFactor;
};
// ITU-T H.264 Table D-1, indexed by pic_struct; 9 to 15 are reserved.
constexpr PicStructShape kPicStructShapes[16] = {
    {1, 1.0f}, {1, 1.0f}, {1, 1.0f}, {2, 1.0f}, {2, 1.0f}, {3, 1.5f}, {3, 1.5f}, {2, 2.0f},
    {3, 3.0f}, {0, 1.0f}, {0, 1.0f}, {0, 1.0f}, {0, 1.0f}, {0, 1.0f}, {0, 1.0f}, {0, 1.0f}};

// A payloadType or payloadSize: a run of FF bytes, 255 each, plus the byte
// that ends it. False when the run reaches the end of the bytes.
bool ReadSeiNumber(const uint8_t* bytes, uint32_t size, uint32_t* at, uint32_t* value) {
  *value = 0;
  // FF FF 05 gives 255 + 255 + 5 = 515. The bound is tested before the byte is read.
  while (*at < size && bytes[*at] == 0xFF) {
    *value += 255;
    ++*at;
  }
  if (*at >= size) {
    return false;
  }
  *value += bytes[(*at)++];
  return true;
}

// The cast keeps 8 bits, so bits must not exceed 8.
uint8_t ReadU8(SPL::BitstreamReader& reader, uint32_t bits) {
  return static_cast<uint8_t>(reader.ReadBitsChecked(bits));
}

// Fields whose flag is off are not in the stream and keep their 0. With full_timestamp_flag set,
// the time values are read while seconds_flag, minutes_flag and hours_flag stay 0, so test
// full_timestamp_flag before those three.
void ReadClockTimestamp(SPL::BitstreamReader& reader, uint32_t timeOffsetLength, H264ClockTimestamp& t) {
  t.clock_timestamp_flag = ReadU8(reader, 1);
  if (!t.clock_timestamp_flag) {
    return;
  }
  t.ct_type = ReadU8(reader, 2);
  t.nuit_field_based_flag = ReadU8(reader, 1);
  t.counting_type = ReadU8(reader, 5);
  t.full_timestamp_flag = ReadU8(reader, 1);
  t.discontinuity_flag = ReadU8(reader, 1);
  t.cnt_dropped_flag = ReadU8(reader, 1);
  t.n_frames = ReadU8(reader, 8);
  if (t.full_timestamp_flag) {
    t.seconds_value = ReadU8(reader, 6);
    t.minutes_value = ReadU8(reader, 6);
    t.hours_value = ReadU8(reader, 5);
  } else {
    t.seconds_flag = ReadU8(reader, 1);
    if (t.seconds_flag) {
      t.seconds_value = ReadU8(reader, 6);
      t.minutes_flag = ReadU8(reader, 1);
      if (t.minutes_flag) {
        t.minutes_value = ReadU8(reader, 6);
        t.hours_flag = ReadU8(reader, 1);
        if (t.hours_flag) {
          t.hours_value = ReadU8(reader, 5);
        }
      }
    }
  }
  if (timeOffsetLength != 0) {
    t.time_offset = reader.ReadBitsChecked(timeOffsetLength);
  }
}

}  // namespace

// dst needs room for n bytes, since the output is never longer than the input. zeros counts the
// zero bytes directly before the current one and starts again after a dropped 03.
uint32_t h264_copy_unescaped(const uint8_t* src, uint32_t n, uint8_t* dst) {
  uint32_t written = 0;
  uint32_t zeros = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t byte = src[i];
    if (zeros >= 2 && byte == 0x03) {
      // Without this restart, the escaped bytes 00 00 03 01 would look like a start code at the 01
      // and end the copy early.
      zeros = 0;
      continue;
    }
    dst[written++] = byte;
    if (zeros >= 2 && byte == 0x01) {
      break;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return written;
}

void H264HdrSEI::Reset() {
  H264HdrCommon::Reset();
  pictureTiming = H264PictureTiming();
  bufferingPeriod = H264BufferingPeriod();
  payloadTypes.clear();
}

bool H264HdrSEI::Parse(const uint8_t*, uint32_t) {
  Reset();
  return false;
}

bool H264HdrSEI::HasPayloadType(uint32_t type) const {
  return std::find(payloadTypes.begin(), payloadTypes.end(), type) != payloadTypes.end();
}

// A true result means the walk met no malformed message, not that one was stored: payloadTypes may
// be empty and both valid flags 0. A false result leaves the object reset.
bool H264HdrSEI::ParseWith(const uint8_t* data, uint32_t size, const H264HdrSeqParSet& sps) {
  Reset();
  if (!sps.IsValid() || !MatchStartCode(data, size, NalSEI)) {
    return false;
  }
  uint8_t work[kWorkAreaBytes] = {};
  const uint32_t available = size - startCodeLength - 1;
  // The 512-byte limit counts bytes before unescaping, so copied can be smaller than the limit
  // even for a long unit.
  const uint32_t copied =
      h264_copy_unescaped(data + startCodeLength + 1, std::min(available, kWorkAreaBytes), work);
  // The stop byte is looked for only between messages, so an 80 inside a payload does not end the
  // walk.
  for (uint32_t at = 0; at < copied && work[at] != kRbspStopByte;) {
    uint32_t type = 0;
    uint32_t payloadSize = 0;
    if (!ReadSeiNumber(work, copied, &at, &type) || !ReadSeiNumber(work, copied, &at, &payloadSize)) {
      break;
    }
    if (payloadSize == 0) {
      Reset();
      return false;
    }
    // ReadSeiNumber never moves at beyond copied, so the subtraction cannot wrap.
    if (payloadSize > copied - at) {
      break;
    }
    // One malformed message discards the messages read before it as well.
    if (!ReadMessage(type, work + at, payloadSize, sps)) {
      Reset();
      return false;
    }
    // Moves by the declared size, not by the bits consumed, so payload bytes that no reader looked
    // at are stepped over.
    at += payloadSize;
  }
  SetValid();
  return true;
}

// False means a type 0 or 1 payload too short for its fields; a message that is merely skipped
// returns true. The reader sees this payload alone, so a short message cannot borrow bits from the
// next one.
bool H264HdrSEI::ReadMessage(uint32_t type, const uint8_t* payload, uint32_t size,
                             const H264HdrSeqParSet& sps) {
  SPL::BitstreamReader reader;
  reader.SetData(payload, size);
  if (type == kBufferingPeriod) {
    if (!ReadBufferingPeriod(reader, sps)) {
      return false;
    }
  } else if (type == kPictureTiming) {
    // Skipped timing messages do not enter payloadTypes.
    if (!sps.timing_info_present_flag) {
      return true;
    }
    bool stored = false;
    if (!ReadPictureTiming(reader, sps, &stored)) {
      return false;
    }
    if (!stored) {
      return true;
    }
  } else if (type > kLastListedType) {
    return true;
  }
  // A repeated type is listed once for each message, while pictureTiming and bufferingPeriod hold
  // the last one stored.
  payloadTypes.push_back(type);
  return true;
}

bool H264HdrSEI::ReadBufferingPeriod(SPL::BitstreamReader& reader, const H264HdrSeqParSet& sps) {
  H264BufferingPeriod period;
  period.seq_parameter_set_id = reader.ReadUE();
  // The count is capped at the length of the arrays it fills. Delay and offset share one width: a
  // length_minus1 of 23 means 24 bits for each.
  const auto readCpbs = [&reader](const H264HrdParameters& hrd, uint32_t* count, uint32_t* delays,
                                  uint32_t* offsets) {
    *count = std::min(hrd.cpb_cnt_minus1 + 1, H264BufferingPeriod::kMaxCpbCount);
    const uint32_t bits = hrd.initial_cpb_removal_delay_length_minus1 + 1;
    for (uint32_t i = 0; i < *count; ++i) {
      delays[i] = reader.ReadBitsChecked(bits);
      offsets[i] = reader.ReadBitsChecked(bits);
    }
  };
  // The NAL values come before the VCL values in the payload, so these two blocks cannot be
  // swapped.
  if (sps.nal_hrd_parameters_present_flag) {
    readCpbs(sps.nalHrd, &period.nalCpbCount, period.nal_initial_cpb_removal_delay,
             period.nal_initial_cpb_removal_delay_offset);
  }
  if (sps.vcl_hrd_parameters_present_flag) {
    readCpbs(sps.vclHrd, &period.vclCpbCount, period.vcl_initial_cpb_removal_delay,
             period.vcl_initial_cpb_removal_delay_offset);
  }
  if (reader.IsOverrun()) {
    return false;
  }
  period.valid = 1;
  bufferingPeriod = period;
  return true;
}

bool H264HdrSEI::ReadPictureTiming(SPL::BitstreamReader& reader, const H264HdrSeqParSet& sps, bool* stored) {
  H264PictureTiming timing;
  const bool delays = sps.nal_hrd_parameters_present_flag || sps.vcl_hrd_parameters_present_flag;
  // If both HRD sets are present, the NAL one gives the lengths. If neither is, this refers to
  // vclHrd, but delays is false and keeps it from being used.
  const H264HrdParameters& hrd = sps.nal_hrd_parameters_present_flag ? sps.nalHrd : sps.vclHrd;
  if (delays) {
    timing.cpb_removal_delay = reader.ReadBitsChecked(hrd.cpb_removal_delay_length_minus1 + 1);
    timing.dpb_output_delay = reader.ReadBitsChecked(hrd.dpb_output_delay_length_minus1 + 1);
  }
  if (sps.pic_struct_present_flag) {
    timing.pic_struct = reader.ReadBitsChecked(4);
    // Four bits give 0 to 15, which matches the 16 entries of the table.
    const PicStructShape& shape = kPicStructShapes[timing.pic_struct];
    // Leaves before pictureTiming is written, so a timing from an earlier message in the unit
    // survives.
    if (shape.clockTimestamps == 0) {
      *stored = false;
      return !reader.IsOverrun();
    }
    // A pic_struct of 5 gives three timestamps and a factor of 1.5. The table never asks for more
    // than the three slots of the array.
    timing.clockTimestampCount = shape.clockTimestamps;
    timing.durationFactor = shape.durationFactor;
    // Without HRD parameters the length is inferred (ITU-T H.264 E.2.2).
    const uint32_t timeOffsetLength = delays ? hrd.time_offset_length : kInferredTimeOffsetLength;
    for (int32_t i = 0; i < timing.clockTimestampCount; ++i) {
      ReadClockTimestamp(reader, timeOffsetLength, timing.clockTimestamps[i]);
    }
  }
  if (reader.IsOverrun()) {
    return false;
  }
  timing.valid = 1;
  pictureTiming = timing;
  *stored = true;
  return true;
}

}  // namespace SPL_H264

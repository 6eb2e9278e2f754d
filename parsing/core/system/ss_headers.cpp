/*
 * Parses MPEG-1 pack and packet headers and searches raw bytes for the next of either. The
 * consumer tries the pack parser and then the packet parser on each candidate, and wraps the
 * header that succeeds in an event. Parsing is bounded by the block, so a header cut off in a
 * field it needs is refused.
 */
#include "parsing/core/system/ss_headers.h"

#include <algorithm>
#include <cstring>

#include "parsing/core/bitstream_reader.h"
#include "parsing/core/start_code.h"

namespace SPL_SS {
namespace {

constexpr uint8_t kPackStartCode = 0xBA;
constexpr uint32_t kLengthFieldEnd = 6;

// A 33-bit time stamp after its 4-bit code: three parts, each followed by
// a marker bit that must be 1.
bool ReadTimeStamp(SPL::BitstreamReader& reader, uint32_t code, uint64_t* value) {
  if (reader.ReadBits(4) != code) {
    return false;
  }
  uint64_t stamp = uint64_t{reader.ReadBits(3)} << 30;
  bool markers = reader.ReadBit() == 1;
  stamp |= uint64_t{reader.ReadBits(15)} << 15;
  markers &= reader.ReadBit() == 1;
  stamp |= reader.ReadBits(15);
  markers &= reader.ReadBit() == 1;
  *value = stamp;
  return markers && !reader.IsOverrun();
}

}  // namespace

bool SSHdrPack::IsSync(const uint8_t* p) {
  return SPL::IsStartCodePrefix(p) && p[3] == kPackStartCode && (p[4] >> 4) == 2;
}

bool SSHdrPack::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < kHeaderBytes || !IsSync(data)) {
    return false;
  }
  SPL::BitstreamReader reader;
  reader.SetData(data + 4, size - 4);
  reader.SkipBits(4);
  uint64_t value = uint64_t{reader.ReadBits(3)} << 30;
  bool markers = reader.ReadBit() == 1;
  value |= uint64_t{reader.ReadBits(15)} << 15;
  markers &= reader.ReadBit() == 1;
  value |= reader.ReadBits(15);
  // Two markers in a row: the first closes the SCR, the second opens the mux rate field.
  markers &= reader.ReadBit() == 1;
  markers &= reader.ReadBit() == 1;
  const uint32_t rate = reader.ReadBits(22);
  if (!markers || reader.IsOverrun()) {
    return false;
  }
  scr = value;
  muxRate = rate;
  SetValid();
  return true;
}

bool SSHdrPacket::IsSync(const uint8_t* p) {
  return SPL::IsStartCodePrefix(p) && p[3] >= SPL_PS::kStreamIdProgramStreamMap && p[3] <= 0xFE;
}

void SSHdrPacket::Reset() {
  BaseHeaderSimple::Reset();
  streamId = 0;
  packetLength = 0;
  timeStampCode = 0;
  pts = dts = 0;
  hasPts = hasDts = 0;
  headerLength = 0;
}

bool SSHdrPacket::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < kLengthFieldEnd || !IsSync(data)) {
    return false;
  }
  streamId = data[3];
  // Big-endian: bytes 07 E4 give 2020, and GetPacketLength() then returns 2026.
  packetLength = static_cast<uint16_t>(data[4] << 8 | data[5]);
  // Header fields are read inside the block and inside the packet only.
  const uint32_t end = packetLength == 0 ? size : std::min<uint32_t>(size, GetPacketLength());
  uint32_t at = kLengthFieldEnd;
  // Sixteen stuffing bytes pass; a seventeenth, at offset 22, fails.
  while (at < end && data[at] == 0xFF) {
    if (at - kLengthFieldEnd == kMaxStuffing) {
      return false;
    }
    ++at;
  }
  if (at < end && (data[at] >> 6) == 1) {
    at += 2;  // STD_buffer_scale and STD_buffer_size
  }
  if (at >= end) {
    return false;
  }
  // The upper four bits choose the layout: 2 is a PTS in 5 bytes, 3 a PTS and a DTS in 10, and the
  // whole byte 0x0F means neither. Other values are refused in a packet with a length; in one
  // without, the byte is taken as the first of the payload.
  timeStampCode = data[at] >> 4;
  SPL::BitstreamReader reader;
  // Limiting the reader to end makes a time stamp cut off by the block or the packet fail as an
  // overrun.
  reader.SetData(data + at, end - at);
  if (timeStampCode == 2) {
    if (!ReadTimeStamp(reader, 2, &pts)) return false;
    hasPts = 1;
    at += 5;
  } else if (timeStampCode == 3) {
    if (!ReadTimeStamp(reader, 3, &pts) || !ReadTimeStamp(reader, 1, &dts)) return false;
    hasPts = hasDts = 1;
    at += 10;
  } else if (data[at] == 0x0F) {
    at += 1;
  } else if (packetLength != 0) {
    return false;
  }
  headerLength = at;
  SetValid();
  return true;
}

int32_t FindNextSystemStart(const uint8_t* data, uint32_t size) {
  if (!data || size < SSHdrPacket::kSyncBytes) {
    return -1;
  }
  for (uint32_t i = 0; size - i >= SSHdrPacket::kSyncBytes;) {
    // Looks for the 01 of the prefix, at offset 2 of a start code, and leaves out the block's last
    // byte because IsSync reads one byte beyond the 01.
    const auto* one = static_cast<const uint8_t*>(std::memchr(data + i + 2, 1, size - i - 3));
    if (!one) {
      return -1;
    }
    i = static_cast<uint32_t>(one - data) - 2;
    // With exactly four bytes left only a packet start can be recognised, since the pack test
    // reads a fifth.
    if (SSHdrPacket::IsSync(data + i) || (size - i >= SSHdrPack::kSyncBytes && SSHdrPack::IsSync(data + i))) {
      return static_cast<int32_t>(i);
    }
    ++i;
  }
  return -1;
}

// The returned event and its header are members, so both hold only until the next call.
SPL::BaseEvent* SSParserConsumer::OnHeader(uint64_t position, const uint8_t* data, uint32_t size) {
  if (pack_.Parse(data, size)) {
    packEvent_.Set(position, data, size, 0);
    packEvent_.SetHeader(&pack_);
    return &packEvent_;
  }
  if (packet_.Parse(data, size)) {
    packetEvent_.Set(position, data, size, 0);
    packetEvent_.SetHeader(&packet_);
    return &packetEvent_;
  }
  return nullptr;
}

}  // namespace SPL_SS

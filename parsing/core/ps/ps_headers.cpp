/*
 * Recognises and decodes the pack and PES headers of a program stream. OnHeader tries a pack
 * header first and then a PES packet at the position it is given, and returns an event that points
 * at the parsed header, or null so that the scan goes on. Both parsers reset their object first
 * and reach SetValid only after their checks have passed.
 */
#include "parsing/core/ps/ps_headers.h"

#include <cstring>

#include "parsing/core/bitstream_reader.h"
#include "parsing/core/start_code.h"

namespace SPL_PS {
namespace {

constexpr uint8_t kPackStartCode = 0xBA;
// Pack header bytes that the parse reads: start code and the fields up to
// program_mux_rate with its two markers.
constexpr uint32_t kPackHeaderReadBytes = 4 + 9;
constexpr uint32_t kPesLengthBytes = 6;
constexpr uint32_t kPtsEnd = 14;
constexpr uint32_t kDtsEnd = 19;

}  // namespace

bool PSPackHeader::IsSync(const uint8_t* p) {
  // The top bits 01 mark an MPEG-2 pack; an MPEG-1 pack has 0010 here. This reads p[4], so five
  // bytes must be present.
  return SPL::IsStartCodePrefix(p) && p[3] == kPackStartCode && (p[4] >> 6) == 1;
}

bool PSPackHeader::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < kPackHeaderReadBytes || !IsSync(data)) {
    return false;
  }
  SPL::BitstreamReader reader;
  reader.SetData(data + 4, size - 4);
  reader.SkipBits(2);
  // The 33-bit clock base comes as 3, 15 and 15 bits with marker bits between them; one zero among
  // the tested markers rejects the header.
  uint64_t scr = uint64_t{reader.ReadBits(3)} << 30;
  bool markers = reader.ReadBit() == 1;
  scr |= uint64_t{reader.ReadBits(15)} << 15;
  markers &= reader.ReadBit() == 1;
  scr |= reader.ReadBits(15);
  reader.SkipBits(1);  // not tested: writers get it wrong
  const uint32_t extension = reader.ReadBits(9);
  markers &= reader.ReadBit() == 1;
  const uint32_t muxRate = reader.ReadBits(22);
  markers &= reader.ReadBit() == 1;
  markers &= reader.ReadBit() == 1;
  if (!markers || reader.IsOverrun()) {
    return false;
  }
  scrBase = scr;
  scrExtension = static_cast<uint16_t>(extension);
  programMuxRate = muxRate;
  SetValid();
  return true;
}

bool PSPesPacket::IsSync(const uint8_t* p) {
  return SPL::IsStartCodePrefix(p) && p[3] >= kStreamIdProgramStreamMap && p[3] <= 0xFE;
}

void PSPesPacket::Reset() {
  BaseHeaderSimple::Reset();
  flags1 = flags2 = headerDataLength = 0;
  std::memset(ptsBytes, 0, sizeof ptsBytes);
  std::memset(dtsBytes, 0, sizeof dtsBytes);
  streamId = 0;
  packetLength = 0;
  subStreamId = 0;
}

uint8_t PSPesPacket::PayloadByteAt(const uint8_t* data, uint32_t size, uint32_t offset) const {
  // The byte must lie in the block and in the packet; a packetLength of 0 sets no packet limit.
  // With packetLength 3 the packet has 9 bytes, so offset 9 gives 0 even if the block goes on.
  const bool inPacket = packetLength == 0 || offset < GetPacketLength();
  return offset < size && inPacket ? data[offset] : 0;
}

bool PSPesPacket::Parse(const uint8_t* data, uint32_t size, uint8_t strict) {
  Reset();
  if (!data || size < kPesLengthBytes || !IsSync(data)) {
    return false;
  }
  streamId = data[3];
  packetLength = static_cast<uint16_t>(data[4] << 8 | data[5]);
  // Packets with this id carry no flags or time stamps: the payload starts right behind the
  // length.
  if (streamId == kStreamIdPrivate2) {
    subStreamId = PayloadByteAt(data, size, kPesLengthBytes);
    SetValid();
    return true;
  }
  if (streamId == kStreamIdPadding) {
    // Accepted without SetValid: the id and length are filled in, but the header is not marked
    // valid.
    return true;
  }
  if (size < kFixedHeaderBytes) {
    return false;
  }
  flags1 = data[6];
  flags2 = data[7];
  headerDataLength = data[8];
  if (strict && (flags1 & 0xC0) != 0x80) {
    return false;
  }
  if (streamId == kStreamIdPrivate1) {
    subStreamId = PayloadByteAt(data, size, GetHeaderLength());
  }
  if (GetPtsDtsFlags() >= 2) {
    if (size < kPtsEnd) {
      return false;
    }
    std::memcpy(ptsBytes, data + 9, sizeof ptsBytes);
  }
  if (GetPtsDtsFlags() == 3) {
    if (size < kDtsEnd) {
      return false;
    }
    std::memcpy(dtsBytes, data + kPtsEnd, sizeof dtsBytes);
  }
  SetValid();
  return true;
}

uint32_t PSPesPacket::GetHeaderLength() const {
  if (streamId == kStreamIdPrivate2 || streamId == kStreamIdPadding) {
    return kPesLengthBytes;
  }
  return kFixedHeaderBytes + headerDataLength;
}

uint32_t PSPesPacket::GetPacketLength() const {
  // The length field does not count the 6 bytes up to its own end, so 100 gives 106; 0 stays 0 for
  // a packet of unstated length.
  return packetLength == 0 ? 0 : packetLength + kPesLengthBytes;
}

uint64_t PSPesPacket::DecodeTimeStamp(const uint8_t* b) {
  // The 33 bits lie as 3, 8, 7, 8 and 7, and the shifts drop the markers. Bytes 21 00 05 BF 21
  // (hex) give 65536 + 24448 + 16 = 90000, one second at 90 kHz.
  return uint64_t{(b[0] >> 1) & 7u} << 30 | uint64_t{b[1]} << 22 | uint64_t{b[2]} >> 1 << 15 |
         uint64_t{b[3]} << 7 | uint64_t{b[4]} >> 1;
}

bool PSPesPacket::HasValidTimeStampMarkers() const {
  const auto markers = [](const uint8_t* b) { return (b[0] & b[2] & b[4] & 1) != 0; };
  switch (GetPtsDtsFlags()) {
    case 2:
      return (ptsBytes[0] & 0xF0) == 0x20 && markers(ptsBytes);
    case 3:
      return markers(ptsBytes) && markers(dtsBytes);
    default:
      return false;
  }
}

int32_t FindNextPacketStart(const uint8_t* data, uint32_t size) {
  if (!data || size < PSPesPacket::kSyncBytes) {
    return -1;
  }
  // Every start-code prefix with room for the id behind it.
  const uint8_t* const idEnd = data + size - 1;
  for (const uint8_t* p = SPL::FindStartCodePrefix(data, idEnd); p != idEnd;
       p = SPL::FindStartCodePrefix(p + 1, idEnd)) {
    const auto left = static_cast<uint32_t>(data + size - p);
    // The pack test also reads the byte behind the id, so near the end it runs only if enough
    // bytes are left.
    if (PSPesPacket::IsSync(p) || (left >= PSPackHeader::kSyncBytes && PSPackHeader::IsSync(p))) {
      return static_cast<int32_t>(p - data);
    }
  }
  return -1;
}

SPL::BaseEvent* PSProgramStreamParserConsumer::OnHeader(uint64_t position, const uint8_t* data,
                                                        uint32_t size) {
  if (packHeader_.Parse(data, size)) {
    packEvent_.Set(position, data, size, 0);
    // The event points at a member that the next call parses into again, so it has to be used
    // before then.
    packEvent_.SetHeader(&packHeader_);
    return &packEvent_;
  }
  if (pesPacket_.Parse(data, size, 1)) {
    pesEvent_.Set(position, data, size, 0);
    pesEvent_.SetHeader(&pesPacket_);
    return &pesEvent_;
  }
  return nullptr;
}

}  // namespace SPL_PS

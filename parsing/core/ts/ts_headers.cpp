/*
 * Decodes transport packet headers, adaptation fields and PSI sections from raw bytes into plain
 * fields. Section bytes behind a packet header go through Append until IsComplete holds, and the
 * gathered section is then given to a table's Parse. Each table's Parse reads the common section
 * header first and marks itself valid as its last step, so a false return leaves it unmarked.
 * Append keeps its buffer and counters apart from the parsed fields, so a table can gather its
 * next section while the contents of the last one stay readable.
 */
#include "parsing/core/ts/ts_headers.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace SPL_TS {

namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// 33-bit base, 6 reserved bits, 9-bit extension, in six bytes.
void ReadClock(const uint8_t* p, uint64_t& base, uint32_t& extension) {
  // The bytes 00 00 00 00 80 00 give base 1 and extension 0: the top bit of p[4] is the lowest bit
  // of the base, and its lowest bit is the highest of the extension.
  base = (static_cast<uint64_t>(p[0]) << 25) | (static_cast<uint64_t>(p[1]) << 17) |
         (static_cast<uint64_t>(p[2]) << 9) | (static_cast<uint64_t>(p[3]) << 1) | (p[4] >> 7);
  extension = ((p[4] & 1u) << 8) | p[5];
}

constexpr std::array<uint32_t, 256> MakeCRCTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    // The CRC runs from the highest bit down, so the byte starts in the top eight bits and each
    // set bit shifted out folds the polynomial in.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCRCTable = MakeCRCTable();

}  // namespace

void TSAdaptationField::Reset() {
  BaseHeaderSimple::Reset();
  length = flags = 0;
  opcrBase = pcr = 0;
}

// On failure the length and flags already read stay in place; only the valid mark is missing.
bool TSAdaptationField::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (size < 1) {
    return false;
  }
  length = data[0];
  if (length == 0) {
    // No flags byte: the next byte is payload.
    SetValid();
    return true;
  }
  // Length 183 fills the packet exactly: 4 header bytes, the length byte and 183 more make 188.
  // This limit also keeps 183 - length in GetPayloadSize from wrapping.
  if (length >= 184 || size < 2) {
    return false;
  }
  flags = data[1];
  // The clocks are read only when the field and the block hold them.
  const uint32_t available = std::min<uint32_t>(length, size - 1) - 1;
  uint32_t offset = 2;
  uint32_t extension = 0;
  if (HasPCR()) {
    if (available < 6) {
      return false;
    }
    uint64_t base = 0;
    ReadClock(data + offset, base, extension);
    // The base counts 90 kHz and the extension the 300 steps in between: a base of 90000 gives
    // 27000000, one second.
    pcr = base * 300 + extension;
    offset += 6;
  }
  if (HasOPCR()) {
    // offset is 8 behind a PCR and 2 without one, so both clocks need 12 bytes after the flags and
    // an OPCR alone needs 6. Its extension is read but not kept.
    if (available < offset - 2 + 6) {
      return false;
    }
    ReadClock(data + offset, opcrBase, extension);
  }
  SetValid();
  return true;
}

void TSPacketHdr::Reset() {
  BaseHeaderSimple::Reset();
  adaptationField.Reset();
  bytes1and2 = 0;
  byte3 = 0;
}

bool TSPacketHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (size < 4 || !IsSync(data[0])) {
    return false;
  }
  bytes1and2 = Read16(data + 1);
  byte3 = data[3];
  // Control values 2 and 3 announce an adaptation field. With exactly 4 bytes given its size is 0
  // and its parse fails, so the whole header does.
  if (GetAdaptationFieldControl() >= 2 &&
      !adaptationField.Parse(data + 4, std::min(size, kPacketSize) - 4)) {
    return false;
  }
  SetValid();
  return true;
}

// Offset and size add up to 188: a field length of 7 gives offset 12 and size 176. Neither looks
// at the payload bit, so HasPayload has to be asked separately.
uint32_t TSPacketHdr::GetPayloadOffset() const {
  if (GetAdaptationFieldControl() < 2 || !adaptationField.IsValid()) {
    return 4;
  }
  return adaptationField.length + 5u;
}

uint32_t TSPacketHdr::GetPayloadSize() const {
  if (GetAdaptationFieldControl() < 2 || !adaptationField.IsValid()) {
    return 184;
  }
  return 183u - adaptationField.length;
}

E_PIDClass TSPacketHdr::GetPIDClass() const {
  const uint16_t pid = GetPID();
  if (pid == kPidPAT) return PIDClassPAT;
  if (pid == 1) return PIDClassCAT;
  if (pid == kPidNull) return PIDClassNull;
  // PID 0 and 1 are already taken above, so this covers 2 to 15.
  if (pid < 16) return PIDClassReserved;
  return PIDClassOrdinary;
}

bool CheckCRC32(const uint8_t* data, uint32_t n) {
  if (n == 0) {
    return false;
  }
  uint32_t crc = 0xFFFFFFFFu;
  // Running the register over the stored CRC as well brings it to zero when the section is intact,
  // so the field needs no separate comparison.
  for (uint32_t i = 0; i < n; ++i) crc = (crc << 8) ^ kCRCTable[(crc >> 24) ^ data[i]];
  return crc == 0;
}

// The copy takes the section in assembly along, with its own buffer, and can go on from the same
// byte.
TSTable::TSTable(const TSTable& other) = default;
TSTable& TSTable::operator=(const TSTable& other) = default;

bool TSTable::ParseHeader(const uint8_t* data, uint32_t size) {
  Reset();
  if (size < kHeaderBytes) {
    return false;
  }
  tableId = data[0];
  sectionSyntaxIndicator = data[1] >> 7;
  privateIndicator = (data[1] >> 6) & 1;
  // Counts the bytes after this 12-bit field, so a whole section is sectionLength + 3 bytes long.
  sectionLength = Read16(data + 1) & 0x0FFF;
  tableIdExtension = Read16(data + 3);
  versionNumber = (data[5] >> 1) & 0x1F;
  currentNextIndicator = data[5] & 1;
  sectionNumber = data[6];
  lastSectionNumber = data[7];
  SetValid();
  return true;
}

// Returns true while the section is still growing, so completion has to be asked of IsComplete.
// Example with sectionLength 13, 16 bytes in all: a first call with 3 bytes takes 3; a second with
// 183 takes 5 to finish the header and 8 more, and sets size to 13. What lies behind that is left
// to the caller.
bool TSTable::Append(const uint8_t* data, uint32_t& size, uint8_t start) {
  if (start) {
    Discard();
    started_ = true;
  } else if (!HasPartialSection()) {
    size = 0;
    return false;
  }
  uint32_t used = 0;
  if (total_ == 0) {
    // A section may begin in the last bytes of a packet: its header is
    // gathered first and parsed once all of it is there.
    const uint32_t count = std::min(kHeaderBytes - filled_, size);
    if (buffer_.size() < kHeaderBytes) buffer_.resize(kHeaderBytes);
    std::memcpy(buffer_.data() + filled_, data, count);
    filled_ += count;
    used = count;
    if (filled_ < kHeaderBytes) {
      size = used;
      return true;
    }
    TSTable header;
    // A length below 5 could not even cover the header already gathered, and total_ - filled_
    // would wrap below.
    if (!header.ParseHeader(buffer_.data(), kHeaderBytes) || header.sectionLength + 3u < kHeaderBytes) {
      Discard();
      size = used;
      return false;
    }
    total_ = header.sectionLength + 3u;
    if (buffer_.size() < total_) buffer_.resize(total_);
  }
  const uint32_t count = std::min(total_ - filled_, size - used);
  std::memcpy(buffer_.data() + filled_, data + used, count);
  filled_ += count;
  size = used + count;
  return true;
}

bool TSTablePAT::Parse(const uint8_t* data, uint32_t size) {
  programs.clear();
  if (!ParseHeader(data, size)) {
    return false;
  }
  // Takes back the valid mark that ParseHeader set; the header fields stay and are used below.
  Reset();
  // 13 is the least length with one program: 5 remaining header bytes, 4 for the entry and 4 of
  // CRC. A length of 17 gives two programs.
  if (tableId != 0 || sectionLength < 13 || size < sectionLength + 3u) {
    return false;
  }
  if (!CheckCRC32(data, sectionLength + 3u)) {
    return false;
  }
  const uint32_t count = (sectionLength - 9u) / 4;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = data + kHeaderBytes + 4 * i;
    programs.push_back({Read16(entry), static_cast<uint16_t>(Read16(entry + 2) & 0x1FFF)});
  }
  SetValid();
  return true;
}

bool TSTablePMT::Parse(const uint8_t* data, uint32_t size) {
  programInfo.clear();
  streams.clear();
  if (!ParseHeader(data, size)) {
    return false;
  }
  Reset();
  // The section less its CRC: nothing is read beyond it.
  const uint32_t end = std::min<uint32_t>(size, sectionLength + 3u);
  // At least 16 bytes make limit 12 or more, so limit - offset cannot wrap when the program info
  // is checked.
  if (tableId != 2 || end < kHeaderBytes + 4 + kCRCBytes) {
    return false;
  }
  const uint32_t limit = end - kCRCBytes;
  programNumber = tableIdExtension;
  pcrPid = Read16(data + 8) & 0x1FFF;
  const uint32_t programInfoLength = Read16(data + 10) & 0x0FFF;
  uint32_t offset = kHeaderBytes + 4;
  if (programInfoLength > limit - offset) {
    return false;
  }
  programInfo.assign(data + offset, data + offset + programInfoLength);
  offset += programInfoLength;
  // An entry has 5 fixed bytes before its ES info; a shorter rest ends the list without an error.
  // The info length is checked before the copy, so offset never passes limit.
  while (limit - offset >= 5) {
    Entry entry;
    entry.streamType = data[offset];
    entry.pid = Read16(data + offset + 1) & 0x1FFF;
    const uint32_t infoLength = Read16(data + offset + 3) & 0x0FFF;
    offset += 5;
    if (infoLength > limit - offset) {
      streams.clear();
      return false;
    }
    entry.esInfo.assign(data + offset, data + offset + infoLength);
    offset += infoLength;
    streams.push_back(std::move(entry));
  }
  SetValid();
  return true;
}

const TSTablePMT::Entry* TSTablePMT::FindEntry(uint16_t elementaryPid) const {
  for (const Entry& entry : streams) {
    if (entry.pid == elementaryPid) return &entry;
  }
  return nullptr;
}

bool TSTablePMTDescriptors::Parse(const uint8_t* esInfo, uint32_t length) {
  codes.clear();
  uint32_t offset = 0;
  while (offset < length) {
    // The first test makes the length byte readable for the second. Codes found before a broken
    // descriptor stay in the list although the result is false.
    if (length - offset < 2 || length - offset - 2 < esInfo[offset + 1]) {
      return false;
    }
    const uint8_t tag = esInfo[offset];
    const uint8_t size = esInfo[offset + 1];
    const uint8_t* body = esInfo + offset + 2;
    if (tag == 5) {
      if (size != 4) {
        return false;
      }
      if (std::memcmp(body, "AC-3", 4) == 0) {
        codes.push_back(DescriptorAC3Registration);
      } else if (std::memcmp(body, "DTS", 3) == 0 && body[3] >= '1' && body[3] <= '3') {
        codes.push_back(DescriptorDTSRegistration);
      } else if (std::memcmp(body, "BSSD", 4) == 0) {
        codes.push_back(DescriptorAES3Registration);
      }
    } else if (tag == 0x59) {
      codes.push_back(DescriptorSubtitling);
    } else if (tag == 0x6A) {
      codes.push_back(DescriptorAC3);
    }
    offset += 2u + size;
  }
  return true;
}

bool TSTablePMTDescriptors::Contains(uint32_t code) const {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

void TSSection14496::OnOD(const SPL_MPEG4::MPEG4DescriptorOD& descriptor) {
  // Ids are compared as one byte.
  for (SPL_MPEG4::MPEG4DescriptorOD& stored : objectDescriptors) {
    if (static_cast<uint8_t>(stored.ObjectDescriptorID) == static_cast<uint8_t>(descriptor.ObjectDescriptorID)) {
      stored.Update(descriptor);
      return;
    }
  }
  // A list keeps the descriptors already stored at their addresses when another one is added.
  objectDescriptors.push_back(descriptor);
}

// objectDescriptors is not cleared here, unlike the lists of the PAT and PMT, so descriptors add
// up over the sections.
bool TSSection14496::Parse(const uint8_t* data, uint32_t size, const SPL_MPEG4::MPEG4DescriptorSLConfig& config) {
  if (!ParseHeader(data, size)) {
    return false;
  }
  Reset();
  const uint32_t end = std::min<uint32_t>(size, sectionLength + 3u);
  if (tableId != kTableId || end < kHeaderBytes + kCRCBytes) {
    return false;
  }
  const uint32_t body = end - kCRCBytes - kHeaderBytes;
  if (!slHeader_.ParseWith(data + kHeaderBytes, body, config)) {
    return false;
  }
  uint32_t offset = slHeader_.headerLength;
  if (body - offset >= 2 && data[kHeaderBytes + offset] == kObjectDescriptorUpdateTag) {
    // Two bytes, tag and length, stand before the descriptors; a length reaching past the body is
    // cut to what is left. A payload with another tag is skipped and the section still counts as
    // valid.
    const uint32_t length = std::min<uint32_t>(data[kHeaderBytes + offset + 1], body - offset - 2);
    ParseDescriptors(data + kHeaderBytes + offset + 2, length);
  }
  SetValid();
  return true;
}

// The first match in stored order wins; the pointer leads into objectDescriptors and is null when
// no descriptor has the id.
const SPL_MPEG4::MPEG4DescriptorES* TSSection14496::FindESDescriptor(uint16_t esId) const {
  for (const SPL_MPEG4::MPEG4DescriptorOD& od : objectDescriptors) {
    for (const SPL_MPEG4::MPEG4DescriptorES& es : od.esDescriptors) {
      if (es.ES_ID == esId) return &es;
    }
  }
  return nullptr;
}

}  // namespace SPL_TS

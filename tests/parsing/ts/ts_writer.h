// Writes transport-stream packets, PSI sections and PES headers for tests
// of the cases ffmpeg does not write.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "tests/parsing/support/byte_builder.h"

namespace test_parsing {

// The table CRC of MPEG-2 systems: most significant bit first, starting from all ones, with no
// final inversion. Run over a section that already ends in its CRC, it therefore gives 0.
inline uint32_t Crc32(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : bytes) {
    crc ^= static_cast<uint32_t>(byte) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// A long-form section with its CRC; sectionLength counts body and CRC.
inline Bytes Section(uint8_t tableId, uint16_t extension, const Bytes& body, uint8_t version = 0) {
  // Counts what follows the length field: five bytes of extension, version and section numbers,
  // the body, then four of CRC. A PAT with one program has a 4-byte body, so the length is 13 and
  // the whole section 16 bytes.
  const uint32_t length = 5 + static_cast<uint32_t>(body.size()) + 4;
  Bytes out = Join({{tableId, static_cast<uint8_t>(0xB0 | (length >> 8)), static_cast<uint8_t>(length),
                     static_cast<uint8_t>(extension >> 8), static_cast<uint8_t>(extension),
                     static_cast<uint8_t>(0xC1 | ((version & 0x1F) << 1)), 0, 0},
                    body});
  // Covers the section from the table id on, so any pointer byte must be added afterwards, as
  // WithPointer does.
  const uint32_t crc = Crc32(out);
  return Join({out, {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
                     static_cast<uint8_t>(crc)}});
}

inline Bytes PAT(uint16_t program, uint16_t pmtPid) {
  return Section(0, 1, {static_cast<uint8_t>(program >> 8), static_cast<uint8_t>(program),
                        static_cast<uint8_t>(0xE0 | (pmtPid >> 8)), static_cast<uint8_t>(pmtPid)});
}

inline Bytes PMTEntry(uint8_t type, uint16_t pid, const Bytes& info = {}) {
  return Join({{type, static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid),
                static_cast<uint8_t>(0xF0 | (info.size() >> 8)), static_cast<uint8_t>(info.size())},
               info});
}

// The PCR PID is fixed at 0x100, whatever PIDs the entries name.
inline Bytes PMT(uint16_t program, const Bytes& entries, const Bytes& programInfo = {}) {
  return Section(2, program,
                 Join({{0xE1, 0x00, static_cast<uint8_t>(0xF0 | (programInfo.size() >> 8)),
                        static_cast<uint8_t>(programInfo.size())},
                       programInfo, entries}));
}

// A 188-byte packet; the payload is padded with 0xFF (tables) or, for PES
// data, preceded by adaptation-field stuffing so it ends the packet.
inline Bytes Packet(uint16_t pid, bool unitStart, uint8_t counter, const Bytes& payload, bool stuffFront = false) {
  const Bytes head{0x47, static_cast<uint8_t>((unitStart ? 0x40 : 0) | (pid >> 8)), static_cast<uint8_t>(pid),
                   static_cast<uint8_t>(0x10 | (counter & 15))};
  // A payload of exactly 184 bytes fills the packet after its 4-byte header, so no adaptation
  // field is added even when stuffing is asked for.
  if (!stuffFront || payload.size() >= 184) return Padded(Join({head, payload}), 188, 0xFF);
  Bytes withField = head;
  withField[3] |= 0x20;
  // The length byte does not count itself. A 100-byte payload gives 83, so 4 + 84 + 100 = 188; a
  // 183-byte payload gives 0, and the field is the length byte alone.
  const size_t fieldLength = 183 - payload.size();
  Bytes field(fieldLength + 1, 0xFF);
  field[0] = static_cast<uint8_t>(fieldLength);
  // Clears the flags byte; left at 0xFF it would announce a discontinuity, a PCR and other parts
  // that are not there.
  if (fieldLength > 0) field[1] = 0;
  return Join({withField, field, payload});
}

inline Bytes WithPointer(const Bytes& section, uint8_t pointer = 0) { return Join({{pointer}, Bytes(pointer, 0), section}); }

// PES header with a PTS; packetLength 0 is unbounded.
inline Bytes Pes(uint8_t streamId, uint16_t payloadLength, uint8_t extraHeader = 0) {
  // The 8 is two flag bytes, the header length byte and five bytes of PTS. A payloadLength of 0
  // writes 0 even when extraHeader is set.
  const uint16_t length = payloadLength ? static_cast<uint16_t>(payloadLength + 8 + extraHeader) : 0;
  const Bytes fixed{0, 0, 1, streamId, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x80, 0x80,
                    static_cast<uint8_t>(5 + extraHeader), 0x21, 0x00, 0x01, 0x00, 0x03};  // PTS 1
  return Join({fixed, Bytes(extraHeader, 0xFF)});
}

inline Bytes Stream(std::initializer_list<Bytes> packets) { return Join(packets); }

}  // namespace test_parsing

// Writes small MPEG-2 program streams for tests: pack headers and PES
// packets with chosen stream ids, time stamps and payloads, recording where
// each packet and its payload went.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace test_parsing {

struct PesFields {
  uint8_t streamId = 0xE0;
  std::vector<uint8_t> payload;  // for private stream 1 including the sub-stream id
  std::optional<uint64_t> pts;
  bool unbounded = false;  // PES_packet_length 0
  uint8_t stuffing = 0;    // 0xFF bytes in the header data
};

struct WrittenPacket {
  uint8_t streamId;
  uint64_t position;  // start code
  uint64_t payloadPosition;
  std::vector<uint8_t> payload;
  std::optional<uint64_t> pts;
};

class PsWriter {
 public:
  // MPEG-2 pack header with SCR 0 and stuffing length 0.
  void Pack() { Put({0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8}); }
  void Padding(uint16_t length) {
    Put({0, 0, 1, 0xBE, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    bytes.insert(bytes.end(), length, 0xFF);
  }
  // A private stream 2 packet: header of 6 bytes, then the payload.
  void Private2(const std::vector<uint8_t>& payload) {
    packets.push_back({0xBF, bytes.size(), bytes.size() + 6, payload, std::nullopt});
    const auto length = static_cast<uint16_t>(payload.size());
    Put({0, 0, 1, 0xBF, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    Put(payload);
  }
  void Pes(const PesFields& fields) {
    const uint8_t headerData = static_cast<uint8_t>((fields.pts ? 5 : 0) + fields.stuffing);
    const size_t length = 3 + headerData + fields.payload.size();
    const uint64_t position = bytes.size();
    Put({0, 0, 1, fields.streamId});
    Put({fields.unbounded ? uint8_t{0} : static_cast<uint8_t>(length >> 8),
         fields.unbounded ? uint8_t{0} : static_cast<uint8_t>(length), 0x80,
         static_cast<uint8_t>(fields.pts ? 0x80 : 0), headerData});
    if (fields.pts) {
      const uint64_t pts = *fields.pts;
      Put({static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
           static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
           static_cast<uint8_t>((pts << 1) | 1)});
    }
    bytes.insert(bytes.end(), fields.stuffing, 0xFF);
    packets.push_back({fields.streamId, position, bytes.size(), fields.payload, fields.pts});
    Put(fields.payload);
  }
  void Put(const std::vector<uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

  std::vector<uint8_t> bytes;
  std::vector<WrittenPacket> packets;
};

}  // namespace test_parsing

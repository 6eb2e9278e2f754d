// Takes the PES payloads of one stream out of ffmpeg-made program and
// transport streams, so elementary-stream readers can be checked on real
// payloads before the container readers exist. Only what ffmpeg writes is
// understood: MPEG-2 pack headers, PES packets with a length, 188-byte
// transport packets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace test_parsing {

struct PesPayload {
  uint64_t position;  // file offset of the payload's first byte
  std::vector<uint8_t> bytes;
};

// Start of the payload in a PES packet at p (after its optional header).
inline size_t PesHeaderLength(const uint8_t* p, size_t available) {
  const uint8_t id = p[3];
  if (id == 0xBE || id == 0xBF || available < 9) return 6;  // padding, private 2: no optional header
  return 9 + size_t{p[8]};
}

// Payloads of every PES packet with stream id streamId in a program stream.
inline std::vector<PesPayload> ProgramStreamPayloads(const std::vector<uint8_t>& bytes, uint8_t streamId) {
  std::vector<PesPayload> payloads;
  size_t at = 0;
  while (at + 6 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1) {
    const uint8_t id = bytes[at + 3];
    if (id == 0xB9) break;  // program end
    if (id == 0xBA) {       // MPEG-2 pack header and its stuffing
      if (at + 14 > bytes.size()) break;
      at += 14 + (bytes[at + 13] & 7u);
      continue;
    }
    const size_t end = at + 6 + (size_t{bytes[at + 4]} << 8 | bytes[at + 5]);
    if (end > bytes.size()) break;
    if (id == streamId) {
      const size_t start = at + PesHeaderLength(&bytes[at], end - at);
      if (start <= end) {
        payloads.push_back({start, std::vector<uint8_t>(bytes.begin() + static_cast<long>(start),
                                                        bytes.begin() + static_cast<long>(end))});
      }
    }
    at = end;
  }
  return payloads;
}

// Payloads of the PES packets with stream id streamId in a transport
// stream, joined across transport packets; positions are those of the
// first payload byte.
inline std::vector<PesPayload> TransportStreamPayloads(const std::vector<uint8_t>& bytes, uint8_t streamId) {
  constexpr size_t kPacket = 188;
  std::vector<PesPayload> payloads;
  int pid = -1;
  bool collecting = false;
  for (size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
    const uint8_t* p = &bytes[at];
    if (p[0] != 0x47) break;
    const int packetPid = (p[1] & 0x1F) << 8 | p[2];
    const bool unitStart = p[1] & 0x40;
    const uint8_t control = (p[3] >> 4) & 3;
    if (!(control & 1)) continue;  // no payload
    size_t start = 4 + ((control & 2) ? 1 + size_t{p[4]} : 0);
    if (start >= kPacket) continue;
    if (unitStart) {
      const uint8_t* pes = p + start;
      const bool isStream = kPacket - start >= 9 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && pes[3] == streamId;
      if (pid < 0 && isStream) pid = packetPid;
      if (packetPid != pid) continue;
      collecting = isStream;
      if (!collecting) continue;
      start = std::min(kPacket, start + PesHeaderLength(pes, kPacket - start));
      payloads.push_back({at + start, {}});
    } else if (packetPid != pid || !collecting) {
      continue;
    }
    payloads.back().bytes.insert(payloads.back().bytes.end(), p + start, p + kPacket);
  }
  return payloads;
}

}  // namespace test_parsing

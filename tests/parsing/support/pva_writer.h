// Writes PVA streams: video and MPEG audio elementary streams cut into PVA
// packets, video packets with a 32-bit PTS in the header, audio packets
// that start a PES packet (PTS in its header) or continue one.
#pragma once

#include <cstdint>
#include <vector>

namespace test_parsing {

struct PvaPacket {
  uint8_t streamId;
  bool hasPts;
  uint32_t pts;
  std::vector<uint8_t> payload;  // the elementary-stream bytes
  uint32_t pesPayload = 0;       // audio: bytes of the PES packet this one starts
};

inline void AppendPvaPacket(std::vector<uint8_t>* out, const PvaPacket& packet, uint8_t counter) {
  std::vector<uint8_t> body;
  if (packet.streamId == 1 && packet.hasPts) {
    body = {static_cast<uint8_t>(packet.pts >> 24), static_cast<uint8_t>(packet.pts >> 16),
            static_cast<uint8_t>(packet.pts >> 8), static_cast<uint8_t>(packet.pts)};
  } else if (packet.streamId == 2 && packet.hasPts) {
    const uint64_t pts = packet.pts;
    const uint32_t pesLength = 3 + 5 + packet.pesPayload;
    body = {0, 0, 1, 0xC0, static_cast<uint8_t>(pesLength >> 8), static_cast<uint8_t>(pesLength), 0x81, 0x80, 5,
            static_cast<uint8_t>(0x21 | (pts >> 29 & 0x0E)), static_cast<uint8_t>(pts >> 22),
            static_cast<uint8_t>(pts >> 14 | 1), static_cast<uint8_t>(pts >> 7), static_cast<uint8_t>(pts << 1 | 1)};
  }
  body.insert(body.end(), packet.payload.begin(), packet.payload.end());
  const uint8_t flags = packet.hasPts ? 0x10 : 0;
  out->insert(out->end(), {'A', 'V', packet.streamId, counter, 0x55, flags, static_cast<uint8_t>(body.size() >> 8),
                           static_cast<uint8_t>(body.size())});
  out->insert(out->end(), body.begin(), body.end());
}

// Video in pieces of videoPiece bytes, each with a PTS; audio in pieces of
// audioPiece bytes, every third starting a PES packet (with a PTS) that
// the next two continue; interleaved one for one.
inline std::vector<uint8_t> WritePva(const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio,
                                     uint32_t videoPiece, uint32_t audioPiece, std::vector<PvaPacket>* written) {
  std::vector<uint8_t> out;
  size_t v = 0, a = 0;
  uint8_t counters[3] = {};
  for (uint32_t i = 0; v < video.size() || a < audio.size(); ++i) {
    if (v < video.size()) {
      const size_t n = std::min<size_t>(videoPiece, video.size() - v);
      PvaPacket packet{1, true, 3600 * i + 90000, {video.begin() + static_cast<long>(v),
                                                   video.begin() + static_cast<long>(v + n)}};
      AppendPvaPacket(&out, packet, counters[1]++);
      written->push_back(packet);
      v += n;
    }
    if (a < audio.size()) {
      const size_t n = std::min<size_t>(audioPiece, audio.size() - a);
      PvaPacket packet{2, i % 3 == 0, 3600 * i + 90000, {audio.begin() + static_cast<long>(a),
                                                         audio.begin() + static_cast<long>(a + n)}};
      packet.pesPayload = static_cast<uint32_t>(std::min<size_t>(3 * audioPiece, audio.size() - a));
      AppendPvaPacket(&out, packet, counters[2]++);
      written->push_back(packet);
      a += n;
    }
  }
  return out;
}

}  // namespace test_parsing

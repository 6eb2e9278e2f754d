/*
 * Decides from the packet layout of one block whether it looks like a program stream or a run of
 * PES packets. Both probes search for a header, then use the packet length to look where the next
 * one should begin. IsProgramStream resumes searching after a mismatch, whereas IsPesChain gives
 * up at the first break once it has its starting packet.
 */
#include "parsing/core/detection/detect_pes.h"

#include "parsing/core/parser.h"
#include "parsing/core/ps/ps_headers.h"
#include "parsing/core/start_code.h"

namespace SPL_PS {
namespace {

// Bytes that must follow a packet for the header behind it to be tested.
constexpr uint32_t kFollowingHeaderBytes = 32;
constexpr uint32_t kChainLength = 3;

}  // namespace

bool DetectPES::IsProgramStream(const uint8_t* data, uint32_t size) {
  if (!data) {
    return false;
  }
  PSProgramStreamParser parser;
  parser.SetData(data, size);
  PSPackHeader pack;
  PSPesPacket pes;
  bool packSeen = false;
  bool pesSeen = false;
  while (const uint8_t* hit = parser.FindNextHeader()) {
    const uint32_t left = SPL::BytesFrom(hit, data, size);
    if (pack.Parse(hit, left)) {
      // A pack header anywhere after a PES packet is enough, even when the two do not touch.
      if (pesSeen) {
        return true;
      }
      packSeen = true;
      continue;
    }
    if (!pes.Parse(hit, left, 1)) {
      continue;
    }
    // Kept in a local because pes is parsed again below for the following packet.
    const uint32_t length = pes.GetPacketLength();
    if (length > 0 && left > length + kFollowingHeaderBytes) {
      const uint8_t* next = hit + length;
      if (pack.Parse(next, left - length)) {
        return true;
      }
      // Two adjoining PES packets count only if a pack header came earlier; without one they could
      // be a bare PES chain.
      if (pes.Parse(next, left - length, 1) && packSeen) {
        return true;
      }
      parser.Skip(length);
    }
    pesSeen = true;
  }
  return false;
}

bool DetectPES::IsPesChain(const uint8_t* data, uint32_t size) {
  if (!data) {
    return false;
  }
  PSProgramStreamParser parser;
  parser.SetData(data, size);
  PSPesPacket pes;
  const uint8_t* hit = nullptr;
  do {
    hit = parser.FindNextHeader();
    if (!hit) {
      return false;
    }
  } while (!pes.Parse(hit, SPL::BytesFrom(hit, data, size), 1));
  if (pes.streamId == kStreamIdPadding) {
    return false;
  }
  for (uint32_t count = 0;;) {
    const uint32_t length = pes.GetPacketLength();
    const uint32_t left = SPL::BytesFrom(hit, data, size);
    if (length > 0) {
      if (length >= left) {
        return false;
      }
      hit += length;
    } else {
      // A zero length gives no end, so the next start code prefix is searched for, beginning
      // behind this packet's own.
      const uint8_t* next = hit + PSPesPacket::kSyncBytes;
      while (SPL::BytesFrom(next, data, size) >= PSPesPacket::kSyncBytes && !SPL::IsStartCodePrefix(next)) {
        ++next;
      }
      if (SPL::BytesFrom(next, data, size) < PSPesPacket::kSyncBytes) {
        return false;
      }
      hit = next;
    }
    if (!pes.Parse(hit, SPL::BytesFrom(hit, data, size), 1)) {
      return false;
    }
    // count covers the packets found behind the first one, so the fourth of them makes it 4 and
    // ends the probe with success.
    if (++count > kChainLength) {
      return true;
    }
  }
}

}  // namespace SPL_PS

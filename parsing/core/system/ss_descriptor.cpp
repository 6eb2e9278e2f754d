/*
 * Tells an MPEG-1 system stream from other data by two tests that mark the detector as detected on
 * success: one counts pack headers wherever they lie, the other follows packets from one to the
 * next. Both take candidates from the program stream's scanner and count only those that the
 * MPEG-1 header parsers accept.
 */
#include "parsing/core/system/ss_descriptor.h"

#include "parsing/core/ps/ps_headers.h"
#include "parsing/core/system/ss_headers.h"

namespace SPL_SS {

bool SSSystemStreamDescriptor::DetectPacks(const uint8_t* data, uint32_t size) {
  SPL_PS::PSProgramStreamParser parser;
  parser.SetData(data, size);
  SSHdrPack pack;
  uint32_t count = 0;
  while (const uint8_t* hit = parser.FindNextHeader()) {
    if (pack.Parse(hit, parser.GetBytesFromHeader()) && ++count >= kPacksNeeded) {
      SetDetected(true);
      return true;
    }
  }
  return false;
}

bool SSSystemStreamDescriptor::DetectPackets(const uint8_t* data, uint32_t size) {
  SPL_PS::PSProgramStreamParser parser;
  parser.SetData(data, size);
  SSHdrPacket packet;
  const uint8_t* hit = nullptr;
  while ((hit = parser.FindNextHeader()) && !packet.Parse(hit, parser.GetBytesFromHeader())) {
  }
  if (!hit) {
    return false;
  }
  // Counts successors only: with kPacketsNeeded at 4, success takes five packets, the first of
  // which is not counted.
  uint32_t count = 0;
  for (;;) {
    const uint32_t length = packet.GetPacketLength();
    const uint8_t* last = hit;
    if (length > 0) {
      // The next packet must start exactly where this one ends.
      if (length >= parser.GetBytesFromHeader()) {
        return false;
      }
      parser.Skip(length);
      hit = parser.FindNextHeader();
      if (hit != last + length || !packet.Parse(hit, parser.GetBytesFromHeader())) {
        return false;
      }
    } else {
      // Without a length, step over the 4-byte start code so that the scan cannot return the same
      // packet again.
      parser.Skip(4);
      while ((hit = parser.FindNextHeader()) && !packet.Parse(hit, parser.GetBytesFromHeader())) {
      }
      if (!hit) {
        return false;
      }
    }
    if (++count >= kPacketsNeeded) {
      SetDetected(true);
      return true;
    }
  }
}

}  // namespace SPL_SS

/*
 * Turns a frame's bytes, or just its length, into a type word, and a type word into constant
 * geometry. Detection first inspects the opening block to learn where the VAUX area starts, then
 * lets the source and source control packs there decide. If the frame pointer is null, the data
 * too short or either pack ID absent, the length and the caller's height decide instead. Nothing
 * here is mutable, so calls need no order.
 */
#include "dv/core/stream_type.h"

namespace {

constexpr DVStreamGeometry kGeometry420_625{0, 12, 12 * 135, 720, 576, 1};
constexpr DVStreamGeometry kGeometry411_625{0, 12, 12 * 135, 720, 576, 1};
constexpr DVStreamGeometry kGeometry411_525{1, 10, 10 * 135, 720, 480, 1};
constexpr DVStreamGeometry kGeometry50_625{0, 24, 24 * 135, 720, 576, 1};
constexpr DVStreamGeometry kGeometry50_525{1, 20, 20 * 135, 720, 480, 1};
constexpr DVStreamGeometry kGeometry720_50{20, 24, 24 * 135, 960, 720, 2};
constexpr DVStreamGeometry kGeometry720_60{21, 20, 20 * 135, 960, 720, 2};
constexpr DVStreamGeometry kGeometry1080_50{36, 48, 48 * 135, 1440, 1080, 1};
constexpr DVStreamGeometry kGeometry1080_60{37, 40, 40 * 135, 1280, 1080, 1};

// Pack positions within the VAUX area (which starts at the frame's second
// block when the frame carries header blocks).
constexpr size_t kSourcePackId = 368;
constexpr size_t kSourcePackStype = 371;      // 50/60 flag in bit 5, STYPE in bits 4-0
constexpr size_t kSourceControlPackId = 373;
constexpr size_t kSourceControlDisp = 375;    // DISP in bits 2-0
constexpr size_t kSourceControlBcsys = 376;   // BCSYS in bits 1-0
constexpr uint8_t kSourcePack = 0x60;
constexpr uint8_t kSourceControlPack = 0x61;

constexpr size_t kFrame525 = 120000;
constexpr size_t kFrame525NoHeader = 119200;
constexpr size_t kFrame625 = 144000;

// The defaults stand for 150-block sequences, so a first block of neither known kind still puts
// VAUX at byte 80 but leaves the header cross-check off.
struct HeaderFindings {
  bool header_system = false;  // the first block is a DIF header block
  bool dsf_625 = false;
  bool apt_411 = false;
  uint32_t flags = kDVFrameHeaderBlocks;
  size_t vaux = kDVBlockBytes;
};

HeaderFindings read_first_block(const uint8_t* frame, size_t length) {
  HeaderFindings found;
  if (length < 8) return found;
  const uint8_t b0 = frame[0];
  if ((b0 & 0x70) == 0x10) {
    found.header_system = true;
    found.dsf_625 = (frame[3] & 0x80) != 0;
    found.apt_411 = (frame[4] & 7) == 1 && (frame[5] & 7) == 1 && (frame[6] & 7) == 1 &&
                    (frame[7] & 7) == 1;
  } else if (b0 == 0x3F) {
    // A subcode block first: sequences without header blocks.
    found.flags = 0;
    found.vaux = 0;
  }
  return found;
}

// Tie-break for when the header and the source pack disagree on the system; a length not listed
// counts as 625/50.
bool is_525_by_length(bool hd_branch, size_t length) {
  if (hd_branch) return length == 480000 || length == 240000;
  return length == kFrame525 || length == kFrame525NoHeader || length == 240000 || length == 238400;
}

// DISP counts only together with BCSYS: 7 is wide under BCSYS 1 but not under 0, and 2 the
// reverse.
bool is_wide(uint8_t disp_byte, uint8_t bcsys_byte) {
  const uint32_t disp = disp_byte & 7;
  const uint32_t bcsys = bcsys_byte & 3;
  return (bcsys == 1 && disp == 7) || (bcsys == 0 && disp == 2) || (bcsys == 1 && disp == 6);
}

// Example: 238400 is no multiple of 120000 or 144000 but is 2 x 119200, giving type 5 with the
// header flag clear. Length 0 gives type 1, which has no geometry.
DVFrameType type_from_length(size_t length, uint32_t height) {
  const bool with_headers = length % kFrame525 == 0 || length % kFrame625 == 0;
  const bool without_headers_525 = !with_headers && length % kFrame525NoHeader == 0;
  const bool is525 = length % kFrame525 == 0 || without_headers_525;
  DVFrameType type = is525 ? kDVStreamBit525 : 0;
  if (with_headers) type |= kDVFrameHeaderBlocks;
  // 525/60 frames of 149-block sequences count in units of their own size.
  const size_t unit = without_headers_525 ? kFrame525NoHeader : is525 ? kFrame525 : kFrame625;
  switch (length / unit) {
    case 1: type |= is525 ? kDVStreamBit411 : 0; break;
    // 50 Mb/s and 720-line frames have equal lengths, so only the height separates them.
    case 2: type |= height == 720 ? kDVStreamBit720 | kDVStreamBit50Mbps : kDVStreamBit50Mbps; break;
    case 4: type |= kDVStreamBit1080 | kDVStreamBit50Mbps; break;
    default: break;
  }
  return type;
}

}  // namespace

// The mask drops the wide and header flags, so a whole DVFrameType may be passed.
const DVStreamGeometry* dv_stream_geometry(uint32_t stream_type) {
  switch (stream_type & kDVFrameTypeMask) {
    case kDVStream420_625: return &kGeometry420_625;
    case kDVStream411_625: return &kGeometry411_625;
    case kDVStream411_525: return &kGeometry411_525;
    case kDVStream50_625: return &kGeometry50_625;
    case kDVStream50_525: return &kGeometry50_525;
    case kDVStream720_50: return &kGeometry720_50;
    case kDVStream720_60: return &kGeometry720_60;
    case kDVStream1080_50: return &kGeometry1080_50;
    case kDVStream1080_60: return &kGeometry1080_60;
    default: return nullptr;
  }
}

DVFrameType dv_detect_frame_type(const uint8_t* frame, size_t frame_length, uint32_t height) {
  if (!frame) return type_from_length(frame_length, height);
  const HeaderFindings found = read_first_block(frame, frame_length);
  const uint8_t* vaux = frame + found.vaux;
  // BCSYS is the furthest byte read, so this one bound covers every later VAUX access; it must
  // come before the pack IDs are read. With a header block, at least 457 bytes are needed.
  if (found.vaux + kSourceControlBcsys >= frame_length || vaux[kSourcePackId] != kSourcePack ||
      vaux[kSourceControlPackId] != kSourceControlPack) {
    return type_from_length(frame_length, height);
  }

  const uint8_t s = vaux[kSourcePackStype];
  const bool pack_50hz = (s & 0x20) != 0;
  const uint32_t stype = s & 0x1F;
  // Bit 4 set and bit 1 clear: true for STYPE 20, 21 and 24, false for 0 and 4.
  const bool hd_branch = (s & 0x12) == 0x10;
  bool is525 = !pack_50hz;
  if (found.header_system && found.dsf_625 != pack_50hz) is525 = is_525_by_length(hd_branch, frame_length);

  DVFrameType type = found.flags | (is525 ? kDVStreamBit525 : 0);
  if (hd_branch) {
    if (stype == 20 || stype == 21) type |= kDVStreamBit1080 | kDVStreamBit50Mbps;
    if (stype == 24) type |= kDVStreamBit720 | kDVStreamBit50Mbps;
    // Returns before the aspect test, so HD types found from packs never carry kDVFrameWide.
    return type;
  }
  if (stype == 4) {
    type |= kDVStreamBit50Mbps;
  } else if (found.apt_411 || is525) {
    // 525/60 at 25 Mb/s has no 4:2:0 type, so it needs no APT evidence; 625/50 without a header
    // block stays 4:2:0.
    type |= kDVStreamBit411;
  }
  if (is_wide(vaux[kSourceControlDisp], vaux[kSourceControlBcsys])) type |= kDVFrameWide;
  return type;
}

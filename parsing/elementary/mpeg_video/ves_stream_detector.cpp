#include "parsing/elementary/mpeg_video/ves_stream_detector.h"

#include "parsing/elementary/mpeg_video/ves_parser.h"

namespace SPL_VES {
namespace {

constexpr uint32_t kResumeTail = 100;

}  // namespace

bool VESStreamDetector::Detect(const uint8_t* data, uint32_t size, int mode) {
  // No offset is ever applied to a missing block.
  resume_ = data && size > kResumeTail ? data + size - kResumeTail : data;
  decidedEnd_ = nullptr;
  seqHdr_.Reset();
  seqExt_.Reset();
  pictureHdr_.Reset();
  if (!data) {
    return false;
  }
  VESParser parser;
  parser.SetData(data, size);
  VESGop gop;
  VESHdrUserData userData;
  VESHdrSeqDisplayExt displayExt;
  VESSeqHdr otherSeqHdr;
  VESSeqExt otherSeqExt;

  for (;;) {
    const uint8_t* header = parser.FindStartCode(nullptr);
    if (!header) {
      return false;
    }
    if (!seqHdr_.Parse(header, SPL::BytesFrom(header, data, size))) {
      if (mode == 2) {
        continue;
      }
      // A sequence header cut by the end of the block is not decided yet.
      const bool cut = header[3] == kSequenceHeaderCode && SPL::BytesFrom(header, data, size) < kHeadBytes;
      decidedEnd_ = cut ? nullptr : header;
      return false;
    }
    resume_ = header;
    const uint8_t* at = parser.FindStartCode(nullptr);
    if (!at) {
      return false;
    }
    if (seqExt_.Parse(at, SPL::BytesFrom(at, data, size)) && !(at = parser.FindStartCode(nullptr))) {
      return false;
    }
    SetHeaderBytes(header, static_cast<uint32_t>(at - header));

    // Further sequence-level headers until a pass finds none.
    for (bool found = true; found;) {
      found = false;
      const auto step = [&](bool parsed) {
        if (parsed) {
          found = true;
          at = parser.FindStartCode(nullptr);
        }
        return at != nullptr;
      };
      if (!step(otherSeqHdr.Parse(at, SPL::BytesFrom(at, data, size))) ||
          !step(otherSeqExt.Parse(at, SPL::BytesFrom(at, data, size))) ||
          !step(gop.Parse(at, SPL::BytesFrom(at, data, size), mode != 0)) ||
          !step(userData.Parse(at, SPL::BytesFrom(at, data, size))) ||
          !step(displayExt.Parse(at, SPL::BytesFrom(at, data, size)))) {
        return false;
      }
    }

    if (!pictureHdr_.Parse(at, SPL::BytesFrom(at, data, size)) || (pictureHdr_.picture_coding_type != PCT_I &&
                                                   pictureHdr_.picture_coding_type != PCT_P)) {
      continue;
    }
    // The codec header runs to the picture coding extension, or for MPEG-1
    // to the last start code of the block.
    const uint8_t* headerEnd = at;
    while (const uint8_t* next = parser.FindStartCode(nullptr)) {
      headerEnd = next;
      if (pictureCodingExt_.Parse(next, SPL::BytesFrom(next, data, size))) {
        break;
      }
    }
    Reset();
    SetHeaderBytes(header, static_cast<uint32_t>(headerEnd - header));
    SetDetected(true);
    return true;
  }
}

}  // namespace SPL_VES

#include "parsing/elementary/mpeg_video/ves_stream_detector.h"

#include "parsing/elementary/mpeg_video/ves_parser.h"

namespace SPL_VES {
namespace {

// Bytes at the end of a block that a later probe looks at again: for 1000 bytes it resumes at
// offset 900.
constexpr uint32_t kResumeTail = 100;

}  // namespace

// Goes by the code byte and the length alone, so header must already point at a start code prefix.
bool VESStreamDetector::IsCutSequenceHeader(const uint8_t* header, uint32_t size) {
  return size >= 4 && header[3] == kSequenceHeaderCode && size < kHeadBytes;
}

// A header that fails but may merely be cut short does not count, since more bytes could still
// complete it.
bool VESStreamDetector::FailsAtOnce(const uint8_t* header, uint32_t size) {
  VESSeqHdr sequence;
  return !sequence.Parse(header, size) && !IsCutSequenceHeader(header, size);
}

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
  for (;;) {
    const uint8_t* header = parser.FindStartCode(nullptr);
    if (!header) {
      return false;
    }
    if (!seqHdr_.Parse(header, SPL::BytesFrom(header, data, size))) {
      // Mode 2 passes over other start codes until a sequence header parses; the other modes give
      // up at the first code that is not one.
      if (mode == 2) {
        continue;
      }
      // A cut header leaves the block undecided, so no end is recorded.
      decidedEnd_ = IsCutSequenceHeader(header, SPL::BytesFrom(header, data, size)) ? nullptr : header;
      return false;
    }
    // From now on a retry starts at this sequence header, not in the tail of the block.
    resume_ = header;
    switch (FollowSequence(parser, header, data, size, mode)) {
      case Sequence::Detected:
        return true;
      case Sequence::Cut:
        return false;
      // The break leaves only the switch: the search goes on behind the codes that FollowSequence
      // has consumed.
      case Sequence::NoIntraPicture:
        break;
    }
  }
}

VESStreamDetector::Sequence VESStreamDetector::FollowSequence(VESParser& parser, const uint8_t* header,
                                                              const uint8_t* data, uint32_t size, int mode) {
  VESGop gop;
  VESHdrUserData userData;
  VESHdrSeqDisplayExt displayExt;
  VESSeqHdr otherSeqHdr;
  VESSeqExt otherSeqExt;

  const uint8_t* at = parser.FindStartCode(nullptr);
  if (!at) {
    return Sequence::Cut;
  }
  if (seqExt_.Parse(at, SPL::BytesFrom(at, data, size)) && !(at = parser.FindStartCode(nullptr))) {
    return Sequence::Cut;
  }
  // A provisional extent up to the first code after the sequence header and its extension; it is
  // replaced on success.
  SetHeaderBytes(header, static_cast<uint32_t>(at - header));

  // Further sequence-level headers until a pass finds none.
  for (bool found = true; found;) {
    // Each step that parses moves to the next start code, and the following step tests that one.
    // This accepts the headers repeated and in any order, and it ends because every match uses up
    // a start code. Running out of codes means the block was cut.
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
      return Sequence::Cut;
    }
  }

  if (!pictureHdr_.Parse(at, SPL::BytesFrom(at, data, size)) ||
      (pictureHdr_.picture_coding_type != PCT_I && pictureHdr_.picture_coding_type != PCT_P)) {
    return Sequence::NoIntraPicture;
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
  // Reset has to come before the two setters, or it could undo what they store.
  Reset();
  SetHeaderBytes(header, static_cast<uint32_t>(headerEnd - header));
  SetDetected(true);
  return Sequence::Detected;
}

}  // namespace SPL_VES

// Decides whether a block is MPEG-1/2 video: a sequence header (with its
// extensions) followed by an I or P picture. Keeps the headers that
// describe the stream and the bytes from the sequence header on.
#pragma once

#include <cstdint>

#include "parsing/core/stream.h"
#include "parsing/elementary/mpeg_video/ves_headers.h"
#include "parsing/elementary/mpeg_video/ves_parser.h"

namespace SPL_VES {

class VESStreamDetector : public SPL::BaseStreamDetector {
 public:
  // mode 0: lax GOP checks; 1: strict GOP checks; 2: also skips start codes
  // before the first sequence header.
  bool Detect(const uint8_t* data, uint32_t size, int mode);

  const VESSeqHdr& GetSeqHdr() const { return seqHdr_; }
  const VESSeqExt& GetSeqExt() const { return seqExt_; }
  const VESPictureHdr& GetPictureHdr() const { return pictureHdr_; }
  const VESPictureCodingExt& GetPictureCodingExt() const { return pictureCodingExt_; }
  // Whether Detect (mode 0 or 1) of a block that begins at this start
  // code fails at once, decided there: a cheap test for a caller that
  // tries many sequence header codes.
  static bool FailsAtOnce(const uint8_t* header, uint32_t size);

  // Where a caller that probes again should continue.
  const uint8_t* GetResumePointer() const { return resume_; }
  // After a failed Detect: the start code that decided it. Every sequence
  // header that the call passed over before it fails the same way, so a
  // caller trying the sequence headers of a block in turn goes on from
  // there. Null when the block ended first: more bytes may decide.
  const uint8_t* GetDecidedEnd() const { return decidedEnd_; }

 private:
  enum class Sequence { Detected, Cut, NoIntraPicture };
  // A sequence header that the end of the block may have cut short: more
  // bytes may make it parse.
  static bool IsCutSequenceHeader(const uint8_t* header, uint32_t size);
  // The headers after a sequence header that parsed, up to its first
  // picture: detected at an I or P picture; Cut when the block ends first.
  Sequence FollowSequence(VESParser& parser, const uint8_t* header, const uint8_t* data, uint32_t size, int mode);

  VESSeqHdr seqHdr_;
  VESSeqExt seqExt_;
  VESPictureHdr pictureHdr_;
  VESPictureCodingExt pictureCodingExt_;
  const uint8_t* resume_ = nullptr;
  const uint8_t* decidedEnd_ = nullptr;
};

}  // namespace SPL_VES

// MPEG-4 Part 2 video: one sample per VOP, with the headers in front of it
// (a VOP ends at the next start code); the video object and video object
// layer headers are kept in the parser and cut out of the samples. Each
// group (from one intra VOP to the next) is timed from the VOP times when
// the next group's intra VOP arrives.
#pragma once

#include <utility>
#include <vector>

#include "mux/parsers/h264_stream_parser.h"
#include "mux/parsers/stream_parser.h"
#include "parsing/elementary/mpeg4/mpeg4_headers.h"

class CStreamParserMPEG4 : public CStreamParserVideo {
 public:
  explicit CStreamParserMPEG4(CBuffer& owner) : CStreamParserVideo(owner), previous_(owner) {}
  void Reset() override;

 protected:
  int32_t Parse(int32_t flush) override;

 private:
  // The header whose start code is at offset runs to end: records it, and
  // first delivers the unit before it when that holds a VOP.
  int32_t TakeHeader(uint32_t offset, uint32_t end);
  // Delivers [0, end) without the cut-out headers as the unit of vop_.
  int32_t EmitVOP(uint32_t end, bool last);
  // The VOP's time in ticks of the layer's resolution, whole seconds from
  // modulo_time_base included (B-VOPs count from the previous I/P-VOP's).
  int64_t VOPTicks(const SPL_MPEG4::MPEG4HdrVidObjPlane& vop);
  // Times and hands over the previous group and moves the current one in
  // its place; at the end also the last group.
  int32_t CloseGroup(bool last);

  SPL_MPEG4::MPEG4HdrVidObjLayer layer_;
  int64_t time_offset_ = 0;  // chunk start minus VOP time, from the last VOP with a start
  CFrameSequence previous_;
  int64_t last_intra_start_ = 0;
  int64_t group_end_time_ = 0;  // smallest start of the current group
  int64_t seconds_ = 0;           // modulo_time_base sum of I/P-VOPs
  int64_t previous_seconds_ = 0;  // the same before the last I/P-VOP

  SPL_MPEG4::MPEG4HdrVidObjPlane vop_;
  bool vop_in_unit_ = false;
  bool vop_parsed_ = false;
  std::vector<std::pair<uint32_t, uint32_t>> cut_out_;  // header ranges of the unit
  std::vector<uint8_t> output_;
  uint32_t scan_offset_ = 0;
  uint32_t open_offset_ = 0;
  bool open_ = false;
};

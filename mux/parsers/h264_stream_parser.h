// H.264 (Annex B) video: access units cut where ITU-T H.264 7.4.1.2.3 puts
// their boundaries, rewritten as 4-byte big-endian length-prefixed NAL
// units without sequence and picture parameter sets (kept in the parser),
// and ordered for display by picture order count within each group.
#pragma once

#include <vector>

#include "mux/parsers/stream_parser.h"
#include "parsing/elementary/h264/h264_headers.h"
#include "parsing/elementary/h264/h264_slice.h"

// Returned when the stream gives no parameter headers to cut it with.
constexpr int32_t kMuxNoStreamHeaders = -30;

class CStreamParserH264 : public CStreamParserVideo {
 public:
  using CStreamParserVideo::CStreamParserVideo;
  void Reset() override;

 protected:
  int32_t Parse(int32_t flush) override;

 private:
  enum class NalKind : uint8_t { kOther, kParameterSet, kOpensUnit, kSlice };

  // One complete NAL unit of the access unit being assembled.
  struct H264NalRecord {
    uint32_t offset;  // of its start code, from the read position
    uint32_t end;     // one past its last byte
    uint8_t start_code_length;
    NalKind kind;
    uint32_t picture_type;  // slices: 1 I, 2 P, 3 B
    bool idr;
    bool recovery_point;  // SEI
    float duration_factor;  // SEI picture timing; 0 when absent
    int32_t picture_order_count;  // first slice of a picture
  };

  // Classifies the NAL unit [offset, end) and appends its record; a slice
  // that begins a new picture first cuts the unit before it.
  int32_t TakeNalUnit(uint32_t offset, uint32_t end, uint8_t start_code_length);
  // Delivers records [0, count) as one access unit and drops their bytes.
  int32_t EmitAccessUnit(size_t count, uint32_t end);
  // Notes a picture just added to the frame sequence. 0 or -29.
  int32_t Hold(CBufferedSample* sample, int32_t picture_order_count, uint32_t picture_type);
  // Whether the pictures held can go on before this one: their group has
  // reached the farthest key-frame offset an index entry holds, so every
  // later picture of it points that far back, and this anchor picture
  // follows all of them in display order, so their times are known.
  bool CanReleaseBefore(uint32_t picture_type, int32_t picture_order_count) const;
  // Gives the pictures held their times and index fields and hands them on;
  // group_ends when the next picture opens a group.
  int32_t ReleasePictures(bool group_ends);
  // The frame sequence counts key-frame offsets from the pictures it holds:
  // those of a group released in parts, and those of the pictures before
  // the first intra picture of the group after it, point as far back as the
  // index entry reaches.
  void PinFarKeyFrameOffsets();

  // A picture the frame sequence holds (and owns) until it is released.
  struct HeldPicture {
    CBufferedSample* sample;
    int32_t picture_order_count;
    uint32_t picture_type;
  };

  SPL_H264::H264HdrSeqParSet sequence_;
  SPL_H264::H264HdrPictParSet picture_;
  SPL_H264::H264StateSlices slices_;
  std::vector<H264NalRecord> records_;
  bool has_slice_ = false;  // among the records
  std::vector<uint8_t> output_;
  uint32_t scan_offset_ = 0;  // where the start-code scan goes on
  uint32_t open_offset_ = 0;  // start code of the NAL unit whose end is not known yet
  uint8_t open_length_ = 0;   // its start-code length; 0 when there is none
  size_t opens_next_ = SIZE_MAX;  // first record after the last slice that opens a unit
  std::vector<HeldPicture> held_;
  uint32_t group_pictures_ = 0;        // of the group being assembled, released ones included
  bool group_released_early_ = false;  // the held pictures continue a group released in part
  bool previous_group_released_early_ = false;  // so was the group before the held pictures
};

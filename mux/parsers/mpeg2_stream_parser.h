// MPEG-1/2 video: access units cut at picture headers (a picture takes the
// sequence and group headers in front of the next picture with it), with the
// duration from the sequence header and the picture coding extension, and
// display-order times from the frame sequence.
#pragma once

#include <vector>

#include "mux/parsers/stream_parser.h"
#include "parsing/elementary/mpeg_video/ves_headers.h"

class CStreamParserMPEG2 : public CStreamParserVideo {
 public:
  using CStreamParserVideo::CStreamParserVideo;
  void Reset() override;
  // True when the rest of the stream holds a picture whose slices stop
  // above its last macroblock row, or no picture at all; before the input
  // ended, also a picture that no start code follows yet (its last slice
  // may go on).
  bool EndsInsideUnit() const override;
  // True when a whole picture was cut, or the rest of the stream holds one.
  bool HoldsWholeUnit() const override;
  // Leaves out what follows the last whole picture and is no part of it:
  // units other than slices, a sequence end and zero stuffing, whatever
  // follows a sequence end, a start code prefix without its code byte, and
  // a DV stream glued onto the last slice.
  int32_t EndInput(uint64_t input_bytes) override;

 protected:
  int32_t Parse(int32_t flush) override;
  void DropUnread() override;
  // Keeps the pictures known whole in front of the one cut short.
  void DropCutUnit() override;

 private:
  enum class HeaderKind : uint32_t {
    kPicture = 0,
    kPictureCodingExtension = 1,
    kSequenceExtension = 2,
    kGroup = 3,
    kSequence = 4,
  };

  // A header recognised in the unread bytes. The scan keeps these and its
  // position between calls, so bytes that arrive in small chunks are
  // scanned once.
  struct VESHeaderRecord {
    uint32_t offset;  // from the read position
    HeaderKind kind;
    SPL_VES::VESPictureHdr picture;                 // kPicture
    SPL_VES::VESPictureCodingExt coding_extension;  // kPictureCodingExtension
  };

  // Parses the header at data; false when none of the five kinds parses.
  bool RecogniseHeader(const uint8_t* data, uint32_t size, VESHeaderRecord* record);
  // True when the sequence header or extension just recognised gives the
  // pictures another size, rate, chroma format or scan than the stream's
  // first, which the track was described with.
  bool ChangesPictureFormat(HeaderKind kind);
  // Ends the stream in front of the sequence whose header is at offset
  // `change`: the picture before it is delivered as the last, the rest is
  // dropped, and every later call refuses the stream.
  int32_t EndAtFormatChange(uint32_t change);
  // Before the stream's first picture: true when a header of this kind is
  // kept, false when it is left out. The first unit begins at the last
  // sequence header in front of that picture; whatever comes before it (the
  // rest of a picture of a stream cut anywhere, its slices, extensions, user
  // data or pictures) belongs to no picture.
  bool BeginsFirstUnit(HeaderKind kind);
  // At the stream's first picture: the bytes in front of its first header
  // belong to no picture and are left out, with a notice.
  void LeaveOutLeadingBytes();
  // The unit from the first record to the one after the headers in front of
  // the last (second) picture record.
  int32_t CutUnit();
  // The stream's first group, when open, may begin with B pictures that
  // refer to a picture before the stream's start (cut off, or never there):
  // with such a picture after its first one (records_.back()), its group
  // header is marked broken_link, as an editor marks a group cut before.
  void MarkBrokenLinkOfFirstGroup(size_t first_unit_records);
  // The frame duration, lengthened by the repeat flags of the picture's own
  // (first) coding extension.
  int64_t UnitDuration(size_t next) const;
  // vertical_size of the last sequence, its extension bits included.
  uint32_t PictureHeight() const;
  // Macroblock rows of a coded picture of the last sequence: a frame, or
  // one field of it.
  uint32_t MacroblockRows(uint8_t picture_structure) const;
  // How the unread bytes end, read from their start codes.
  struct UnreadLayout {
    // The end of the complete pictures: where the headers of a picture cut
    // short begin (0 when no whole picture precedes it), or the size when
    // none is cut short.
    uint32_t whole_end;
    // Where the bytes after the last whole picture that are no part of it
    // begin; the size when there are none.
    uint32_t trailing_from;
    // Where the headers of the last picture begin.
    uint32_t last_start;
    // Something other than its slices follows the last whole picture (a
    // start code or a DV frame): the picture's end is known.
    bool end_marked;
  };
  UnreadLayout Layout() const;
  // Where the pictures known to be whole end: a picture's end is known
  // from the start code after it, or from the end of the input.
  uint32_t KnownWholeEnd() const;
  // The number (from 1) of the macroblock row where the slice whose start
  // code is at data begins.
  uint32_t SliceRow(const uint8_t* data, uint32_t size) const;
  int32_t EmitPicture(const uint8_t* data, uint32_t size, const SPL_VES::VESPictureHdr& picture,
                      int64_t duration, bool last);

  SPL_VES::VESSeqHdr sequence_header_;
  SPL_VES::VESSeqExt sequence_extension_;
  SPL_VES::VESPictureHdr picture_header_;
  SPL_VES::VESSeqHdr first_sequence_header_;
  SPL_VES::VESSeqExt first_sequence_extension_;
  bool format_changed_ = false;
  std::vector<VESHeaderRecord> records_;
  uint32_t scan_offset_ = 0;     // where the scan goes on, from the read position
  bool first_unit_cut_ = false;  // the bytes in front of the first header were dealt with
  bool first_unit_emitted_ = false;
  bool input_ended_ = false;
};

// Start-code scanner, header consumer, codec stream and processors of H.264
// elementary streams, in Annex-B form (start codes) and length-prefixed form
// (each NAL unit after a 4-byte big-endian length).
#pragma once

#include <cstdint>

#include "parsing/core/buffer.h"
#include "parsing/core/codec_stream.h"
#include "parsing/core/parser.h"
#include "parsing/core/parser_processor.h"
#include "parsing/elementary/h264/h264_headers.h"
#include "parsing/elementary/h264/h264_sei.h"
#include "parsing/elementary/h264/h264_slice.h"

namespace SPL_H264 {

// Bytes of a NAL unit (start code or length included) that are enough for
// every header parse: the SEI's work area and the slice minimum.
constexpr uint32_t kHeadBytes = 600;

// Finds 00 00 00 01 (at its first byte) and 00 00 01.
class H264Parser : public SPL::BaseParserSimple {
 public:
  H264Parser() : BaseParserSimple(4, 8) {}
  bool IsHeaderStart(const uint8_t* p) const override;
  // The next start code of either length, found by the shared vector scan.
  const uint8_t* NextCandidate(const uint8_t* begin, const uint8_t* limit) const override;
};

// The scanner of the processors: a NAL unit is reported once kHeadBytes of
// it or the next start code are there, or at the end of the stream (where a
// start code needs its NAL header byte behind it: four bytes from the first
// byte of a three-byte start code).
using H264BufferedParser = SPL::WholeHeaderParser<H264Parser, kHeadBytes, 3>;

// Turns the NAL unit at a start code (or after a length) into an event.
// Slices are recognised once an SPS and a PPS have been seen; the latest
// of each is kept.
class H264ParserConsumer : public SPL::BaseParserConsumer {
 public:
  // Annex B: slice, SEI, access unit delimiter, SPS, PPS; the first that
  // parses gives the event.
  SPL::BaseEvent* OnHeader(uint64_t position, const uint8_t* data, uint32_t size) override;
  // Length-prefixed: slice, SPS or PPS; nal begins at the NAL header byte
  // and size is the unit's length.
  SPL::BaseEvent* OnNalUnit(uint64_t position, const uint8_t* nal, uint32_t size);

  const H264HdrSeqParSet& GetSeqParSet() const { return sps_; }
  const H264HdrPictParSet& GetPictParSet() const { return pps_; }

 private:
  template <typename Hdr>
  SPL::BaseEvent* Fill(SPL::BaseEventParser<Hdr>& event, const Hdr& header, uint64_t position,
                       const uint8_t* data, uint32_t size);
  bool ReplaceSeqParSet(bool parsed);
  bool ReplacePictParSet(bool parsed);

  H264HdrSeqParSet sps_;
  H264HdrPictParSet pps_;
  H264HdrSEI sei_;
  H264HdrSlice slice_;
  H264HdrAccessUD accessUD_;
  H264HdrSeqParSet candidateSps_;
  H264HdrPictParSet candidatePps_;
  SPL::BaseEventParser<H264HdrSeqParSet> spsEvent_;
  SPL::BaseEventParser<H264HdrPictParSet> ppsEvent_;
  SPL::BaseEventParser<H264HdrSEI> seiEvent_;
  SPL::BaseEventParser<H264HdrSlice> sliceEvent_;
  SPL::BaseEventParser<H264HdrAccessUD> accessUDEvent_;
};

enum E_H264StreamState : uint32_t {
  SeqParSet = 0,
  PictParSet = 1,
  SEI = 2,
  Slice = 3,
  AccessUD = 4,
};

// Reports each header and claims its start code, so the scan resumes just
// past it.
class H264Stream : public SPL::CodecStream<E_H264StreamState> {
 public:
  using CodecStream::CodecStream;
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;

  virtual bool OnH264HdrSeqParSet(SPL::BaseEvent* event, const H264HdrSeqParSet& header, SPL::DataClaim* claim);
  virtual bool OnH264HdrPictParSet(SPL::BaseEvent* event, const H264HdrPictParSet& header, SPL::DataClaim* claim);
  virtual bool OnH264HdrSEI(SPL::BaseEvent* event, const H264HdrSEI& header, SPL::DataClaim* claim);
  virtual bool OnH264HdrSlice(SPL::BaseEvent* event, const H264HdrSlice& header, SPL::DataClaim* claim);
  virtual bool OnH264HdrAccessUD(SPL::BaseEvent* event, const H264HdrAccessUD& header, SPL::DataClaim* claim);
};

using H264ParserProcessor = SPL::ParserProcessor<H264BufferedParser, H264ParserConsumer, H264Stream>;
using H264ParserProcessorInPlace = SPL::ParserProcessorInPlace<H264BufferedParser, H264ParserConsumer, H264Stream>;

// Length-prefixed NAL units, block by block. Each unit is handed to the
// consumer with exactly its own bytes, its stream position being that of
// its length field. A length split across blocks, and the head of a unit
// until kHeadBytes of it (or all of it) are there, are kept for the next
// block; the rest of a longer unit is skipped as it arrives (owed).
class H264ParserProcessorNALU : public H264ParserProcessorInPlace {
 public:
  static constexpr uint32_t kLengthBytes = 4;

  H264ParserProcessorNALU();

  // resetBuffer drops what an earlier block left unfinished (the bytes
  // still owed stay owed). A block is refused (false) only when nothing has
  // been read yet (or since Reset), nothing is owed and unitStart is clear:
  // it cannot be known where a unit begins in it. Blocks of any size are
  // taken whole.
  bool Process(uint64_t position, const uint8_t* data, uint32_t size, uint8_t resetBuffer, uint8_t unitStart);
  // As a container's processor: the length-prefixed form.
  bool Process(uint64_t position, const uint8_t* data, uint32_t size, uint8_t unitStart) override {
    return Process(position, data, size, 0, unitStart);
  }
  void Reset() override;
  void FreeBuffers() override;

  uint64_t GetUnitOwed() const { return unitOwed_; }
  uint32_t GetKeptBytes() const { return units_.GetDataSize(); }

 private:
  // Hands over every unit that is whole, or long enough, at the front of
  // the buffer.
  void HandUnits();

  SPL::BufferBlocked units_;
  uint64_t unitOwed_ = 0;
  bool synchronised_ = false;
};

}  // namespace SPL_H264

// DV: one sample per fixed-size frame, in stream order.
#pragma once

#include "mux/parsers/stream_parser.h"

class CStreamParserDV : public CStreamParserVideo {
 public:
  using CStreamParserVideo::CStreamParserVideo;

 protected:
  // Delivers every complete frame; a partial frame waits for more bytes and
  // is dropped at the end of stream.
  int32_t Parse(int32_t flush) override;

 private:
  int32_t EmitDVFrame(const uint8_t* data, uint32_t size);
};

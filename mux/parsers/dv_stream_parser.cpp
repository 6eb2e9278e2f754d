#include "mux/parsers/dv_stream_parser.h"

#include "mux/engine/muxer_records.h"

int32_t CStreamParserDV::Parse(int32_t /*flush*/) {
  const uint32_t frame_size = owner().track().frame_size;
  if (frame_size == 0) return kMuxOk;
  while (buffer().GetDataSize() >= frame_size) {
    const int32_t result = EmitDVFrame(buffer().GetReadPtr(), frame_size);
    if (result < 0) return result;
    buffer().Consume(frame_size);
  }
  return kMuxOk;
}

int32_t CStreamParserDV::EmitDVFrame(const uint8_t* data, uint32_t size) {
  std::unique_ptr<CBufferedSample> sample = MakeSample(data, size);
  if (!sample) return kMuxNoMemory;
  sample->picture_type = 1;
  return owner().Push(std::move(sample));
}

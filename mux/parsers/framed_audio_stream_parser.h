// Audio made of self-delimiting frames (MPEG audio, AAC in ADTS): a frame is
// taken only when the header of the frame after it parses one frame length
// later, so junk and false syncs are skipped; the last frame waits for the
// end of stream.
#pragma once

#include "mux/engine/muxer_records.h"
#include "mux/parsers/stream_parser.h"

// Format: Scanner (start-code scanner), Header (with Parse(data, size)),
// kHeaderBytes (what a header parse needs), FrameLength(header) and
// FrameDuration(header).
template <typename Format>
class CStreamParserFramedAudio : public CStreamParserAudio {
 public:
  using CStreamParserAudio::CStreamParserAudio;

 protected:
  using Header = typename Format::Header;

  int32_t Parse(int32_t flush) override;
  // Bytes of the frame's header left out of the delivered unit.
  virtual uint32_t PayloadOffset(const Header& /*header*/) const { return 0; }

 private:
  int32_t EmitFrame(const uint8_t* frame, uint32_t size, const Header& header) {
    const uint32_t skip = PayloadOffset(header);
    if (skip >= size) return kMuxOk;  // a frame of header only carries nothing
    return EmitAudioUnit(frame + skip, size - skip, Format::FrameDuration(header));
  }
};

template <typename Format>
int32_t CStreamParserFramedAudio<Format>::Parse(int32_t flush) {
  typename Format::Scanner scanner;
  const uint8_t* const end = buffer().GetReadPtr() + buffer().GetDataSize();
  scanner.SetData(buffer().GetReadPtr(), buffer().GetDataSize());
  for (;;) {
    const uint8_t* frame = scanner.FindNextHeader();
    if (frame == nullptr) return kMuxOk;
    const uint32_t left = static_cast<uint32_t>(end - frame);
    Header header;
    if (!header.Parse(frame, left)) continue;
    const uint32_t length = Format::FrameLength(header);
    if (length == 0) continue;
    // Too few bytes to check the next header: this may be the last frame.
    if (left < length + Format::kHeaderBytes) {
      return flush ? EmitFrame(frame, left, header) : kMuxOk;
    }
    Header next;
    if (!next.Parse(frame + length, left - length)) continue;
    const int32_t result = EmitFrame(frame, length, header);
    if (result < 0) return result;
    scanner.Skip(length);
    buffer().Consume(static_cast<uint32_t>(frame + length - buffer().GetReadPtr()));
  }
}

// Audio made of self-delimiting frames (MPEG audio, AAC in ADTS): a frame is
// taken only when the header of the frame after it parses one frame length
// later, so junk and false syncs are skipped; the last frame waits for the
// end of stream. Skipped bytes are dropped as soon as they are known to
// start no frame, so each byte is scanned about once however the stream is
// chunked.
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
  // Forgets the unread bytes before `at`: taken, or known to start no frame.
  void DropBefore(const uint8_t* at) {
    const uint8_t* read = buffer().GetReadPtr();
    if (at > read) buffer().Consume(static_cast<uint32_t>(at - read));
  }
};

template <typename Format>
int32_t CStreamParserFramedAudio<Format>::Parse(int32_t flush) {
  typename Format::Scanner scanner;
  const uint8_t* const begin = buffer().GetReadPtr();
  const uint8_t* const end = begin + buffer().GetDataSize();
  scanner.SetData(begin, buffer().GetDataSize());
  for (;;) {
    const uint8_t* frame = scanner.FindNextHeader();
    if (frame == nullptr) {
      // No frame starts before the scanner's position; only the few bytes
      // after it may still begin one.
      DropBefore(begin + scanner.GetPosition());
      return kMuxOk;
    }
    const uint32_t left = static_cast<uint32_t>(end - frame);
    Header header;
    if (!header.Parse(frame, left)) continue;
    const uint32_t length = Format::FrameLength(header);
    if (length == 0) continue;
    // Too few bytes to check the next header: this may be the last frame.
    if (left < length + Format::kHeaderBytes) {
      if (flush) return EmitFrame(frame, left, header);
      DropBefore(frame);
      return kMuxOk;
    }
    Header next;
    if (!next.Parse(frame + length, left - length)) continue;
    const int32_t result = EmitFrame(frame, length, header);
    if (result < 0) return result;
    scanner.Skip(length);
    DropBefore(frame + length);
  }
}

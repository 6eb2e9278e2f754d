/*
 * Chooses the parser class from the track's codec and returns it through the base class, so
 * callers drive each format with the same calls. The parser keeps a reference to owner, so that
 * buffer must outlive it.
 */
#include <new>

#include "mux/parsers/aac_stream_parser.h"
#include "mux/parsers/aes3_stream_parser.h"
#include "mux/parsers/dv_stream_parser.h"
#include "mux/parsers/h264_stream_parser.h"
#include "mux/parsers/mpeg2_stream_parser.h"
#include "mux/parsers/mpeg4_stream_parser.h"
#include "mux/parsers/mpeg_audio_stream_parser.h"
#include "mux/parsers/stream_parser.h"

std::unique_ptr<CStreamParserBase> MakeStreamParser(const BufferTrackDescriptor& track, CBuffer& owner) {
  try {
    switch (track.codec) {
      case kCodecMPEG2:
        return std::make_unique<CStreamParserMPEG2>(owner);
      case kCodecDV:
        return std::make_unique<CStreamParserDV>(owner);
      case kCodecAES3:
        return std::make_unique<CStreamParserAES3>(owner);
      // Only this parser takes the track's codec argument besides the buffer.
      case kCodecAAC:
        return std::make_unique<CStreamParserAAC>(owner, track.codec_argument);
      case kCodecH264:
      case kCodecAVC:
        return std::make_unique<CStreamParserH264>(owner);
      case kCodecMPEG4:
        return std::make_unique<CStreamParserMPEG4>(owner);
      default:
        return std::make_unique<CStreamParserMP3>(owner);
    }
  } catch (const std::bad_alloc&) {
    // Both the allocation and a parser's constructor may throw this, so callers test for null
    // instead.
    return nullptr;
  }
}

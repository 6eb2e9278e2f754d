// The typed streams of the codec kinds that detection recognises: a
// container elementary stream that runs the codec's in-place parser
// processor over its payload. One table for the detectors and the program
// stream's copies of its streams.
#pragma once

#include <memory>

#include "parsing/core/parser_processor.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/aac/aac_parser.h"
#include "parsing/elementary/ac3/ac3_parser.h"
#include "parsing/elementary/h264/h264_parser.h"
#include "parsing/elementary/h264/h264_stream_descriptor.h"
#include "parsing/elementary/mpeg4/mpeg4_parser.h"
#include "parsing/elementary/mpeg_audio/aes_parser.h"
#include "parsing/elementary/mpeg_video/ves_parser.h"
#include "parsing/elementary/mpeg_video/ves_stream_detector.h"

namespace SPL {

// The typed stream of a codec kind with the key and descriptor (may be
// null); null for a kind without a parser processor (the descriptor is
// then dropped).
template <typename ES>
ES* NewCodecStream(E_StreamType type, const StreamKey& key, std::unique_ptr<BaseStreamDetector> descriptor) {
  switch (type) {
    case ST_MPEGVideo:
      return new BaseStreamTemplate<SPL_VES::VESParserProcessorInPlace, ES>(key, descriptor.release());
    case ST_MPEGAudio:
      return new BaseStreamTemplate<SPL_AES::AESParserProcessorInPlace, ES>(key, descriptor.release());
    case ST_AAC_ADTS:
      return new BaseStreamTemplate<SPL_AAC::AACParserProcessorInPlace, ES>(key, descriptor.release());
    case ST_AC3:
      return new BaseStreamTemplate<SPL_AC3::AC3ParserProcessorInPlace, ES>(key, descriptor.release());
    case ST_H264:
      return new BaseStreamTemplate<SPL_H264::H264ParserProcessorInPlace, ES>(key, descriptor.release());
    case ST_MPEG4Video:
      return new BaseStreamTemplate<SPL_MPEG4::MPEG4ParserProcessorInPlace, ES>(key, descriptor.release());
    default:
      return nullptr;
  }
}

// The codec kind a descriptor's class stands for; ST_Unknown for a class
// without a parser processor.
inline E_StreamType CodecTypeOf(const BaseStreamDetector* descriptor) {
  if (dynamic_cast<const SPL_VES::VESStreamDetector*>(descriptor)) return ST_MPEGVideo;
  if (dynamic_cast<const SPL_AES::AESStreamDescriptor*>(descriptor)) return ST_MPEGAudio;
  if (dynamic_cast<const SPL_AAC::AACStreamDescriptor*>(descriptor)) return ST_AAC_ADTS;
  if (dynamic_cast<const SPL_AC3::AC3StreamDescriptor*>(descriptor)) return ST_AC3;
  if (dynamic_cast<const SPL_H264::H264StreamDescriptor*>(descriptor)) return ST_H264;
  if (dynamic_cast<const SPL_MPEG4::MPEG4StreamDescriptor*>(descriptor)) return ST_MPEG4Video;
  return ST_Unknown;
}

}  // namespace SPL

// MPEG audio (layers I to III): one unit per frame, header included.
#pragma once

#include "mux/parsers/framed_audio_stream_parser.h"
#include "parsing/elementary/mpeg_audio/aes_headers.h"
#include "parsing/elementary/mpeg_audio/aes_parser.h"

// Describes an MPEG audio frame to the shared framed audio parser: the scanner and header types,
// the header size, and how length and duration are read from a parsed header; CStreamParserMP3
// only binds these to the template.
struct MPEGAudioFrames {
  using Scanner = SPL_AES::AESParser;
  using Header = SPL_AES::AESHdr;
  static constexpr uint32_t kHeaderBytes = SPL_AES::kAESHeaderSize;
  static uint32_t FrameLength(const Header& header) { return header.frameSize; }
  static int64_t FrameDuration(const Header& header) { return static_cast<int64_t>(header.frameDuration); }
};

class CStreamParserMP3 : public CStreamParserFramedAudio<MPEGAudioFrames> {
 public:
  using CStreamParserFramedAudio::CStreamParserFramedAudio;
};

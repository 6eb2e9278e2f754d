// What the file writer needs of the multiplexing engine that drives it: the
// output positions, the engine's byte counts and settings, and the queue
// that takes every piece of the file.
#pragma once

#include <cstdint>

#include "selvit/selvit.h"

class IMXFEngineServices {
 public:
  virtual ~IMXFEngineServices() = default;

  // Bytes of append requests already queued for that output: the file
  // writer's current end-of-file position.
  virtual uint64_t GetOutputBytes(uint32_t output_index) = 0;
  // The running byte count the engine keeps for a track (the length of a
  // clip-wrapped essence at close).
  virtual uint64_t GetTrackBytes(uint32_t track_key) = 0;
  // Takes ownership of the request, its data (new[]) and its time pair;
  // appends are counted towards GetOutputBytes. 0 or a negative code.
  virtual int32_t QueueOutput(mxf_output_request* request) = 0;

  // The value the multiplexer's caller set as the stream count; its low
  // byte less one is the sound element count of the index delta entries.
  virtual uint32_t GetStreamCountValue() = 0;
  // The caller's flag that keeps the repeated index out of the OP1a footer
  // and gives the MPEG-2 essence container label version byte 01.
  virtual bool GetLegacyLayoutFlag() = 0;
  // Edit unit byte counts of the OP-Atom index: the DV frame size (all
  // channels), and the bytes of one AES3 sample.
  virtual uint32_t GetVideoFrameSize() = 0;
  virtual uint32_t GetSoundSampleSize() = 0;
};

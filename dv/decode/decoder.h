// The decoder frame pipeline: one DV frame into pixels of the caller's
// format. The frame's video segments are split over up to eight workers;
// each decodes its segments (block parsing, variable-length decoding,
// dequantisation and inverse transform) and hands every macroblock to the
// frame's output converter, which owns all pixel writing.
#pragma once

#include <cstdint>
#include <memory>

#include "dv/core/coder.h"
#include "dv/core/pixel_format.h"
#include "dv/core/threads.h"

struct DVHandle;

class CDVDecoder : public CDVCoder {
 public:
  // With a handle the decoder works on the handle's pool (the caller holds
  // its lock); without one it allocates a temporary pool for the call.
  explicit CDVDecoder(DVHandle* handle);
  ~CDVDecoder() override;

  // 1 decoded, 2 decoded with damaged macroblocks left as the destination
  // held them, 0 failure (nothing written, or every macroblock damaged).
  int32_t DecodeFrame(const uint8_t* frame, uint32_t frame_length, uint8_t* destination, int32_t row_bytes,
                      uint32_t width, uint32_t height, uint32_t flags, DVPixelFormat format);

 private:
  DVHandle* handle_;
  std::unique_ptr<DVDecoderWorker[]> own_pool_;
  DVDecoderWorker* pool_;
};

// Output at half size: width 360, width 480 or 640 at height 360, or width
// 640, 720 or 960 at height 540.
bool dv_decode_half_size(uint32_t width, uint32_t height);

// Decodes the worker's segments into its converter.
void dv_decode_worker_range(DVDecoderWorker* worker);

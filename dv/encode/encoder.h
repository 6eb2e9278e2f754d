// The encoder: one source picture in, one DV frame out. The frame's DIF
// sequences are split over the workers; each writes its sequences' fixed
// blocks and codes their video segments (fetch, transform, quantise, rate
// control, pack).
#pragma once

#include <cstdint>
#include <memory>

#include "dv/core/coder.h"
#include "dv/core/pixel_format.h"
#include "dv/core/threads.h"

struct DVHandle;

class CDVEncoder : public CDVCoder {
 public:
  // With a handle, the workers come from its encoder pool and outlive the
  // frame; without one, the encoder owns per-call workers.
  explicit CDVEncoder(DVHandle* handle);
  ~CDVEncoder() override;

  // Bytes written, or 0 (invalid mode, a pixel format or stream type the
  // encoder does not take, a converter that cannot be made or configured).
  int32_t EncodeFrame(uint8_t* output, const uint8_t* source, int32_t row_bytes, uint32_t width,
                      uint32_t height, uint32_t flags, DVPixelFormat format);

 private:
  uint32_t header_blocks_ = 1;  // 150-block sequences; 0: 149
  DVEncoderWorker* workers_ = nullptr;
  DVHandle* owner_ = nullptr;
  std::unique_ptr<DVEncoderWorker[]> own_workers_;
};

// The stream type encoded for the caller's flags, given the system that the
// picture height selected (0 or 1 for standard definition, the HD type).
uint32_t dv_encoder_stream_type(uint32_t flags, uint32_t system);

// Initial stream type from the picture height.
uint32_t dv_encoder_type_for_height(uint32_t height);

// Writes one worker's DIF sequences.
void dv_encode_worker_range(DVEncoderWorker* worker);

// Arbitrary bytes as the five video blocks of a segment through every
// variable-length decoder and every transform: no read outside the payloads,
// no undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dv/decode/dequant.h"
#include "dv/core/dif_block.h"
#include "dv/core/tables.h"
#include "dv/decode/vlc_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSegment = 5 * kDVVideoPayloadBytes;
  if (size < kSegment) return 0;
  // Each payload in its own exact-size allocation so that overreads show.
  uint8_t* payloads[5];
  for (int k = 0; k < 5; ++k) {
    payloads[k] = new uint8_t[kDVVideoPayloadBytes];
    std::memcpy(payloads[k], data + k * kDVVideoPayloadBytes, kDVVideoPayloadBytes);
  }
  using Decoder = void (*)(DVMacroblockWork*);
  const Decoder sd[] = {dv_vlc_decode_sd, dv_vlc_decode_sd_single_pass, dv_vlc_decode_sd_reduced};
  const Decoder hd[] = {dv_vlc_decode_hd, dv_vlc_decode_hd_reduced};
  DVMacroblockWork work[5];
  uint8_t out[64];
  for (int variant = 0; variant < 5; ++variant) {
    const bool is_hd = variant >= 3;
    for (auto& w : work) dv_init_macroblock_work(w, is_hd ? kDVBlocksHD : kDVBlocksSD);
    for (int k = 0; k < 5; ++k) dv_parse_video_block(work[k], payloads[k], 0, 0);
    (is_hd ? hd[variant - 3] : sd[variant])(work);
    for (DVMacroblockWork& w : work) {
      for (int i = 0; i < w.block_count; ++i) {
        const DVBlockWork& b = w.blocks[i];
        if (is_hd) {
          dv_hd_block_full(w.coefficients[i], b.klass, w.qno, out, i < 4, dv_decoder_tables().hd720);
          dv_hd_block_half(w.coefficients[i], b.klass, w.qno, out, i < 4, dv_decoder_tables().hd1080);
        } else {
          dv_sd_block_full(w.coefficients[i], b.klass, w.qno, b.dct_mode, out);
          dv_sd_block_half(w.coefficients[i], b.klass, w.qno, b.dct_mode, out);
        }
      }
    }
  }
  for (uint8_t* p : payloads) delete[] p;
  return 0;
}

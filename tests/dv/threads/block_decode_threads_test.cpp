// The tables are built once whichever thread asks first, and the block
// stages are reentrant: eight threads decoding the same segments at once get
// the single-threaded result.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "dv/decode/dequant.h"
#include "dv/core/dif_block.h"
#include "dv/core/tables.h"
#include "dv/decode/vlc_decode.h"

namespace {

constexpr int kThreads = 8;

TEST(BlockDecodeThreads, TablesAreBuiltOnceForAllThreads) {
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  std::vector<const DVDecoderTables*> seen(kThreads);
  std::vector<const DVEncoderTables*> seen_encoder(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread runs the initialisation itself, so that the calls can overlap and compete to
      // be first.
      dv_static_init();
      seen[i] = &dv_decoder_tables();
      seen_encoder[i] = &dv_encoder_tables();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // Equal addresses show that each thread was given the same tables object, not a copy of its
    // own.
    EXPECT_EQ(seen[i], &dv_decoder_tables());
    EXPECT_EQ(seen_encoder[i], &dv_encoder_tables());
  }
}

// Arbitrary bytes: every bit pattern is a valid code sequence.
std::vector<uint8_t> random_segments(int count) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 5 * kDVVideoPayloadBytes);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(rng));
  // Clears the upper four bits of each payload's first byte and leaves the lower four random, so
  // the quantiser number still varies.
  for (size_t i = 0; i < bytes.size(); i += kDVVideoPayloadBytes) bytes[i] &= 0x0F;  // STA 0
  return bytes;
}

// Decodes every segment to samples; returns all samples in order.
std::vector<uint8_t> decode_all(const std::vector<uint8_t>& bytes, bool hd) {
  const int blocks = hd ? kDVBlocksHD : kDVBlocksSD;
  std::vector<uint8_t> out;
  // The work area is local to the call, so concurrent calls share none of it. It is set up once
  // and reused from segment to segment.
  DVMacroblockWork work[5];
  for (auto& w : work) dv_init_macroblock_work(w, blocks);
  const size_t segment = 5 * kDVVideoPayloadBytes;
  for (size_t s = 0; s + segment <= bytes.size(); s += segment) {
    for (int k = 0; k < 5; ++k) dv_parse_video_block(work[k], &bytes[s + k * kDVVideoPayloadBytes], 0, 0);
    // Runs only after all five blocks are parsed, because it decodes the segment's five
    // macroblocks together.
    hd ? dv_vlc_decode_hd(work) : dv_vlc_decode_sd(work);
    for (DVMacroblockWork& w : work) {
      for (int i = 0; i < blocks; ++i) {
        uint8_t samples[64];
        if (hd) {
          dv_hd_block_full(w.coefficients[i], w.blocks[i].klass, w.qno, samples, i < 4,
                           dv_decoder_tables().hd1080);
        } else {
          dv_sd_block_full(w.coefficients[i], w.blocks[i].klass, w.qno, w.blocks[i].dct_mode, samples);
        }
        out.insert(out.end(), samples, samples + 64);
      }
    }
  }
  return out;
}

TEST(BlockDecodeThreads, ConcurrentDecodingGivesTheSingleThreadedResult) {
  const std::vector<uint8_t> bytes = random_segments(40);
  for (bool hd : {false, true}) {
    // The reference result is complete before any of the threads below starts.
    const std::vector<uint8_t> expected = decode_all(bytes, hd);
    std::vector<std::vector<uint8_t>> results(kThreads);
    std::vector<std::thread> threads;
    // The threads share the input bytes read-only, and each assigns only its own element of
    // results.
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { results[i] = decode_all(bytes, hd); });
    // Joining inside the loop body matters twice: the results are complete before they are
    // compared, and hd and results, captured by reference, outlive the threads.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
  }
}

}  // namespace

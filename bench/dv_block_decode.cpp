// Per-block cost of the decoder's block stages on real frames: variable-length
// decoding of whole segments and the dequantising inverse transforms.
//
// Frames come from the fixture corpus: DV_BENCH_CORPUS names its folder
// (default: corpus, relative to the working directory; scripts/fixtures
// writes it). Counter per_block: time per 8 x 8 block.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dv/decode/dequant.h"
#include "dv/core/dif_block.h"
#include "dv/decode/idct.h"
#include "dv/core/placement.h"
#include "dv/core/tables.h"
#include "dv/decode/vlc_decode.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error: the stream iterators meet the
// end at once. The size check in load() turns that into a skipped benchmark.
std::vector<uint8_t> load_frame(const char* name) {
  const char* dir = std::getenv("DV_BENCH_CORPUS");
  const std::string path = std::string(dir ? dir : "corpus") + "/dv/" + name;
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Frame {
  std::vector<uint8_t> bytes;
  int segments = 0;
  int blocks_per_macroblock = 0;
};

// A sequence holds 27 segments of five macroblocks, so 12 sequences give 324 segments and 48 give
// 1296.
Frame load(const char* name, int sequences, int blocks) {
  Frame f{load_frame(name), sequences * 27, blocks};
  // A file shorter than the whole frame leaves no segments, which callers take as "missing". 12
  // sequences need 144000 bytes and 48 need 576000; without this check parse_segment would read
  // past the end of the vector.
  if (f.bytes.size() < static_cast<size_t>(sequences) * 12000) f.segments = 0;
  return f;
}

// Fills the five macroblocks of segment g. The table turns the running index 5 * g + k into a byte
// offset in the frame, so segment 2 uses entries 10 to 14. g must stay below f.segments.
void parse_segment(const Frame& f, int g, DVMacroblockWork* work) {
  for (int k = 0; k < 5; ++k) {
    dv_parse_video_block(work[k], f.bytes.data() + kDVVideoBlockOffsets150[5 * g + k], 0, 0);
  }
}

// Seconds per block (printed with its SI prefix, e.g. 40n = 40 ns).
void set_block_rate(benchmark::State& state, double blocks_per_iteration) {
  // The invariant rate multiplies the blocks by the iteration count and divides by the time;
  // kInvert then flips it to time per block. A pass over 9720 blocks that takes 0.5 ms shows as
  // about 51 ns.
  state.counters["per_block"] = benchmark::Counter(
      blocks_per_iteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Times whole passes over one frame. Parsing the five video blocks happens inside the loop
// together with the decoder call, so per_block covers both; reading the file and initialising the
// work areas do not count.
void run_vlc(benchmark::State& state, const char* name, int sequences, int blocks,
             void (*decoder)(DVMacroblockWork*)) {
  const Frame f = load(name, sequences, blocks);
  if (f.segments == 0) {
    state.SkipWithError("corpus frame missing: run scripts/fixtures corpus");
    return;
  }
  DVMacroblockWork work[5];
  // Done once per work area; the same five are then refilled by parse_segment for segment after
  // segment.
  for (auto& w : work) dv_init_macroblock_work(w, blocks);
  for (auto _ : state) {
    for (int g = 0; g < f.segments; ++g) {
      parse_segment(f, g, work);
      decoder(work);
    }
    // One coefficient of the last segment is enough to keep the result observable, and doing it
    // once per pass adds next to nothing to the time.
    benchmark::DoNotOptimize(work[4].coefficients[blocks - 1][0]);
  }
  // Five macroblocks per segment: 5 * 6 * 324 = 9720 blocks for the SD frame, 5 * 8 * 1296 = 51840
  // for the HD one.
  set_block_rate(state, 5.0 * blocks * f.segments);
}

// The three SD variants share the frame and the counts, so their figures differ by the decoder
// alone.
void BM_VlcDecodeSD(benchmark::State& s) { run_vlc(s, "dv25_pal_420_4x3.dv", 12, 6, dv_vlc_decode_sd); }
void BM_VlcDecodeSDSinglePass(benchmark::State& s) {
  run_vlc(s, "dv25_pal_420_4x3.dv", 12, 6, dv_vlc_decode_sd_single_pass);
}
void BM_VlcDecodeSDReduced(benchmark::State& s) {
  run_vlc(s, "dv25_pal_420_4x3.dv", 12, 6, dv_vlc_decode_sd_reduced);
}
void BM_VlcDecodeHD(benchmark::State& s) { run_vlc(s, "dvhd_1080i50.dv", 48, 8, dv_vlc_decode_hd); }
void BM_VlcDecodeHDReduced(benchmark::State& s) {
  run_vlc(s, "dvhd_1080i50.dv", 48, 8, dv_vlc_decode_hd_reduced);
}
BENCHMARK(BM_VlcDecodeSD);
BENCHMARK(BM_VlcDecodeSDSinglePass);
BENCHMARK(BM_VlcDecodeSDReduced);
BENCHMARK(BM_VlcDecodeHD);
BENCHMARK(BM_VlcDecodeHDReduced);

// Decoded blocks of a frame, for the transform benchmarks.
struct CodedBlock {
  // The alignment pads the struct from 132 to 144 bytes, which keeps the coefficients of
  // consecutive vector elements on 16-byte boundaries.
  alignas(16) int16_t coefficients[64];
  uint8_t klass, qno, mode, luma;
};

// Runs the entropy decoder once over the frame and flattens the result into a list of blocks. With
// a missing frame the segment loop does not run and the list is empty, which run_blocks reports as
// a skip.
std::vector<CodedBlock> decoded_blocks(const char* name, int sequences, int blocks,
                                       void (*decoder)(DVMacroblockWork*)) {
  const Frame f = load(name, sequences, blocks);
  std::vector<CodedBlock> out;
  DVMacroblockWork work[5];
  for (auto& w : work) dv_init_macroblock_work(w, blocks);
  for (int g = 0; g < f.segments; ++g) {
    parse_segment(f, g, work);
    decoder(work);
    for (const DVMacroblockWork& w : work) {
      for (int i = 0; i < blocks; ++i) {
        CodedBlock b;
        // A copy is needed because the next segment overwrites the work areas.
        std::copy(w.coefficients[i], w.coefficients[i] + 64, b.coefficients);
        b.klass = w.blocks[i].klass;
        b.qno = w.qno;
        b.mode = w.blocks[i].dct_mode;
        b.luma = i < 4;
        out.push_back(b);
      }
    }
  }
  return out;
}

// One iteration passes the whole list through the kernel. The kernel's type is a template
// parameter, so the compiler can inline the small lambdas instead of calling them through a
// pointer.
template <class Kernel>
void run_blocks(benchmark::State& state, const std::vector<CodedBlock>& blocks, Kernel kernel) {
  if (blocks.empty()) {
    state.SkipWithError("corpus frame missing: run scripts/fixtures corpus");
    return;
  }
  alignas(16) uint8_t out[64];
  // The lists are statics shared between benchmarks, and a kernel takes its block by non-const
  // reference, so it works on a private copy made before timing starts.
  std::vector<CodedBlock> work = blocks;
  for (auto _ : state) {
    for (CodedBlock& b : work) {
      kernel(b, out);
      benchmark::DoNotOptimize(out);
    }
  }
  set_block_rate(state, static_cast<double>(blocks.size()));
}

// Decoded at the first call and kept for later benchmarks. The call is an argument of run_blocks,
// so the decoding is over before the timed loop begins.
const std::vector<CodedBlock>& sd_blocks() {
  static const auto blocks = decoded_blocks("dv25_pal_420_il.dv", 12, 6, dv_vlc_decode_sd);
  return blocks;
}
const std::vector<CodedBlock>& hd_blocks() {
  static const auto blocks = decoded_blocks("dvhd_1080i50.dv", 48, 8, dv_vlc_decode_hd);
  return blocks;
}

// Blocks with at least one AC coefficient (no lone-DC shortcut).
const std::vector<CodedBlock>& sd_textured_blocks() {
  static const auto blocks = [] {
    std::vector<CodedBlock> out;
    for (const CodedBlock& b : sd_blocks()) {
      bool ac = false;
      // Index 0 is the DC coefficient, so the scan starts at 1.
      for (int n = 1; n < 64; ++n) ac = ac || b.coefficients[n] != 0;
      if (ac) out.push_back(b);
    }
    return out;
  }();
  return blocks;
}

// The frame's blocks all taken in one DCT mode, so that each transform path
// has its own figure over the same coefficients (the corpus codes few blocks
// in 2-4-8 mode).
const std::vector<CodedBlock>& sd_blocks_as_mode(int mode) {
  // Two copies of the list, indexed by mode; only the mode field is overwritten, while class and
  // quantiser number stay as coded. The argument must be 0 or 1, as it indexes the array directly.
  static const auto blocks = [] {
    std::array<std::vector<CodedBlock>, 2> by_mode{sd_blocks(), sd_blocks()};
    for (int m = 0; m < 2; ++m) {
      for (CodedBlock& b : by_mode[m]) b.mode = static_cast<uint8_t>(m);
    }
    return by_mode;
  }();
  return blocks[mode];
}

void BM_IdctSDFull(benchmark::State& state) {
  run_blocks(state, sd_blocks(), [](CodedBlock& b, uint8_t* out) {
    dv_sd_block_full(b.coefficients, b.klass, b.qno, b.mode, out);
  });
}
void BM_IdctSDFullTextured(benchmark::State& state) {
  run_blocks(state, sd_textured_blocks(), [](CodedBlock& b, uint8_t* out) {
    dv_sd_block_full(b.coefficients, b.klass, b.qno, b.mode, out);
  });
}
void BM_IdctSDFullReference(benchmark::State& state) {
  const DVIdctKernels& ref = dv_idct_kernels_reference();
  run_blocks(state, sd_blocks(), [&ref](CodedBlock& b, uint8_t* out) {
    // The weights and selector are looked up per block inside the timed kernel, so this figure
    // includes the choice.
    const DVDequantChoice d = dv_sd_dequant_choice(b.klass, b.qno, b.mode);
    ref.sd_full({out, b.coefficients, d.weights, d.selector}, b.mode);
  });
}
void BM_IdctSDHalf(benchmark::State& state) {
  run_blocks(state, sd_blocks(), [](CodedBlock& b, uint8_t* out) {
    dv_sd_block_half(b.coefficients, b.klass, b.qno, b.mode, out);
  });
}
// Argument: the DCT mode (0 = 8-8, 1 = 2-4-8).
void BM_IdctSDFullMode(benchmark::State& state) {
  run_blocks(state, sd_blocks_as_mode(static_cast<int>(state.range(0))), [](CodedBlock& b, uint8_t* out) {
    dv_sd_block_full(b.coefficients, b.klass, b.qno, b.mode, out);
  });
}
void BM_IdctSDHalfMode(benchmark::State& state) {
  run_blocks(state, sd_blocks_as_mode(static_cast<int>(state.range(0))), [](CodedBlock& b, uint8_t* out) {
    dv_sd_block_half(b.coefficients, b.klass, b.qno, b.mode, out);
  });
}
void BM_IdctHDFull(benchmark::State& state) {
  // Fetched once outside the loop; the HD blocks come from a 1080-line frame, hence this table.
  const DVHDWeightTable& table = dv_decoder_tables().hd1080;
  run_blocks(state, hd_blocks(), [&table](CodedBlock& b, uint8_t* out) {
    dv_hd_block_full(b.coefficients, b.klass, b.qno, out, false, table);
  });
}
void BM_IdctHDHalf(benchmark::State& state) {
  const DVHDWeightTable& table = dv_decoder_tables().hd1080;
  run_blocks(state, hd_blocks(), [&table](CodedBlock& b, uint8_t* out) {
    dv_hd_block_half(b.coefficients, b.klass, b.qno, out, false, table);
  });
}
BENCHMARK(BM_IdctSDFull);
BENCHMARK(BM_IdctSDFullTextured);
BENCHMARK(BM_IdctSDFullReference);
BENCHMARK(BM_IdctSDHalf);
// Each Arg registers a run of its own, with the mode as the suffix of its name: /0 and /1.
BENCHMARK(BM_IdctSDFullMode)->Arg(0)->Arg(1);
BENCHMARK(BM_IdctSDHalfMode)->Arg(0)->Arg(1);
BENCHMARK(BM_IdctHDFull);
BENCHMARK(BM_IdctHDHalf);

}  // namespace

// Frames are loaded when a benchmark runs, not at registration, so a filtered run needs only the
// files of the benchmarks it selects.
BENCHMARK_MAIN();

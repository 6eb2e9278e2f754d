/*
 * Decodes one DV frame into the caller's picture with a pool of workers. DecodeFrame settles the
 * stream type, checks the length, configures an output converter and gives each worker a share of
 * the segments and of the output rows. In the first phase a worker parses a segment, decodes its
 * codes, reconstructs its macroblocks and hands them to the converter's store; if the converter
 * has convert_lines, a second phase runs it over the output rows. A non-null hd_dequant_table
 * selects the HD path throughout. Workers share the frame, the placement and the converter but
 * count damaged macroblocks separately, and the sum decides the result.
 */
#include "dv/decode/decoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "dv/decode/dequant.h"
#include "dv/core/dif_block.h"
#include "dv/core/frame_entries.h"
#include "dv/core/handle.h"
#include "dv/core/placement.h"
#include "dv/core/tables.h"
#include "dv/decode/vlc_decode.h"
#include "dv/output/output_converters.h"
#include "korvan/korvan.h"

namespace {

// Frees the converter when the frame ends, however it ends.
class ConverterScope {
 public:
  explicit ConverterScope(DVOutputConverter* converter) : converter_(converter) {}
  ~ConverterScope() {
    // Runs even when configure failed, so release_buffer has to accept a converter in that state.
    // It goes first because destroy ends the converter.
    converter_->release_buffer(converter_);
    converter_->destroy(converter_);
  }
  // A copy would destroy the same converter twice.
  ConverterScope(const ConverterScope&) = delete;
  ConverterScope& operator=(const ConverterScope&) = delete;

 private:
  DVOutputConverter* converter_;
};

// Exchanges the lines of every field pair (0-1, 2-3, 4-5, 6-7) of a block.
void swap_field_lines(uint8_t* block, int rows) {
  // Rows are taken in twos, so `rows` must be even.
  for (int r = 0; r < rows; r += 2) {
    uint8_t line[8];
    std::memcpy(line, block + 8 * r, 8);
    std::memcpy(block + 8 * r, block + 8 * (r + 1), 8);
    std::memcpy(block + 8 * (r + 1), line, 8);
  }
}

// Interleaves a vertical pair of field blocks into 2 x rows lines: line 2j
// from row j of the upper block, line 2j + 1 from row j of the lower one.
void interleave_fields(uint8_t* upper, uint8_t* lower, int rows) {
  uint8_t lines[2 * 8 * 8];
  for (int j = 0; j < rows; ++j) {
    std::memcpy(lines + 16 * j, upper + 8 * j, 8);
    std::memcpy(lines + 16 * j + 8, lower + 8 * j, 8);
  }
  std::memcpy(upper, lines, 8 * rows);
  std::memcpy(lower, lines + 8 * rows, 8 * rows);
}

// The field-line exchange is done in place after the transform. For 50 Mb/s it passes over Y1 and
// Y3, which the stores do not read.
void reconstruct_sd_full(const DVDecoderWorker& worker, DVMacroblockWork& work, DVMacroblock& mb, bool dv50) {
  uint8_t* const out[kDVBlocksSD] = {mb.block[0], mb.block[1], mb.block[2], mb.block[3], mb.block[4], mb.block[5]};
  dv_sd_macroblock_full(work, out, dv50);
  if (!(worker.flags & kDVFlagSwapFieldLines)) return;
  for (int i = 0; i < kDVBlocksSD; ++i) {
    if (!(dv50 && (i == kDVBlockY1 || i == kDVBlockY3))) swap_field_lines(mb.block[i], 8);
  }
}

// At half size the swap flag has no effect, and for 50 Mb/s Y1 and Y3 of `mb` keep whatever they
// held before.
void reconstruct_sd(const DVDecoderWorker& worker, DVMacroblockWork& work, DVMacroblock& mb, bool dv50) {
  if (!worker.half_size) {
    reconstruct_sd_full(worker, work, mb, dv50);
    return;
  }
  for (int i = 0; i < kDVBlocksSD; ++i) {
    // 50 Mb/s stores read only Y0 and Y2.
    if (dv50 && (i == kDVBlockY1 || i == kDVBlockY3)) continue;
    const DVBlockWork& b = work.blocks[i];
    dv_sd_block_half(b.coefficients, b.klass, work.qno, b.dct_mode, mb.block[i]);
  }
}

void reconstruct_hd(const DVDecoderWorker& worker, DVMacroblockWork& work, DVMacroblock& mb,
                    bool bottom_row) {
  // The field blocks of a field macroblock are interleaved into its 16
  // lines. The 1080-line bottom row is one 8-line strip of side-by-side
  // blocks, so it is always placed as a frame macroblock.
  const bool field = work.blocks[0].dct_mode != 0 && !bottom_row;
  const bool swap = (worker.flags & kDVFlagSwapFieldLines) != 0 && !worker.half_size;
  // For a field macroblock the exchange costs no copying: each block is written to its partner's
  // place before interleaving. Block 0 goes to place 2, for example, so its rows become the odd
  // lines instead of the even ones.
  static constexpr int kExchanged[kDVBlocksHD] = {2, 3, 0, 1, 5, 4, 7, 6};
  const auto out = [&](int i) { return mb.block[field && swap ? kExchanged[i] : i]; };
  if (worker.half_size) {
    for (int i = 0; i < kDVBlocksHD; ++i) {
      const DVBlockWork& b = work.blocks[i];
      dv_hd_block_half(b.coefficients, b.klass, work.qno, out(i), i < 4, *worker.hd_dequant_table);
    }
  } else {
    uint8_t* const blocks[kDVBlocksHD] = {out(0), out(1), out(2), out(3), out(4), out(5), out(6), out(7)};
    dv_hd_macroblock_full(work, blocks, *worker.hd_dequant_table);
    // Frame macroblocks already hold both fields' lines in each block, so here the lines
    // themselves are exchanged. Doing this for a field macroblock as well would mix up rows of a
    // single field.
    if (swap && !field) {
      for (uint8_t* block : blocks) swap_field_lines(block, 8);
    }
  }
  if (!field) return;
  const int rows = worker.half_size ? 4 : 8;
  interleave_fields(mb.block[kDVBlockY0], mb.block[kDVBlockY2], rows);
  interleave_fields(mb.block[kDVBlockY1], mb.block[kDVBlockY3], rows);
  interleave_fields(mb.block[kDVBlockCr0], mb.block[kDVBlockCr1], rows);
  interleave_fields(mb.block[kDVBlockCb0], mb.block[kDVBlockCb1], rows);
}

using DVVlcDecoder = void (*)(DVMacroblockWork*);

// Half size decodes the codes of all three passes too: a block's low
// frequencies may sit in the spare bits of other blocks, and a first pass
// alone loses them wherever a block overflows its area.
DVVlcDecoder choose_vlc_decoder(const DVDecoderWorker& worker) {
  // HD is tested first, so the single-pass flag only affects SD streams.
  if (worker.hd_dequant_table) return dv_vlc_decode_hd;
  return (worker.flags & kDVFlagSinglePass) ? dv_vlc_decode_sd_single_pass : dv_vlc_decode_sd;
}

void decode_phase(DVWorkerControl* control) {
  dv_decode_worker_range(static_cast<DVDecoderWorker*>(control));
  // The stores may stream past the cache; they land before the phase ends.
  _mm_sfence();
}

// Works on output rows, not segments: a worker may convert lines whose macroblocks another worker
// stored, which is why this has to be a separate phase.
void convert_phase(DVWorkerControl* control) {
  auto* worker = static_cast<DVDecoderWorker*>(control);
  DVOutputConverter* converter = worker->converter;
  converter->convert_lines(converter, worker->first_row, worker->row_count);
  _mm_sfence();
}

// Counts the placements that lie in the picture, the figure DecodeFrame compares with the damaged
// count.
uint32_t picture_macroblocks(const DVMacroblockPosition* placement, uint32_t count) {
  return static_cast<uint32_t>(
      std::count_if(placement, placement + count, [](const auto& p) { return p.x != kDVNoPicture; }));
}

// Bytes a frame must hold for all DIF sequences of its stream type.
uint32_t minimum_length(uint32_t stream_type, bool header_blocks) {
  // An unknown type yields UINT32_MAX, a length no real frame reaches.
  const DVStreamGeometry* geometry = dv_stream_geometry(stream_type);
  if (!geometry) return UINT32_MAX;
  const bool hd = (stream_type & (kDVStreamBit720 | kDVStreamBit1080)) != 0;
  // DVCPRO HD frames must hold their sequences with header blocks.
  const uint32_t sequence_bytes = (hd || header_blocks) ? kDVSequenceBytes : kDVSequenceBytesNoHeader;
  return geometry->sequences * sequence_bytes;
}

}  // namespace

// Handles segments first_segment up to but not including end_segment. `work` and `mb` are reused
// from one segment to the next.
void dv_decode_worker_range(DVDecoderWorker* worker) {
  const bool hd = worker->hd_dequant_table != nullptr;
  const uint32_t type = worker->converter->stream_type;
  const bool dv50 = (type & kDVStreamBit50Mbps) != 0 && !hd;
  const bool has_bottom_row = (type & kDVStreamBit1080) != 0;
  const DVVlcDecoder decode_codes = choose_vlc_decoder(*worker);
  DVMacroblockWork work[kDVSegmentMacroblocks];
  for (auto& w : work) dv_init_macroblock_work(w, hd ? kDVBlocksHD : kDVBlocksSD);
  DVMacroblock mb;
  // DecodeFrame chooses between two offset tables by whether the frame has header blocks, so
  // comparing the pointer recovers that choice.
  const DVBlockPlaces places(worker->frame, type, worker->block_offsets == kDVVideoBlockOffsets150.data());
  // No sequence has this number, so the first segment decoded triggers the header check. The
  // result is then kept until the sequence changes.
  uint32_t header_sequence = UINT32_MAX;
  bool header_fits = false;
  for (uint32_t g = worker->first_segment; g < worker->end_segment; ++g) {
    const DVMacroblockPosition* position = worker->placement + kDVMacroblocksPerSegment * g;
    if (position[0].x == kDVNoPicture) continue;
    const uint32_t* offsets = worker->block_offsets + kDVMacroblocksPerSegment * g;
    const uint32_t sequence = g / kDVSegmentsPerSequence;
    if (sequence != header_sequence) {
      header_sequence = sequence;
      header_fits = places.sequence_header_fits(sequence);
    }
    // Index of the segment's first macroblock within its sequence. With standard DV's 27 segments
    // of 5 macroblocks, g = 30 is in sequence 1 and gives 5 x (30 - 27) = 15.
    const uint32_t first_block = kDVMacroblocksPerSegment * (g - sequence * kDVSegmentsPerSequence);
    for (int k = 0; k < kDVSegmentMacroblocks; ++k) {
      const uint8_t* payload = worker->frame + offsets[k];
      dv_parse_video_block(work[k], payload, position[k].x, position[k].y);
      // A block out of its place is left out like one its STA marks.
      if (!header_fits || !places.video_block_fits(payload, sequence, first_block + k)) {
        work[k].sta |= kDVStaDamaged;
      }
    }
    // Must wait until the whole segment is parsed, since a block's codes may continue in the spare
    // bits of other blocks.
    decode_codes(work);
    for (auto& w : work) {
      // Nothing is stored for a damaged macroblock; it is only counted.
      if (w.sta & kDVStaDamaged) {
        ++worker->damaged_macroblocks;
        continue;
      }
      if (hd) {
        reconstruct_hd(*worker, w, mb, has_bottom_row && w.y == 1072);
      } else {
        reconstruct_sd(*worker, w, mb, dv50);
      }
      worker->converter->store_macroblock(worker->converter, w.x, w.y, &mb);
    }
  }
}

// Tells from the output size alone whether to decode at half size: 360x288 (half of 720x576) and
// 960x540 (half of 1920x1080) do, 1280x720 does not. A width of 360 is enough whatever the height.
bool dv_decode_half_size(uint32_t width, uint32_t height) {
  if (width == 360) return true;
  if (height == 360) return width == 480 || width == 640;
  if (height == 540) return width == 640 || width == 720 || width == 960;
  return false;
}

// With a handle the pool is borrowed from it; without one the decoder owns its workers. If that
// allocation fails pool_ stays null and DecodeFrame returns 0.
CDVDecoder::CDVDecoder(DVHandle* handle) : handle_(handle), pool_(nullptr) {
  if (handle_) {
    pool_ = handle_->decoder_pool;
  } else {
    own_pool_.reset(new (std::nothrow) DVDecoderWorker[kDVMaxWorkers]());
    pool_ = own_pool_.get();
  }
}

CDVDecoder::~CDVDecoder() = default;

// Returns 1 when every picture macroblock was decoded, 2 when some were damaged, and 0 when the
// frame was refused or all of them were damaged.
int32_t CDVDecoder::DecodeFrame(const uint8_t* frame, uint32_t frame_length, uint8_t* destination,
                                int32_t row_bytes, uint32_t width, uint32_t height, uint32_t flags,
                                DVPixelFormat format) {
  if (!valid_ || !pool_ || !frame) return 0;
  DVFrameType frame_type = dv_detect_frame_type(frame, frame_length, height);
  // Output of 240 or 480 lines forces a 525-line type. Only the type bits are replaced, so the
  // other bits found by detection remain for the tests below.
  if ((height == 240 || height == 480) && !(frame_type & kDVStreamBit525)) {
    frame_type = (frame_type & ~kDVFrameTypeMask) | kDVStream411_525;
  }
  const uint32_t letterbox = (frame_type & kDVFrameWide) && !(flags & kDVFlagWide) ? 1 : 0;
  // An invalid type has no geometry to decode with.
  if (!SetMode(frame_type)) return 0;
  const bool header_blocks = (frame_type & kDVFrameHeaderBlocks) != 0;
  // Has to precede the workers, which read the frame at fixed block offsets.
  if (frame_length < minimum_length(stream_type_, header_blocks)) return 0;
  const DVDecoderTables& tables = dv_decoder_tables();
  if (stream_type_ & kDVStreamBit720) {
    hd_dequant_table_ = &tables.hd720;
    // 720-line video is progressive and has no fields to exchange. The workers receive these
    // changed flags.
    flags &= ~uint32_t{kDVFlagSwapFieldLines};
  } else if (stream_type_ & kDVStreamBit1080) {
    hd_dequant_table_ = &tables.hd1080;
  }
  const bool half_size = dv_decode_half_size(width, height);

  const DVOutputConverterFactory factory = dv_output_converter_factory(format);
  if (!factory) return 0;
  DVOutputConverter* converter = factory(0, stream_type_, half_size ? 1 : 0, letterbox);
  if (!converter) return 0;
  // From here every return frees the converter, including the one for a failed configure.
  ConverterScope scope(converter);
  if (converter->configure(converter, destination, row_bytes, width, height) != 0) return 0;

  // The second frame of a 720-line pair uses the second placement set.
  if ((stream_type_ & kDVStreamBit720) && !(frame[1] & 0x4)) placement_ += macroblocks_;

  const uint32_t workers = std::min(dv_worker_count(flags), kDVMaxWorkers);
  converter->store_workers = workers;
  const uint32_t segments = macroblocks_ / kDVMacroblocksPerSegment;
  for (uint32_t i = 0; i < workers; ++i) {
    DVDecoderWorker& w = pool_[i];
    // The two shares are independent: segments for the first phase, output rows for the second.
    const DVRange segment_range = dv_split_segments(segments, workers, i);
    const DVRange rows = dv_split_evenly(height, workers, i);
    w.first_phase = decode_phase;
    // Outputs written wholly by the stores need no barrier.
    w.second_phase = converter->convert_lines ? convert_phase : nullptr;
    w.worker_count = workers;
    w.persistent = handle_ != nullptr;
    w.first_segment = segment_range.first;
    w.end_segment = segment_range.end;
    w.half_size = half_size ? 1 : 0;
    w.flags = flags;
    w.placement = placement_;
    w.block_offsets = header_blocks ? kDVVideoBlockOffsets150.data() : kDVVideoBlockOffsets149.data();
    w.frame = frame;
    w.converter = converter;
    w.first_row = rows.first;
    w.row_count = rows.count();
    // A handle's pool is reused for later frames, so the count must restart.
    w.damaged_macroblocks = 0;
    w.hd_dequant_table = hd_dequant_table_;
  }
  dv_run_pool_frame(pool_, workers);

  uint32_t damaged = 0;
  for (uint32_t i = 0; i < workers; ++i) damaged += pool_[i].damaged_macroblocks;
  if (!converter->convert_lines) converter->finish_frame(converter);
  // finish_frame runs on this thread after the workers' own fences, so its stores need this one.
  _mm_sfence();
  if (damaged == 0) return 1;
  return damaged == picture_macroblocks(placement_, macroblocks_) ? 0 : 2;
}

int32_t dv_decode_frame(DVHandle* handle, const uint8_t* frame, uint32_t frame_length, uint8_t* destination,
                        int32_t row_bytes, uint32_t width, uint32_t height, uint32_t flags,
                        DVPixelFormat format) {
  // The decoder lives for this one call. With a null handle that means allocating a pool for each
  // frame.
  CDVDecoder decoder(handle);
  // A first geometry from the height; the frame's own type replaces it.
  const uint32_t initial = (height == 480 || height == 240) ? kDVStream411_525
                           : height == 720                  ? kDVStream720_60
                           : height == 1080                 ? kDVStream1080_60
                                                            : kDVStream420_625;
  decoder.SetMode(initial);
  return decoder.DecodeFrame(frame, frame_length, destination, row_bytes, width, height, flags, format);
}

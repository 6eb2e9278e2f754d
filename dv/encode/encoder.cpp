/*
 * Encodes one picture into a buffer of DV sequences, with the work split over a set of workers.
 * EncodeFrame settles the stream type, builds and configures an input converter, then gives each
 * worker a range of sequences and a range of source rows before dv_run_pool_frame runs them. A
 * worker walks the placement table segment by segment: fetch and transform each macroblock, code
 * the segment as a whole, pack it. EncodeStages supplies the block coders of the stream type, so
 * this walk is the same for SD, 50 Mb/s and HD. The workers share one converter and one placement
 * table.
 */
#include "dv/encode/encoder.h"

#include <algorithm>
#include <utility>

#include "dv/encode/dif_write.h"
#include "dv/encode/encode_hd.h"
#include "dv/encode/encode_transform.h"
#include "dv/core/frame_entries.h"
#include "dv/core/handle.h"
#include "dv/encode/quant.h"
#include "dv/encode/rate_control.h"
#include "dv/encode/segment_pack.h"
#include "dv/input/input_converters.h"
#include "korvan/korvan.h"

namespace {

constexpr uint32_t kFirstVideoPosition = 7;
// One position is skipped after every 15 video blocks: m = 14 lands at 21, m = 15 at 7 + 15 + 1 =
// 23, and the last, m = 134, at 7 + 134 + 8 = 149, the end of the 150-block layout.
constexpr uint32_t kVideoBlocksBetweenAudio = 15;

// The block coders of a family of stream types.
struct EncodeStages {
  // Transforms one fetched macroblock at picture row y; may regroup its samples.
  void (*transform)(DVEncodeMacroblock& mb, DVMacroblock& samples, uint32_t y);
  // Classes, QNOs and quantisation of a transformed segment, fitted to its budget.
  void (*code)(DVEncodeSegment& segment, uint32_t flags);
  // Blocks per macroblock that swap_field_lines has to visit.
  int block_count;
};

void transform_sd(DVEncodeMacroblock& mb, DVMacroblock& samples, uint32_t) {
  dv_encode_transform_sd(mb, samples);
}

void transform_dv50(DVEncodeMacroblock& mb, DVMacroblock& samples, uint32_t) {
  dv_encode_transform_dv50(mb, samples);
}

// The refining steps run in a fixed order, each handed the result of the one before: refine,
// balance, spend spare bits, spend on classes. Single-pass mode skips them and quantises straight
// from the classification. Both ways end in the fit.
void code_segment_sd(DVEncodeSegment& segment, uint32_t flags) {
  dv_classify_sd(segment, flags);
  if (!(flags & kDVFlagSinglePass)) {
    const int refined = dv_refine_rate_sd(segment);
    const int spent = dv_spend_spare_bits(segment, dv_balance_qnos(segment, refined, kDVSegmentBudgetSD),
                        kDVSegmentBudgetSD);
    dv_spend_on_classes(segment, spent, kDVSegmentBudgetSD);
  }
  // The quantisation is an argument, so it is complete before the fit starts.
  dv_fit_segment(segment, dv_quantize_segment(segment), kDVSegmentBudgetSD);
}

// The flags are dropped here, so kDVFlagSinglePass does not alter how HD segments are coded.
void code_segment_hd(DVEncodeSegment& segment, uint32_t) { dv_code_segment_hd(segment); }

constexpr EncodeStages kStagesSD{transform_sd, code_segment_sd, 6};
// 50 Mb/s differs from SD in the transform only; segment coding and its budget are shared.
constexpr EncodeStages kStagesDV50{transform_dv50, code_segment_sd, 6};
constexpr EncodeStages kStagesHD720{dv_encode_transform_hd720, code_segment_hd, 8};
constexpr EncodeStages kStagesHD1080{dv_encode_transform_hd1080, code_segment_hd, 8};

// Null for an unknown type. EncodeFrame tests for that before starting workers, because
// dv_encode_worker_range dereferences the result unchecked.
const EncodeStages* encode_stages(uint32_t stream_type) {
  switch (stream_type) {
    case kDVStream420_625:
    case kDVStream411_625:
    case kDVStream411_525:
      return &kStagesSD;
    case kDVStream50_625:
    case kDVStream50_525:
      return &kStagesDV50;
    case kDVStream720_50:
    case kDVStream720_60:
      return &kStagesHD720;
    case kDVStream1080_50:
    case kDVStream1080_60:
      return &kStagesHD1080;
    default:
      return nullptr;
  }
}

// Exchanges rows 0 and 1, 2 and 3, 4 and 5, 6 and 7 of every block.
void swap_field_lines(DVMacroblock& mb, int block_count) {
  for (int b = 0; b < block_count; ++b) {
    uint8_t* block = mb.block[b];
    for (int r = 0; r < 8; r += 2) std::swap_ranges(block + 8 * r, block + 8 * r + 8, block + 8 * r + 8);
  }
}

// Video block m (0-134) of a sequence in the 150-block layout.
uint32_t video_position(uint32_t m) { return kFirstVideoPosition + m + m / kVideoBlocksBetweenAudio; }

// Brings in the source of the segment the worker codes next, if it has one.
void prefetch_segment(const DVEncoderWorker& w, const DVMacroblockPosition* next, const DVMacroblockPosition* end) {
  // The bound is tested before next[0] is read, since after a worker's last segment `next` may
  // point past the table.
  if (!w.converter->prefetch_macroblock || next >= end || next[0].x == kDVNoPicture) return;
  for (int k = 0; k < kDVSegmentMacroblockCount; ++k) {
    w.converter->prefetch_macroblock(w.converter, next[k].x, next[k].y);
  }
}

// `samples` is overwritten by each fetch, so a macroblock must be transformed before the next one
// is fetched. Coding waits until the whole segment is transformed, as its macroblocks share one
// bit budget. `id` is a copy: changing its block number does not reach the caller.
void encode_segment(const DVEncoderWorker& w, const EncodeStages& stages, DVEncodeSegment& segment,
                    DVMacroblock& samples, const DVMacroblockPosition* entries, uint8_t* blocks,
                    DVIdRecord id, uint32_t first_macroblock) {
  for (int k = 0; k < kDVSegmentMacroblockCount; ++k) {
    w.converter->fetch_macroblock(w.converter, entries[k].x, entries[k].y, &samples);
    // Must precede the transform, which chooses the DCT mode from the line order and may regroup
    // the samples.
    if (w.flags & kDVFlagSwapFieldLines) swap_field_lines(samples, stages.block_count);
    stages.transform(segment[k], samples, entries[k].y);
    id.block = static_cast<uint8_t>(first_macroblock + k);
    dv_write_dif_id(id, blocks + k * kDVBlockBytes);
  }
  stages.code(segment, w.flags);
  dv_pack_segment(segment, blocks);
}

void prepare_worker_rows(DVWorkerControl* control) {
  auto* w = static_cast<DVEncoderWorker*>(control);
  w->converter->prepare_lines(w->converter, w->first_row, w->row_count);
}

void encode_worker_sequences(DVWorkerControl* control) {
  dv_encode_worker_range(static_cast<DVEncoderWorker*>(control));
}

}  // namespace

uint32_t dv_encoder_type_for_height(uint32_t height) {
  switch (height) {
    case 480:
    case 240:
      return kDVStream411_525;
    case 720:
      return kDVStream720_60;
    case 1080:
      return kDVStream1080_60;
    default:
      return kDVStream420_625;
  }
}

// `system` is compared with the HD types only under kDVFlagEncodeHD; if it matches none, the
// result is 4:2:0 625 whatever the other flags say. The 50 Hz flag counts for HD alone.
uint32_t dv_encoder_stream_type(uint32_t flags, uint32_t system) {
  const bool hz50 = (flags & kDVFlagEncodeHD50Hz) != 0;
  if (flags & kDVFlagEncodeHD) {
    if (system == kDVStream720_50 || system == kDVStream720_60) {
      return hz50 ? kDVStream720_50 : kDVStream720_60;
    }
    if (system == kDVStream1080_50 || system == kDVStream1080_60) {
      return hz50 ? kDVStream1080_50 : kDVStream1080_60;
    }
    return kDVStream420_625;
  }
  const bool is525 = system != 0;
  // Both flags are needed for 50 Mb/s; kDVFlagEncode50Mbps by itself changes nothing. This test
  // has to come before the one for 4:1:1 alone, which would otherwise catch the pair.
  if ((flags & kDVFlagEncode411) && (flags & kDVFlagEncode50Mbps)) {
    return is525 ? kDVStream50_525 : kDVStream50_625;
  }
  if (flags & kDVFlagEncode411) return is525 ? kDVStream411_525 : kDVStream411_625;
  return is525 ? kDVStream411_525 : kDVStream420_625;
}

void dv_encode_worker_range(DVEncoderWorker* w) {
  const EncodeStages& stages = *encode_stages(w->stream_type);
  const bool header = w->header_blocks != 0;
  const uint32_t sequence_bytes = header ? kDVSequenceBytes : kDVSequenceBytesNoHeader;
  DVEncodeSegment segment;
  DVMacroblock samples;
  // Ends at this worker's range, so prefetching does not run into the next worker's segments.
  const DVMacroblockPosition* placement_end = w->placement + w->end_sequence * kDVMacroblocksPerSequence;
  for (uint32_t s = w->first_sequence; s < w->end_sequence; ++s) {
    // The output pointer already stands at the worker's first sequence, while the placement table
    // and the ids use the absolute number s.
    uint8_t* sequence = w->output + (s - w->first_sequence) * sequence_bytes;
    if (!(w->flags & kDVFlagEncodeVideoOnly)) {
      dv_write_fixed_blocks(sequence, header, w->stream_type, w->flags, s);
    }
    DVIdRecord id = dv_sequence_id(w->stream_type, s);
    id.section = kDVSectionVideo;
    for (uint32_t m = 0; m < kDVMacroblocksPerSequence; m += kDVSegmentMacroblockCount) {
      const DVMacroblockPosition* entries = w->placement + s * kDVMacroblocksPerSequence + m;
      if (entries[0].x == kDVNoPicture) continue;  // a segment without picture stays untouched
      prefetch_segment(*w, entries + kDVSegmentMacroblockCount, placement_end);
      uint8_t* blocks = dv_sequence_block(sequence, header, video_position(m));
      encode_segment(*w, stages, segment, samples, entries, blocks, id, m);
    }
  }
}

// Borrows the handle's worker pool if there is one, otherwise allocates its own array. owner_ is
// set only for a borrowed pool, and EncodeFrame marks workers persistent by it.
CDVEncoder::CDVEncoder(DVHandle* handle) {
  if (handle && handle->encoder_pool) {
    workers_ = handle->encoder_pool;
    owner_ = handle;
  } else {
    own_workers_.reset(new DVEncoderWorker[kDVMaxWorkers]);
    workers_ = own_workers_.get();
  }
}

CDVEncoder::~CDVEncoder() = default;

// Returns the bytes of the encoded frame, or 0 on failure; the failure returns all come before the
// workers start. The type is derived from system_ as it stands before the SetMode call below, so a
// mode has to be set beforehand, as dv_encode_frame does.
int32_t CDVEncoder::EncodeFrame(uint8_t* output, const uint8_t* source, int32_t row_bytes,
                                uint32_t width, uint32_t height, uint32_t flags,
                                DVPixelFormat format) {
  if (!valid_ || !output) return 0;
  DVFrameType word = 0;
  if (flags & kDVFlagEncodeNoHeader) {
    header_blocks_ = 0;
  } else {
    header_blocks_ = 1;
    word = kDVFrameHeaderBlocks;
  }
  if (flags & kDVFlagWide) word |= kDVFrameWide;
  const uint32_t type = dv_encoder_stream_type(flags, system_);
  // The 720-line types are progressive: no field lines to exchange.
  if (type == kDVStream720_50 || type == kDVStream720_60) flags &= ~uint32_t{kDVFlagSwapFieldLines};
  if (!SetMode(word | type)) return 0;
  if (!encode_stages(type)) return 0;

  const DVInputConverterFactory factory = dv_input_converter_factory(format, flags);
  DVInputConverter* converter = factory ? factory(0, type) : nullptr;
  if (!converter) return 0;
  // Destroys the converter on every return from here on. Workers hold the bare pointer, so they
  // must be done with it when dv_run_pool_frame returns.
  const std::unique_ptr<DVInputConverter, void (*)(DVInputConverter*)> owned(
      converter, [](DVInputConverter* c) { c->destroy(c); });
  if (converter->configure(converter, source, row_bytes, width, height) != 0) return 0;
  // A converter without per-row preparation prepares the whole frame here, before any worker runs.
  if (!converter->prepare_lines) converter->prepare_frame(converter);

  uint32_t offset = 0;
  if (flags & kDVFlagEncodeSecondFrame) {
    // Shifts the sequence numbers, not the output: in 720/60 a worker starting at sequence 20
    // writes at 20 - 20 = 0, the start of the buffer.
    offset = type == kDVStream720_60 ? 20 : type == kDVStream720_50 ? 24 : 0;
  }
  const uint32_t sequence_bytes = header_blocks_ ? kDVSequenceBytes : kDVSequenceBytesNoHeader;
  const uint32_t count = std::min(dv_worker_count(flags), kDVMaxWorkers);
  // Fetches wait for the rows that other workers prepare; with nothing
  // prepared per row, each worker encodes at once and the frame has no barrier.
  const bool rows_prepared = converter->prepare_lines != nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    DVEncoderWorker& w = workers_[i];
    const DVRange sequences = dv_split_evenly(sequences_, count, i, offset);
    const DVRange rows = dv_split_evenly(height, count, i);
    w.first_phase = rows_prepared ? prepare_worker_rows : encode_worker_sequences;
    w.second_phase = rows_prepared ? encode_worker_sequences : nullptr;
    w.worker_count = count;
    w.persistent = owner_ != nullptr;
    w.output = output + static_cast<size_t>(sequences.first - offset) * sequence_bytes;
    w.first_sequence = sequences.first;
    w.end_sequence = sequences.end;
    w.header_blocks = header_blocks_;
    w.selector = 0;
    w.flags = flags;
    w.placement = placement_;
    w.stream_type = type;
    w.converter = converter;
    w.first_row = rows.first;
    w.row_count = rows.count();
  }
  dv_run_pool_frame(workers_, count);
  return static_cast<int32_t>(sequence_bytes * sequences_);
}

int32_t dv_encode_frame(DVHandle* handle, uint8_t* output, const uint8_t* source, int32_t row_bytes,
                        uint32_t width, uint32_t height, uint32_t flags, DVPixelFormat format) {
  // The height gives only a provisional mode; EncodeFrame then sets the final one from the flags,
  // which is where 50 or 60 Hz is chosen for HD.
  CDVEncoder encoder(handle);
  if (!encoder.SetMode(dv_encoder_type_for_height(height))) return 0;
  return encoder.EncodeFrame(output, source, row_bytes, width, height, flags, format);
}

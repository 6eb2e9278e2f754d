#include "dv/output/output_common.h"

#include <emmintrin.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "dv/core/placement.h"
#include "dv/input/colour.h"
#include "dv/output/output_converters.h"

DVOutputConverter* dv_allocate_output_converter(uint32_t stream_type, uint32_t half_size,
                                                uint32_t letterbox) {
  auto* self = static_cast<DVOutputConverter*>(std::calloc(1, sizeof(DVOutputConverter)));
  if (!self) return nullptr;
  self->release_buffer = dv_release_output_buffer;
  self->destroy = dv_destroy_output_converter;
  self->stream_type = stream_type;
  self->half_size = half_size ? 1 : 0;
  self->letterbox = letterbox;
  self->store_workers = 1;
  return self;
}

uint32_t dv_release_output_buffer(DVOutputConverter* self) {
  if (self->raw_work_buffer) {
    std::free(self->raw_work_buffer);
    self->raw_work_buffer = nullptr;
    self->aligned_work_buffer = nullptr;
  }
  return 0;
}

void dv_destroy_output_converter(DVOutputConverter* self) {
  dv_release_output_buffer(self);
  std::free(self);
}

bool dv_output_squeezes(const DVOutputConverter* self) {
  return dv_letterbox_squeezes(self->stream_type, self->half_size != 0, self->letterbox != 0);
}

void dv_store_output_destination(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                 uint32_t width, uint32_t height) {
  self->row_bytes = row_bytes;
  self->width = width;
  self->height = height;
  self->buffer_start = destination;
  const DVOutputPlacement placement =
      dv_output_placement(height, self->stream_type, dv_output_squeezes(self));
  self->picture_origin = destination ? dv_output_row(destination, row_bytes, placement.top) : nullptr;
}

uint32_t dv_check_output_destination(const DVOutputConverter* self, DVOutputFootprint footprint,
                                     int bytes_per_pixel) {
  const DVOutputPlacement placement =
      dv_output_placement(self->height, self->stream_type, dv_output_squeezes(self));
  // Row bytes may be negative (bottom-up); only their size matters here.
  const int64_t row_span =
      self->row_bytes < 0 ? -static_cast<int64_t>(self->row_bytes) : static_cast<int64_t>(self->row_bytes);
  const bool fits = self->buffer_start != nullptr && self->width >= footprint.width &&
                    uint64_t{self->height} >= uint64_t{placement.top} + footprint.rows &&
                    row_span >= static_cast<int64_t>(footprint.width) * bytes_per_pixel;
  return fits ? kDVOutputConfigured : kDVOutputBadDestination;
}

void dv_finish_output_borders(DVOutputConverter* self) {
  const DVOutputPlacement placement =
      dv_output_placement(self->height, self->stream_type, dv_output_squeezes(self));
  if (!placement.borders || !self->fill_line) return;
  for (uint32_t row = 0; row < self->height; ++row) {
    if (row < placement.top || row >= placement.top + placement.picture_rows) {
      self->fill_line(dv_output_row(self->buffer_start, self->row_bytes, row));
    }
  }
}

uint32_t dv_configure_output_invalid(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                     uint32_t width, uint32_t height) {
  dv_store_output_destination(self, destination, row_bytes, width, height);
  return kDVOutputUnsupported;
}

void dv_finish_frame_none(DVOutputConverter*) {}

// ---- 4:1:1 strip work buffer ---------------------------------------------------

namespace {

// Slack before the first strip and behind the last one, and the alignment of
// the usable start (128-byte boundary plus the front slack).
constexpr size_t kStripAlignment = 128;
constexpr size_t kStripSlack = 384;

size_t flag_bytes(uint32_t strips) {
  return size_t{strips} * kDVStripSlots;
}

}  // namespace

uint8_t* dv_strip_filled_flags(const DVOutputConverter* self) {
  return self->aligned_work_buffer + size_t{dv_strip_count(self->stream_type)} * kDVStripBytes + kStripSlack;
}

uint32_t dv_allocate_strip_buffer(DVOutputConverter* self) {
  const uint32_t strips = dv_strip_count(self->stream_type);
  const size_t bytes =
      size_t{strips} * kDVStripBytes + kStripAlignment + 2 * kStripSlack + flag_bytes(strips);
  auto* raw = static_cast<uint8_t*>(std::malloc(bytes));
  if (!raw) return kDVOutputNoMemory;
  self->raw_work_buffer = raw;
  const auto address = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (address + kStripAlignment - 1) & ~uintptr_t{kStripAlignment - 1};
  self->aligned_work_buffer = raw + (aligned - address) + kStripSlack;
  std::memset(dv_strip_filled_flags(self), 0, flag_bytes(strips));
  return kDVOutputConfigured;
}

namespace {

// Right-edge chroma: columns first..first+3 of a block row, then the last of
// them repeated, so the frame pass can read a full 8-sample run.
void copy_edge_chroma(uint8_t* out, const uint8_t* row, int first) {
  std::memcpy(out, row + first, 4);
  std::memset(out + 4, row[first + 3], 4);
}

}  // namespace

namespace {

using SlotMacroblocks = std::array<uint16_t, 72 * kDVStripSlots>;

SlotMacroblocks slot_macroblocks(uint32_t stream_type) {
  SlotMacroblocks owners{};
  const DVMacroblockPosition* placement = kDVMacroblockPlacement[stream_type];
  for (uint32_t i = 0; i < dv_placement_set_size(stream_type); ++i) {
    const uint32_t strip = placement[i].y >> 3;
    if (placement[i].x < 704) {
      owners[strip * kDVStripSlots + (placement[i].x >> 5)] = static_cast<uint16_t>(i);
    } else {
      owners[strip * kDVStripSlots + kDVStripEdgeSlot] = static_cast<uint16_t>(i);
      owners[(strip + 1) * kDVStripSlots + kDVStripEdgeSlot] = static_cast<uint16_t>(i);
    }
  }
  return owners;
}

}  // namespace

const uint16_t* dv_strip_slot_macroblocks(uint32_t stream_type) {
  static const SlotMacroblocks k625 = slot_macroblocks(kDVStream411_625);
  static const SlotMacroblocks k525 = slot_macroblocks(kDVStream411_525);
  if (stream_type == kDVStream411_625) return k625.data();
  return stream_type == kDVStream411_525 ? k525.data() : nullptr;
}

namespace {

uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Writes one 48-byte line record from its six 8-byte runs (Y Y Y Y Cb Cr).
// Streamed, the record bypasses the cache: with several workers the line pass
// reads most records on another processor, and an ordinary store would first
// fetch the line from whichever processor read it in the frame before (four
// workers spent twice the single worker's time on the stores). One worker,
// or two, read their own records back faster from their cache.
template <bool kStream>
void write_line(uint8_t* line, const uint8_t* const runs[6]) {
  for (int i = 0; i < 6; i += 2) {
    const __m128i v =
        _mm_set_epi64x(static_cast<int64_t>(load8(runs[i + 1])), static_cast<int64_t>(load8(runs[i])));
    if constexpr (kStream) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(line + 8 * i), v);
    } else {
      _mm_store_si128(reinterpret_cast<__m128i*>(line + 8 * i), v);
    }
  }
}

template <bool kStream>
void store_macroblock_411(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  uint8_t* const strips = self->aligned_work_buffer;
  const uint32_t strip = y >> 3;
  const uint16_t* const owners = dv_strip_slot_macroblocks(self->stream_type) + strip * kDVStripSlots;
  uint8_t* const filled = dv_strip_filled_flags(self);
  filled[owners[x < 704 ? x >> 5 : kDVStripEdgeSlot]] = 1;
  const auto row = [mb](int block, int r) { return &mb->block[block][8 * r]; };
  if (x < 704) {
    uint8_t* line = dv_strip_slot(strips, strip, x >> 5);
    for (int r = 0; r < 8; ++r, line += kDVSlotRowBytes) {
      const uint8_t* const runs[6] = {row(kDVBlockY0, r), row(kDVBlockY1, r), row(kDVBlockY2, r),
                                      row(kDVBlockY3, r), row(kDVBlockCb, r), row(kDVBlockCr, r)};
      write_line<kStream>(line, runs);
    }
    return;
  }
  for (uint32_t half = 0; half < 2; ++half) {
    uint8_t* line = dv_strip_slot(strips, strip + half, kDVStripEdgeSlot);
    for (int r = 0; r < 8; ++r, line += kDVSlotRowBytes) {
      uint8_t cb[8], cr[8];
      copy_edge_chroma(cb, row(kDVBlockCb, r), 4 * half);
      copy_edge_chroma(cr, row(kDVBlockCr, r), 4 * half);
      const uint8_t* y0 = row(kDVBlockY0 + 2 * half, r);
      const uint8_t* y1 = row(kDVBlockY1 + 2 * half, r);
      const uint8_t* const runs[6] = {y0, y1, y0, y1, cb, cr};
      write_line<kStream>(line, runs);
    }
  }
}

}  // namespace

void dv_store_macroblock_411(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  if (self->store_workers > 2) {
    store_macroblock_411<true>(self, x, y, mb);
  } else {
    store_macroblock_411<false>(self, x, y, mb);
  }
}

void dv_chroma_411_window(uint8_t* window, const uint8_t* line, const uint8_t* before, const uint8_t* after,
                          uint32_t offset) {
  const uint8_t* const own = line + offset;
  window[0] = before ? before[offset + 7] : own[0];
  std::memcpy(window + 1, own, 8);
  window[9] = after ? after[offset] : own[7];
  window[10] = after ? after[offset + 1] : own[7];
  std::memset(window + 11, 0, 5);
}

// Sample i gives pixels 4i - 1 .. 4i + 2: the sample sharpened against its
// neighbours on 4i, the mean with the right neighbour on 4i + 2, and between
// them points bent by the slopes on either side. Pixel 31 is the first of
// the next sample (the right neighbour); pixel -1 belongs to the slot before.
void dv_widen_chroma_411_row_reference(uint8_t* out, const uint8_t* window) {
  for (int i = 0; i <= 8; ++i) {
    const int left = window[i], centre = window[i + 1], right = window[i + 2];
    const int mean_left = (left + centre) >> 1;
    const int mean_right = (centre + right) >> 1;
    const int d = dv_high_half(2 * centre - left - right, 17408);
    const int middle = centre + d;
    if (i > 0) out[4 * i - 1] = dv_sat8(centre - d - dv_high_half(mean_right - middle, 28672));
    if (i == 8) break;
    out[4 * i] = dv_sat8(middle);
    out[4 * i + 1] = dv_sat8(centre - d - dv_high_half(mean_left - middle, 28672));
    out[4 * i + 2] = dv_sat8(mean_right);
  }
}

namespace {

struct WidenedPoints {
  __m128i middle, before, after, mean_right;  // pixels 4i, 4i - 1, 4i + 1, 4i + 2
};

// The four points of 8 samples at once, each from its left, centre and right sample.
WidenedPoints widen_points(__m128i left, __m128i centre, __m128i right) {
  const __m128i mean_left = _mm_srli_epi16(_mm_add_epi16(left, centre), 1);
  const __m128i mean_right = _mm_srli_epi16(_mm_add_epi16(centre, right), 1);
  const __m128i curve = _mm_sub_epi16(_mm_slli_epi16(centre, 1), _mm_add_epi16(left, right));
  const __m128i d = _mm_mulhi_epi16(curve, _mm_set1_epi16(17408));
  const __m128i middle = _mm_add_epi16(centre, d);
  const __m128i base = _mm_sub_epi16(centre, d);
  const __m128i slope = _mm_set1_epi16(28672);
  return {middle, _mm_sub_epi16(base, _mm_mulhi_epi16(_mm_sub_epi16(mean_right, middle), slope)),
          _mm_sub_epi16(base, _mm_mulhi_epi16(_mm_sub_epi16(mean_left, middle), slope)), mean_right};
}

}  // namespace

void dv_widen_chroma_411_row(uint8_t* out, const uint8_t* window) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
  const __m128i c0 = _mm_unpacklo_epi8(w, zero);
  const __m128i c1 = _mm_unpacklo_epi8(_mm_srli_si128(w, 1), zero);
  const __m128i c2 = _mm_unpacklo_epi8(_mm_srli_si128(w, 2), zero);
  const __m128i c3 = _mm_unpacklo_epi8(_mm_srli_si128(w, 3), zero);
  const WidenedPoints own = widen_points(c0, c1, c2);
  const WidenedPoints next = widen_points(c1, c2, c3);  // pixel 4i + 3 is the next sample's 4i - 1
  const __m128i middle_after =
      _mm_unpacklo_epi8(_mm_packus_epi16(own.middle, own.middle), _mm_packus_epi16(own.after, own.after));
  const __m128i mean_before = _mm_unpacklo_epi8(_mm_packus_epi16(own.mean_right, own.mean_right),
                                                _mm_packus_epi16(next.before, next.before));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(middle_after, mean_before));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(middle_after, mean_before));
}

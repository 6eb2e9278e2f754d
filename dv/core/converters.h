// The records through which the codec core drives the pixel converters:
// the macroblock buffer both directions exchange, the decoder's output
// converter and the encoder's input converter. Each converter is made by a
// per-format factory for one frame, driven by the core and its workers, and
// destroyed before the frame call returns.
#pragma once

#include <cstddef>
#include <cstdint>

// Eight-bit samples, 64 per 8 x 8 block, row after row (sample (r, c) at
// 8 r + c). 25 and 50 Mb/s macroblocks use six blocks (Y0, Y1, Y2, Y3, Cr, Cb;
// 50 Mb/s fills only Y0 and Y2 of the luma slots); DVCPRO HD uses eight
// (Y0, Y1, Y2, Y3, Cr0, Cr1, Cb0, Cb1). At half size a block holds its 4 x 4
// result in the first four bytes of its first four rows.
struct DVMacroblock {
  static constexpr int kBlockSamples = 64;
  static constexpr int kMaxBlocks = 8;
  alignas(16) uint8_t block[kMaxBlocks][kBlockSamples];
};

// Block slots of a DVMacroblock.
enum DVMacroblockSlot : int {
  kDVBlockY0 = 0,
  kDVBlockY1 = 1,
  kDVBlockY2 = 2,
  kDVBlockY3 = 3,
  kDVBlockCr = 4,  // 25 and 50 Mb/s
  kDVBlockCb = 5,  // 25 and 50 Mb/s
  kDVBlockCr0 = 4,  // DVCPRO HD, rows 0-7
  kDVBlockCr1 = 5,  // DVCPRO HD, rows 8-15
  kDVBlockCb0 = 6,
  kDVBlockCb1 = 7,
};

inline constexpr size_t kDVMacroblockBytesSD = 6 * DVMacroblock::kBlockSamples;
inline constexpr size_t kDVMacroblockBytesHD = 8 * DVMacroblock::kBlockSamples;

// Decoder side: one destination pixel format for one frame. Operations
// return 0 for success. Row bytes are signed (bottom-up pictures); every
// address is base + (ptrdiff_t)row * row_bytes.
struct DVOutputConverter {
  // Sets geometry and the picture origin and allocates any work buffer;
  // 1 when that allocation failed (the core then calls destroy).
  uint32_t (*configure)(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                        uint32_t width, uint32_t height);
  // Places one decoded macroblock whose top-left pixel is (x, y) in the coded
  // picture. Runs on all workers at once for disjoint macroblocks; it may
  // overwrite the buffer it is given.
  void (*store_macroblock)(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb);
  // Whole-frame pass on the calling thread after every store, used only when
  // convert_lines is null.
  void (*finish_frame)(DVOutputConverter* self);
  // Per-worker pass over a band of output rows after every store; or null.
  void (*convert_lines)(DVOutputConverter* self, uint32_t first_row, uint32_t row_count);
  // Frees the work buffer; returns 0.
  uint32_t (*release_buffer)(DVOutputConverter* self);
  // Frees the work buffer and the record.
  void (*destroy)(DVOutputConverter* self);

  int32_t row_bytes;
  uint32_t width;
  uint32_t height;
  uint32_t stream_type;  // DVStreamType given to the factory
  uint32_t half_size;    // 0 or 1
  uint32_t letterbox;    // as given to the factory
  uint8_t* picture_origin;  // destination plus the top border; stores address from here
  uint8_t* buffer_start;    // destination as given to configure; border lines start here
  // Writes one black line: 720 pixels at full size, 360 at half size; null on HD paths.
  void (*fill_line)(uint8_t* line);
  uint8_t* aligned_work_buffer;
  uint8_t* raw_work_buffer;  // the allocation itself, or null
  // Workers that store macroblocks at once this frame (1 until the core says
  // otherwise): stores may choose how to write by it.
  uint32_t store_workers;
};

// (unused, DVStreamType, half-size flag, letterbox flag) -> new converter or null.
using DVOutputConverterFactory = DVOutputConverter* (*)(uint32_t unused, uint32_t stream_type,
                                                        uint32_t half_size, uint32_t letterbox);

// Encoder side: one source pixel format for one frame.
struct DVInputConverter {
  // Stores the source geometry, picks kernels by width and allocates any work
  // buffer; 1 when that allocation failed (the core then calls destroy).
  uint32_t (*configure)(DVInputConverter* self, const uint8_t* source, int32_t row_bytes,
                        uint32_t width, uint32_t height);
  // Fills the worker's macroblock buffer with the macroblock whose top-left
  // pixel is (x, y) in the coded picture. Runs on all workers at once.
  void (*fetch_macroblock)(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb);
  // Whole-source pass on the calling thread before any fetch; called only
  // when prepare_lines is null.
  void (*prepare_frame)(DVInputConverter* self);
  // Per-worker pass over a band of source rows before any fetch; or null.
  void (*prepare_lines)(DVInputConverter* self, uint32_t first_row, uint32_t row_count);
  // Frees the work buffer; returns 0.
  uint32_t (*release_buffer)(DVInputConverter* self);
  // Frees the work buffer and the record.
  void (*destroy)(DVInputConverter* self);
  // Asks the processor to bring in what a later fetch of the macroblock at
  // (x, y) reads: the segments' macroblocks lie far apart in the picture,
  // where no hardware prefetcher follows. Null when the fetch reads a work
  // buffer that the preparation has just written.
  void (*prefetch_macroblock)(const DVInputConverter* self, uint32_t x, uint32_t y);

  int32_t row_bytes;
  uint32_t width;
  uint32_t height;
  uint32_t stream_type;  // DVStreamType given to the factory
  const uint8_t* source;  // first byte of the top source row
  uint8_t* aligned_work_buffer;
  uint8_t* raw_work_buffer;  // the allocation itself, or null
};

// (unused, DVStreamType) -> new converter or null.
using DVInputConverterFactory = DVInputConverter* (*)(uint32_t unused, uint32_t stream_type);

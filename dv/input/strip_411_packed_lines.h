// The line loop of the packed 4:2:2 4:1:1 preparations, over a slot kernel
// Slot::convert(pixels, out, half) that converts one 32-pixel slot row
// (reading the 4 bytes before `pixels` and the 64 from it). Included inside
// an unnamed namespace of each vector file, under that file's target
// options, so that the kernel inlines into the loop.

// Line copies for the slots whose filter reaches past the line: the first
// (pair -1 is pair 0) and the last (pairs 360 on are pair 359).
constexpr uint32_t kLineBytes = 2 * kDV411LineWidth;
constexpr uint32_t kSlotBytes = 2 * kDVSlotPixels;
constexpr uint32_t kLastSlot = kDVStripSlots - 1;
constexpr uint32_t kLastSlotPictureBytes = kLineBytes - kLastSlot * kSlotBytes;  // 32

// A slot's 64 source bytes with the 4 before them in front.
struct EdgeCopy {
  uint8_t bytes[4 + kSlotBytes];
  uint8_t* slot() { return bytes + 4; }
};

template <class Slot>
void convert_line(const uint8_t* line, uint8_t* row) {
  EdgeCopy first;
  std::memcpy(first.bytes, line, 4);
  std::memcpy(first.slot(), line, kSlotBytes);
  Slot::convert(first.slot(), row, false);
  for (uint32_t k = 1; k < kLastSlot; ++k) Slot::convert(line + k * kSlotBytes, row + k * kDVSlotBytes, false);
  EdgeCopy last;
  const uint8_t* tail = line + kLastSlot * kSlotBytes;
  std::memcpy(last.bytes, tail - 4, 4 + kLastSlotPictureBytes);
  for (uint32_t i = kLastSlotPictureBytes; i < kSlotBytes; i += 4) std::memcpy(last.slot() + i, tail + kLastSlotPictureBytes - 4, 4);
  Slot::convert(last.slot(), row + kLastSlot * kDVSlotBytes, true);
}

template <class Slot>
void prepare_packed_lines(const DVSourcePicture& source, uint32_t height, uint32_t first, uint32_t end,
                          uint8_t* aligned) {
  end = std::min(end, height / kDVStripLines * kDVStripLines);
  for (uint32_t y = first; y < end; ++y) {
    if (y + kDVPrefetchLines < end) {
      const uint8_t* ahead = source.pixel(0, y + kDVPrefetchLines, 2);
      for (uint32_t b = 0; b < kLineBytes; b += 64) __builtin_prefetch(ahead + b);
    }
    convert_line<Slot>(source.pixel(0, y, 2), dv_strip_row(aligned, y / kDVStripLines, 0, y % kDVStripLines));
  }
}


// Internal pixel-format codes. Bits 12-15 give the bytes per pixel, bit 16
// marks material already in video levels (Y'CbCr without clamping, RGB in
// studio range), the low 12 bits name the layout.
#pragma once

#include <cstdint>
#include <optional>

enum DVPixelFormat : uint32_t {
  kDVPixelBGR3 = 0x3320,          // B, G, R; full-range RGB
  kDVPixelBGR3Studio = 0x13320,   // B, G, R; studio-range RGB
  kDVPixelBGR4 = 0x4323,          // B, G, R, X; full-range RGB
  kDVPixelBGR4Studio = 0x14323,   // B, G, R, X; studio-range RGB
  kDVPixelBGRA = 0x4324,          // B, G, R, A (encoding only: alpha-aware)
  kDVPixelVUYA = 0x4330,          // Cr, Cb, Y, A
  kDVPixelUYVY = 0x2331,          // Cb, Y, Cr, Y; clamped
  kDVPixelUYVYUnclamped = 0x12331,
  kDVPixelYUY2 = 0x2332,          // Y, Cb, Y, Cr; clamped
  kDVPixelYUY2Unclamped = 0x12332,
  kDVPixelRGB565 = 0x2325,        // decoding only
  kDVPixelRGB555 = 0x2326,        // decoding only
};

inline constexpr uint32_t kDVPixelVideoLevels = 0x10000;

constexpr uint32_t dv_pixel_bytes(DVPixelFormat format) { return (format >> 12) & 0xF; }

enum class DVDirection { kDecode, kEncode };

// Maps the caller's FOURCC (four bytes in memory spelling the code, read as
// a little-endian 32-bit value) to the internal format of one direction;
// nothing for an unknown code or one the direction cannot take.
std::optional<DVPixelFormat> dv_pixel_format_from_fourcc(uint32_t fourcc, DVDirection direction);

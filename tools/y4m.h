// YUV4MPEG2 (Y4M) files: planar frames after a one-line header. korvan-dv
// writes 4:2:2 ("C422") from packed 4:2:2 pictures and reads 4:2:2 or 4:2:0
// into UYVY.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tools {

// What a Y4M file begins with.
inline constexpr const char kY4mSignature[] = "YUV4MPEG2 ";

// Byte offsets of the two lumas, Cb and Cr within a packed 4:2:2 pixel pair.
struct PackedYuv {
  uint32_t y0, y1, cb, cr;
};

struct Y4mFormat {
  uint32_t width = 0, height = 0;
  uint32_t rate_numerator = 0, rate_denominator = 0;
  char interlace = 'p';                                   // p, t (top field first), b (bottom field first)
  uint32_t aspect_numerator = 0, aspect_denominator = 0;  // pixel aspect; 0:0 unknown
  std::string chroma = "420jpeg";                         // the C token's value
};

class Y4mWriter {
 public:
  // Writes the header; the format's chroma must be 422.
  Y4mWriter(std::ostream& out, const Y4mFormat& format);
  // One frame from a packed 4:2:2 picture.
  void write_packed(const uint8_t* picture, int32_t row_bytes, PackedYuv layout);

 private:
  std::ostream& out_;
  Y4mFormat format_;
  std::vector<uint8_t> planes_;
};

class Y4mReader {
 public:
  // Reads the header; valid() tells whether it can be read on.
  explicit Y4mReader(std::istream& in);

  bool valid() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const Y4mFormat& format() const { return format_; }

  // The next frame as UYVY (4:2:0 chroma interpolated to every row, within
  // each field when interlaced); false at the end or on a damaged frame
  // (error() then says why).
  bool read_uyvy(std::vector<uint8_t>* picture);
  // Takes 4:2:0 rows as alternating between the fields whatever the header
  // says: for a target that stores them so (DV25 at 625 lines).
  void take_420_rows_by_field() { field_chroma_ = chroma_rows_ != format_.height && chroma_rows_ % 2 == 0; }

 private:
  // The chroma of picture row `row` from a Cb or Cr plane.
  void chroma_row(const uint8_t* plane, uint32_t row, uint8_t* out) const;

  std::istream& in_;
  Y4mFormat format_;
  uint32_t chroma_rows_ = 0;
  bool field_chroma_ = false;  // 4:2:0 rows belong to alternate fields
  std::string error_;
  std::vector<uint8_t> planes_;
  std::vector<uint8_t> chroma_line_[2];
};

}  // namespace tools

/*
 * Converts between packed 4:2:2 pictures and the planar frames of a Y4M stream. The writer sends
 * the header on construction, then splits each picture into a reused plane buffer and writes that
 * in one piece. The reader parses the header on construction and settles there how many chroma
 * rows a frame has and whether they alternate between the fields; frame reading and chroma
 * interpolation rely on both. An error in the header or a frame is kept, and later reads then
 * refuse at once.
 */
#include "tools/y4m.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <sstream>

namespace tools {

namespace {

constexpr uint32_t kLargestSide = 8192;

// A ratio of 0:0 has divisor 0, so the test below also avoids dividing by zero and leaves it as it
// is; 50:2 becomes 25:1.
void reduce(uint32_t* numerator, uint32_t* denominator) {
  const uint32_t divisor = std::gcd(*numerator, *denominator);
  if (divisor > 1) {
    *numerator /= divisor;
    *denominator /= divisor;
  }
}

// The outputs are set only when the whole text fits, so a token such as "F25", which has no colon,
// leaves the format's fields as they were.
bool parse_ratio(const std::string& text, uint32_t* numerator, uint32_t* denominator) {
  char* end = nullptr;
  const unsigned long first = std::strtoul(text.c_str(), &end, 10);
  if (*end != ':') return false;
  const unsigned long second = std::strtoul(end + 1, &end, 10);
  if (*end != '\0') return false;
  *numerator = static_cast<uint32_t>(first);
  *denominator = static_cast<uint32_t>(second);
  return true;
}

}  // namespace

Y4mWriter::Y4mWriter(std::ostream& out, const Y4mFormat& format) : out_(out), format_(format) {
  uint32_t aspect_numerator = format.aspect_numerator, aspect_denominator = format.aspect_denominator;
  reduce(&aspect_numerator, &aspect_denominator);
  uint32_t rate_numerator = format.rate_numerator, rate_denominator = format.rate_denominator;
  reduce(&rate_numerator, &rate_denominator);
  out_ << kY4mSignature << "W" << format.width << " H" << format.height << " F" << rate_numerator << ':'
       << rate_denominator << " I" << format.interlace << " A" << aspect_numerator << ':'
       << aspect_denominator << " C" << format.chroma << '\n';
  // Room for luma and two half-width chroma planes: 720x576 takes 414720 + 2 * 207360 = 829440
  // bytes.
  planes_.resize(static_cast<size_t>(format.width) * format.height * 2);
}

void Y4mWriter::write_packed(const uint8_t* picture, int32_t row_bytes, PackedYuv layout) {
  const size_t luma_size = static_cast<size_t>(format_.width) * format_.height;
  uint8_t* y = planes_.data();
  uint8_t* cb = y + luma_size;
  uint8_t* cr = cb + luma_size / 2;
  for (uint32_t row = 0; row < format_.height; ++row) {
    // The cast keeps the product signed, so a negative row_bytes steps backwards through a
    // bottom-up picture.
    const uint8_t* pairs = picture + static_cast<ptrdiff_t>(row) * row_bytes;
    for (uint32_t pair = 0; pair < format_.width / 2; ++pair, pairs += 4) {
      *y++ = pairs[layout.y0];
      *y++ = pairs[layout.y1];
      *cb++ = pairs[layout.cb];
      *cr++ = pairs[layout.cr];
    }
  }
  out_ << "FRAME\n";
  out_.write(reinterpret_cast<const char*>(planes_.data()), static_cast<std::streamsize>(planes_.size()));
}

Y4mReader::Y4mReader(std::istream& in) : in_(in) {
  std::string header;
  if (!std::getline(in_, header) || header.rfind(kY4mSignature, 0) != 0) {
    error_ = "not a YUV4MPEG2 file";
    return;
  }
  std::istringstream tokens(header.substr(10));
  for (std::string token; tokens >> token;) {
    const std::string value = token.substr(1);
    switch (token[0]) {
      case 'W':
        format_.width = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        break;
      case 'H':
        format_.height = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        break;
      case 'F':
        parse_ratio(value, &format_.rate_numerator, &format_.rate_denominator);
        break;
      case 'A':
        parse_ratio(value, &format_.aspect_numerator, &format_.aspect_denominator);
        break;
      case 'I':
        format_.interlace = value.empty() ? 'p' : value[0];
        break;
      case 'C':
        format_.chroma = value;
        break;
      default:
        break;  // X tokens and others carry nothing we need
    }
  }
  // A missing or unreadable number has come out as 0 and is caught here. Width must be even
  // because two lumas share one Cb and Cr; the upper limit bounds the buffers read_uyvy sizes from
  // these numbers.
  if (format_.width == 0 || format_.height == 0 || format_.width > kLargestSide ||
      format_.height > kLargestSide || format_.width % 2 != 0) {
    error_ = "picture size " + std::to_string(format_.width) + "x" + std::to_string(format_.height) +
             " is not usable";
  } else if (format_.chroma == "422") {
    chroma_rows_ = format_.height;
  } else if (format_.chroma.rfind("420", 0) == 0 && format_.height % 2 == 0) {
    chroma_rows_ = format_.height / 2;
    // Interlaced 4:2:0 rows alternate between the fields, so a field needs
    // whole pairs of them.
    field_chroma_ = (format_.interlace != 'p' || format_.chroma == "420paldv") && chroma_rows_ % 2 == 0;
  } else {
    error_ = "chroma C" + format_.chroma + " is not 4:2:2 or 4:2:0";
  }
}

// At a clean end error_ stays empty, so valid() tells the end from damage. The picture is touched
// only once a whole frame has been read.
bool Y4mReader::read_uyvy(std::vector<uint8_t>* picture) {
  if (!valid()) return false;
  std::string frame_header;
  if (!std::getline(in_, frame_header)) return false;  // the end
  // Only the start is compared, as parameters may follow FRAME on its line.
  if (frame_header.rfind("FRAME", 0) != 0) {
    error_ = "damaged frame header";
    return false;
  }
  const size_t luma_size = static_cast<size_t>(format_.width) * format_.height;
  const size_t chroma_width = format_.width / 2;
  planes_.resize(luma_size + 2 * chroma_width * chroma_rows_);
  if (!in_.read(reinterpret_cast<char*>(planes_.data()), static_cast<std::streamsize>(planes_.size()))) {
    error_ = "the last frame is cut short";
    return false;
  }
  picture->resize(luma_size * 2);
  const uint8_t* y = planes_.data();
  const uint8_t* cb_plane = y + luma_size;
  const uint8_t* cr_plane = cb_plane + chroma_width * chroma_rows_;
  std::vector<uint8_t>& cb = chroma_line_[0];
  std::vector<uint8_t>& cr = chroma_line_[1];
  cb.resize(chroma_width);
  cr.resize(chroma_width);
  uint8_t* out = picture->data();
  for (uint32_t row = 0; row < format_.height; ++row) {
    chroma_row(cb_plane, row, cb.data());
    chroma_row(cr_plane, row, cr.data());
    for (size_t pair = 0; pair < chroma_width; ++pair) {
      *out++ = cb[pair];
      *out++ = *y++;
      *out++ = cr[pair];
      *out++ = *y++;
    }
  }
  return true;
}

void Y4mReader::chroma_row(const uint8_t* plane, uint32_t row, uint8_t* out) const {
  const size_t width = format_.width / 2;
  if (chroma_rows_ == format_.height) {
    std::copy_n(plane + row * width, width, out);
    return;
  }
  // A 4:2:0 row lies between two picture rows: of one field in an
  // interlaced picture (its rows alternate between the fields), else of the
  // frame. Each of the two gets the row moved by an eighth of the difference
  // of its neighbours (a straight line through them), so that the encoder's
  // averaging of the two gives the row back.
  const bool fields = field_chroma_;
  const uint32_t step = fields ? 2 : 1;
  const uint32_t line = fields ? row / 2 : row;  // within the field
  const uint32_t first = fields ? row % 2 : 0;   // the field's first chroma row
  const uint32_t centre = first + step * (line / 2);
  // At the top and bottom the centre row stands in for the missing neighbour. Comparing before
  // subtracting keeps the unsigned value from wrapping.
  const uint32_t above = centre >= first + step ? centre - step : centre;
  const uint32_t below = centre + step < chroma_rows_ ? centre + step : centre;
  const bool upper = line % 2 == 0;
  const uint8_t* c = plane + centre * width;
  const uint8_t* a = plane + above * width;
  const uint8_t* b = plane + below * width;
  for (size_t i = 0; i < width; ++i) {
    // The lower row takes what the upper one rounded off, so the two sum
    // to twice the 4:2:0 value exactly.
    const int upper_value = (8 * c[i] - (b[i] - a[i]) + 4) >> 3;
    // With 100 above and 143 below a centre of 110, the upper row gets 841 >> 3 = 105 and the
    // lower 220 - 105 = 115.
    const int value = upper ? upper_value : 2 * c[i] - upper_value;
    // The line can overshoot a byte: 250 between 255 above and 0 below gives 282, which the cast
    // alone would wrap to 26.
    out[i] = static_cast<uint8_t>(std::clamp(value, 0, 255));
  }
}

}  // namespace tools

// What a written MXF file holds, as its header partition states it: the
// duration of the material package's picture track, or of its sound track
// in a file without pictures, in that track's edit units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tools {

struct MxfDuration {
  int64_t units = 0;
  int32_t rate_numerator = 0, rate_denominator = 0;
  bool picture = false;

  double seconds() const {
    return rate_numerator <= 0 || rate_denominator <= 0
               ? 0.0
               : static_cast<double>(units) * rate_denominator / rate_numerator;
  }
};

// Nothing when the file is not MXF, its header is cut short or states no
// duration for such a track.
std::optional<MxfDuration> read_mxf_duration(const std::string& path);

// "250 frames (0:10.0)" for pictures, "480000 samples (0:10.0)" for sound
// at an audio edit rate.
std::string describe_duration(const MxfDuration& duration);

}  // namespace tools

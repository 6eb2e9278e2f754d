// The track record that the file writer keeps per track and hands to the
// packages of the header metadata; the engine's track records map onto it.
#pragma once

#include <cstdint>

#include "mxf/klv/identifiers.h"

// The engine's description of a track's elementary stream; the file writer
// reads it to fill the essence descriptors.
struct MXFStreamDescription;

struct MXFTrackInfo {
  uint32_t track_id = 0;      // TrackID; also the key of a package's track map
  uint32_t track_number = 0;  // TrackNumber: essence element key bytes 13 to 16
  uint32_t edit_rate_numerator = 0;
  uint32_t edit_rate_denominator = 0;
  // Essence container label, or the "TimeCode12MData" data definition for a
  // timecode track.
  UL label;
  uint32_t source_track_id = 0;  // SourceTrackID of the source clip
  UMID source_package_umid;      // SourcePackageID of the source clip (zero: none)
  uint8_t track_key_base = 0;    // 0 timecode, 10 video, 20 sound
  uint64_t duration = 0;         // edit units
  uint64_t leading_filler_length = 0;
  uint32_t essence_flag = 0;  // nonzero when this file carries the essence
  const MXFStreamDescription* stream_description = nullptr;
  uint32_t drop_frame_override_present = 0;
  uint32_t drop_frame_override = 0;
  uint32_t start_timecode = 0;  // frame count
  uint32_t leading_filler_wanted = 0;
};

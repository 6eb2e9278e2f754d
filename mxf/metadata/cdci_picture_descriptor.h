// CDCI picture descriptor of DV-based essence (OP-Atom).
#pragma once

#include <array>
#include <cstdint>

#include "mxf/klv/identifiers.h"
#include "mxf/klv/local_set.h"

class CDCIPictureDescriptor : public CLocalSet {
 public:
  explicit CDCIPictureDescriptor(CKLVObject* parent);

  void SetVideoLineMap(uint32_t first, uint32_t second) { video_line_map = {first, second}; }
  // Picture essence coding label and essence container byte 14 of a DV kind
  // (1 to 5) and frame-rate system code; -30 and nothing changed for any
  // other kind.
  int32_t SetDVFormat(uint32_t format, uint32_t system);

  uint32_t sample_rate_numerator = 0;
  uint32_t sample_rate_denominator = 0;
  uint64_t container_duration = 0;
  UL essence_container;
  uint8_t frame_layout = 0;
  uint32_t stored_width = 720;
  uint32_t stored_height = 0;
  uint32_t aspect_ratio_numerator = 16;
  uint32_t aspect_ratio_denominator = 9;
  std::array<uint32_t, 2> video_line_map = {21, 584};
  UL picture_essence_coding;
  uint32_t component_depth = 8;
  uint32_t horizontal_subsampling = 2;
  uint32_t vertical_subsampling = 1;

 protected:
  void WriteItems(CLocalItems& items) const override;
};

// How a file is coded for its profile; every MXF item holds its own copy.
#pragma once

#include <cstdint>

#include "mxf/klv/identifiers.h"

class CMXFCodingSettings {
 public:
  static constexpr uint32_t kProfileOP1a = 0;    // XDCAM HD, one file
  static constexpr uint32_t kProfileOPAtom = 3;  // P2, one file per essence stream

  // Fills the profile's values; -120 (and nothing changed) for an unknown profile.
  int32_t SetProfile(uint32_t profile, bool atom_variant);
  void CopyTo(CMXFCodingSettings* destination) const;

  uint32_t profile = 0;
  uint32_t kag = 0;  // key alignment grid in bytes
  uint8_t local_item_header_size = 0;
  uint8_t key_length = 0;
  uint8_t ber_length_size = 0;
  Identifier<16u> operational_pattern;
  uint32_t random_index_pack = 0;
  uint32_t picture_element_alignment = 0;
  uint32_t other_element_alignment = 0;
  UTFString company_name;
  UTFString product_name;
  UTFString product_version;
  Identifier<16u> product_label;
};

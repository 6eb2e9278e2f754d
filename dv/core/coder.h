// Base of the decoder and the encoder: the geometry of the chosen stream type.
#pragma once

#include <cstdint>

#include "dv/core/placement.h"
#include "dv/core/stream_type.h"

struct DVHDWeightTable;

class CDVCoder {
 public:
  CDVCoder() = default;
  virtual ~CDVCoder() = default;
  CDVCoder(const CDVCoder&) = delete;
  CDVCoder& operator=(const CDVCoder&) = delete;

  // Takes the geometry of a valid stream type (only the low 8 bits are
  // looked at) and returns true; any other number changes nothing and
  // returns false.
  bool SetMode(uint32_t stream_type);

  bool valid() const { return valid_; }
  uint32_t stream_type() const { return stream_type_; }
  uint32_t system() const { return system_; }
  uint32_t sequences() const { return sequences_; }
  uint32_t macroblocks() const { return macroblocks_; }
  const DVMacroblockPosition* placement() const { return placement_; }

 protected:
  bool valid_ = false;
  uint32_t stream_type_ = 0;
  uint32_t system_ = 0;
  uint32_t sequences_ = 0;
  uint32_t macroblocks_ = 0;
  // The type's placement entries; the decoder may move it to the second set
  // of a 720-line table.
  const DVMacroblockPosition* placement_ = nullptr;
  // Weight rows of the DVCPRO HD dequantisation, set by the decoder for HD
  // types; null otherwise.
  const DVHDWeightTable* hd_dequant_table_ = nullptr;
};

/*
 * Copies a stream type's geometry and placement entries into the coder; the lookup comes first, so
 * failure leaves earlier state intact.
 */
#include "dv/core/coder.h"

bool CDVCoder::SetMode(uint32_t stream_type) {
  const DVStreamGeometry* geometry = dv_stream_geometry(stream_type);
  if (!geometry) return false;
  stream_type_ = stream_type & kDVFrameTypeMask;
  system_ = geometry->system;
  sequences_ = geometry->sequences;
  macroblocks_ = geometry->macroblocks;
  placement_ = kDVMacroblockPlacement[stream_type_];
  valid_ = true;
  return true;
}

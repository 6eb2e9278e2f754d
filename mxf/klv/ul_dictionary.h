// The universal-label dictionary: the name of every MXF item and label the
// library writes, looked up by key or by name.
#pragma once

#include <cstdint>
#include <span>

#include "mxf/klv/identifiers.h"

struct MXFULEntry {
  const char* name;
  Identifier<16u> label;
  uint16_t reserved;
};

// Name of the first entry whose label equals key in its first 15 bytes (the
// 16th byte is a version or status byte); null when none matches.
const char* mxf_ul_name_of(const Identifier<16u>* key);

// The 16 label bytes of the entry named exactly name; null when none matches.
const uint8_t* mxf_ul_by_name(const char* name);

// Every entry, in search order.
std::span<const MXFULEntry> mxf_ul_dictionary();

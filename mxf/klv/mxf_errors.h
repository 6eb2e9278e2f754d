// Result codes of the MXF classes: 0 or positive for success.
#pragma once

#include <cstdint>

constexpr int32_t kMXFWrongState = -25;   // operation not allowed in the file's state
constexpr int32_t kMXFWriteError = -28;   // write without a buffer, or beyond its capacity
constexpr int32_t kMXFNoObject = -29;     // allocation failed or header-metadata path missing
constexpr int32_t kMXFBadArgument = -30;  // null argument, failed seek, unsupported value
constexpr int32_t kMXFReadError = -90;    // read past the end or short read
constexpr int32_t kMXFBadProfile = -120;  // profile other than 0 and 3

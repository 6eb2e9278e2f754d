// Building test byte strings. Written with whole-size construction and
// std::copy, which the compiler's overflow analysis follows without false
// alarms.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace test_parsing {

using Bytes = std::vector<uint8_t>;

inline Bytes Join(std::initializer_list<Bytes> parts) {
  size_t total = 0;
  for (const Bytes& part : parts) total += part.size();
  Bytes out(total);
  auto at = out.begin();
  for (const Bytes& part : parts) at = std::copy(part.begin(), part.end(), at);
  return out;
}

// bytes followed by fill up to a total of size.
inline Bytes Padded(const Bytes& bytes, size_t size, uint8_t fill) {
  Bytes out(std::max(size, bytes.size()), fill);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

inline Bytes Repeated(const Bytes& unit, int count) {
  Bytes out(unit.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) std::copy(unit.begin(), unit.end(), out.begin() + static_cast<long>(i * unit.size()));
  return out;
}

}  // namespace test_parsing

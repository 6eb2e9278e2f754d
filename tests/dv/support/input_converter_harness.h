// Input converters in tests: an owning pointer and a fetch into a fresh
// macroblock buffer whose untouched bytes show up as 0xA5.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "dv/core/converters.h"

namespace dvtest {

struct DestroyConverter {
  void operator()(DVInputConverter* c) const { c->destroy(c); }
};
using ConverterPtr = std::unique_ptr<DVInputConverter, DestroyConverter>;

inline DVMacroblock fetch(DVInputConverter* conv, uint32_t x, uint32_t y) {
  DVMacroblock mb;
  std::memset(&mb, 0xA5, sizeof mb);
  conv->fetch_macroblock(conv, x, y, &mb);
  return mb;
}

}  // namespace dvtest

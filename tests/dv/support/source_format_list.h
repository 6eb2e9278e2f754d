// The twelve source formats of the encoder's input converters, for tests
// that run one check over each.
#pragma once

#include "dv/input/source_formats.h"

namespace dvtest {

// Calls check.template operator()<Format>(name) once per source format.
template <class Check>
void for_each_source_format(Check&& check) {
  check.template operator()<DVSourceVuya>("vuya");
  check.template operator()<DVSourceVuyaOverBlack>("vuya_over_black");
  check.template operator()<DVSourceUyvy>("uyvy");
  check.template operator()<DVSourceUyvyUnclamped>("uyvy_unclamped");
  check.template operator()<DVSourceYuy2>("yuy2");
  check.template operator()<DVSourceYuy2Unclamped>("yuy2_unclamped");
  check.template operator()<DVSourceBgr3>("bgr3");
  check.template operator()<DVSourceBgr3Studio>("bgr3_studio");
  check.template operator()<DVSourceBgr4>("bgr4");
  check.template operator()<DVSourceBgraOverBlack>("bgra_over_black");
  check.template operator()<DVSourceBgr4Studio>("bgr4_studio");
  check.template operator()<DVSourceBgr4StudioOverBlack>("bgr4_studio_over_black");
}

}  // namespace dvtest

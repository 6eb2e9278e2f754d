// Compiles a stretch of a file for an instruction-set extension, under GCC
// and clang alike. Only functions called after a run-time check of the
// processor may be defined between DV_TARGET_BEGIN and DV_TARGET_END.
#pragma once

#define DV_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define DV_TARGET_BEGIN(features) \
  DV_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define DV_TARGET_END DV_PRAGMA(clang attribute pop)
#else
#define DV_TARGET_BEGIN(features) DV_PRAGMA(GCC push_options) DV_PRAGMA(GCC target(features))
#define DV_TARGET_END DV_PRAGMA(GCC pop_options)
#endif

// GCC 12's AVX-512 intrinsics pass _mm*_undefined vectors, which it then
// reports as (maybe) uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#define DV_UNDEFINED_VECTOR_WARNINGS_OFF \
  DV_PRAGMA(GCC diagnostic push)         \
  DV_PRAGMA(GCC diagnostic ignored "-Wuninitialized") DV_PRAGMA(GCC diagnostic ignored "-Wmaybe-uninitialized")
#define DV_UNDEFINED_VECTOR_WARNINGS_ON DV_PRAGMA(GCC diagnostic pop)
#else
#define DV_UNDEFINED_VECTOR_WARNINGS_OFF
#define DV_UNDEFINED_VECTOR_WARNINGS_ON
#endif

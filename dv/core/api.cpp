// The eight exported functions. No C++ exception leaves them: any failure
// inside becomes the function's failure result.
#include <new>

#include "dv/core/frame_entries.h"
#include "dv/core/handle.h"
#include "dv/core/pixel_format.h"
#include "dv/core/tables.h"
#include "korvan/korvan.h"

namespace {

// The read-only tables are built while the library loads (dlopen included),
// before any entry can run, so no frame pays for them.
[[maybe_unused]] const bool tables_built_at_load = (dv_static_init(), true);

// Deletes the pools before the handle that holds their pointers. Either pool may be null, which
// delete[] accepts, but both pointers must have been set, and the lock must be already destroyed
// or never initialised.
void free_handle(DVHandle* handle) {
  delete[] handle->encoder_pool;
  delete[] handle->decoder_pool;
  delete handle;
}

int32_t decompress(DVHandle* handle, const uint8_t* frame, uint32_t frame_length,
                   uint8_t* destination, int32_t row_bytes, uint32_t width, uint32_t height,
                   uint32_t flags, uint32_t fourcc) {
  // The lookup depends on direction as well as fourcc, so a code is judged for decoding here and
  // separately for encoding in compress. No match returns 0 before the frame is decoded.
  const auto format = dv_pixel_format_from_fourcc(fourcc, DVDirection::kDecode);
  if (!format) return 0;
  return dv_decode_frame(handle, frame, frame_length, destination, row_bytes, width, height, flags,
                         *format);
}

int32_t compress(DVHandle* handle, const uint8_t* source, int32_t row_bytes, uint8_t* output,
                 uint32_t width, uint32_t height, uint32_t flags, uint32_t fourcc) {
  const auto format = dv_pixel_format_from_fourcc(fourcc, DVDirection::kEncode);
  if (!format) return 0;
  // The argument order changes here: dv_encode_frame takes the output before the source.
  return dv_encode_frame(handle, output, source, row_bytes, width, height, flags, *format);
}

}  // namespace

DVHandle* DVNew(void) {
  auto* handle = new (std::nothrow) DVHandle;
  if (!handle) return nullptr;
  // Both pointers are assigned before either is tested, because free_handle reads both. The
  // trailing () value-initialises the worker records.
  handle->encoder_pool = new (std::nothrow) DVEncoderWorker[kDVMaxWorkers]();
  handle->decoder_pool = new (std::nothrow) DVDecoderWorker[kDVMaxWorkers]();
  // The lock is initialised last, and only if both pools exist, so this failure path never has a
  // lock to destroy.
  if (!handle->encoder_pool || !handle->decoder_pool || dv_mutex_init(&handle->lock) != 0) {
    free_handle(handle);
    return nullptr;
  }
  return handle;
}

// Workers are stopped before the lock and the pools go, because a running thread could still be
// using them. The handle must not be in use by another call, since nothing here takes the lock.
void DVDone(DVHandle* handle) {
  if (!handle) return;
  // Record 0 is the caller's share and never has a thread.
  for (uint32_t i = 1; i < kDVMaxWorkers; ++i) dv_stop_worker(&handle->encoder_pool[i]);
  for (uint32_t i = 1; i < kDVMaxWorkers; ++i) dv_stop_worker(&handle->decoder_pool[i]);
  dv_mutex_destroy(&handle->lock);
  free_handle(handle);
}

int32_t DVDecompressBuffer(DVHandle* handle, const uint8_t* frame, uint32_t frame_length,
                           uint8_t* destination, int32_t row_bytes, uint32_t width, uint32_t height,
                           uint32_t flags, uint32_t fourcc, uint32_t, uint32_t) {
  if (!handle) return 0;
  try {
    // Built inside the try, so an exception from taking the lock also ends as 0; it lives until
    // decompress has returned.
    DVHandleLock lock(handle);
    return decompress(handle, frame, frame_length, destination, row_bytes, width, height, flags,
                      fourcc);
  } catch (...) {
    return 0;
  }
}

int32_t DecompressBuffer_DV(const uint8_t* frame, uint32_t frame_length, uint8_t* destination,
                            int32_t row_bytes, uint32_t width, uint32_t height, uint32_t flags,
                            uint32_t fourcc, uint32_t, uint32_t) {
  try {
    // A null handle goes down the same path here, whereas DVDecompressBuffer refuses one, so there
    // is no handle lock to take.
    return decompress(nullptr, frame, frame_length, destination, row_bytes, width, height, flags,
                      fourcc);
  } catch (...) {
    return 0;
  }
}

// The unnamed arguments, after output and after height, are ignored.
int32_t DVCompressBuffer(DVHandle* handle, const uint8_t* source, int32_t row_bytes, uint8_t* output,
                         uint32_t, uint32_t width, uint32_t height, uint32_t, uint32_t flags,
                         uint32_t fourcc) {
  if (!handle) return 0;
  try {
    DVHandleLock lock(handle);
    return compress(handle, source, row_bytes, output, width, height, flags, fourcc);
  } catch (...) {
    return 0;
  }
}

int32_t CompressBuffer_DV(const uint8_t* source, int32_t row_bytes, uint8_t* output, uint32_t,
                          uint32_t width, uint32_t height, uint32_t, uint32_t flags,
                          uint32_t fourcc) {
  try {
    return compress(nullptr, source, row_bytes, output, width, height, flags, fourcc);
  } catch (...) {
    return 0;
  }
}

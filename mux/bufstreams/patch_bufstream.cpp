/*
 * Puts a bufstream in front of another one and holds back rewrites of bytes already written. The
 * forwarding functions hand each call to the main stream, so appended data reaches it without
 * being stored here, while the aux handler diverts patch records into a list in the wrapper's
 * state. Finishing opens the output by the name saved at creation and writes the list through a
 * descriptor of its own. The wrapper never closes or frees the main stream; its owner does that
 * before finishing. Finishing deletes the state the forwarders read, so no stream call may follow
 * it.
 */
#include "mux/bufstreams/patch_bufstream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "mux/bufstreams/bufstream.h"

namespace {

constexpr int32_t kFileError = -28;

struct Patch {
  uint64_t offset;
  std::unique_ptr<uint8_t[]> data;
  uint32_t size;
};

// The name is saved at creation because the main stream is already closed when the patches are
// applied.
struct PatchState {
  bufstream* main = nullptr;
  std::vector<Patch> patches;
  bufstream_message_callback message = nullptr;
  char name[kBufstreamNameSize] = {};
};

PatchState* patcher(bufstream* bs) {
  return bufstream_state<PatchState>(bs);
}
bufstream* main_of(bufstream* bs) {
  return patcher(bs)->main;
}

void report(const PatchState* st, const char* text) {
  if (st->message != nullptr) st->message(text);
}

uint32_t forward_available(bufstream* bs) {
  return main_of(bs)->available(main_of(bs));
}
uint8_t* forward_request(bufstream* bs, uint32_t n) {
  return main_of(bs)->request(main_of(bs), n);
}
uint32_t forward_confirm(bufstream* bs, uint32_t n) {
  return main_of(bs)->confirm(main_of(bs), n);
}
uint32_t forward_copy_bytes(bufstream* bs, uint8_t* data, uint32_t n) {
  return main_of(bs)->copy_bytes(main_of(bs), data, n);
}
uint32_t forward_chunk_size(bufstream* bs) {
  return main_of(bs)->chunk_size(main_of(bs));
}
int32_t forward_split(bufstream* bs) {
  bufstream* main = main_of(bs);
  return main->split != nullptr ? main->split(main) : -1;
}

// Copies the payload, so the caller may reuse its memory at once. A refused record leaves the
// queue as it was.
uint32_t queue_patch(PatchState* st, const void* data, uint32_t size) {
  mxf_patch_record record;
  if (data == nullptr || size != sizeof(record)) {
    report(st, "Invalid patch record.");
    return kAuxFailed;
  }
  std::memcpy(&record, data, sizeof(record));
  // A negative high half would give an offset of 2^63 or more, beyond off_t. Null data passes only
  // with size 0.
  if (record.offset_high < 0 || (record.data == nullptr && record.size != 0)) {
    report(st, "Invalid patch record.");
    return kAuxFailed;
  }
  // High half 1 and low half 0x10 give offset 0x100000010. An empty patch still gets one byte.
  Patch patch{(static_cast<uint64_t>(static_cast<uint32_t>(record.offset_high)) << 32) | record.offset_low,
              std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[record.size == 0 ? 1 : record.size]),
              record.size};
  if (!patch.data) {
    report(st, "Unable to allocate memory for a patch.");
    return kAuxFailed;
  }
  if (record.size != 0) std::memcpy(patch.data.get(), record.data, record.size);
  try {
    st->patches.push_back(std::move(patch));
  } catch (const std::bad_alloc&) {
    report(st, "Unable to allocate memory for a patch.");
    return kAuxFailed;
  }
  return kAuxOk;
}

// Loops because pwrite may write less than asked: if 60 of 100 bytes go out, the next round writes
// 40 at offset + 60.
bool write_all_at(int fd, const uint8_t* data, uint32_t size, uint64_t offset) {
  while (size != 0) {
    ssize_t written = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    // A zero return sets no errno, and a stale 0 there would make the caller report success.
    if (written == 0) errno = EIO;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<uint32_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

// 0, or the system's error that stopped the patching.
int apply_patches(const PatchState* st) {
  // Neither created nor truncated: a missing file is an error, and existing content stays outside
  // the patched ranges.
  int fd = open(st->name, O_RDWR);
  if (fd < 0) return errno;
  int error = 0;
  for (const Patch& patch : st->patches) {
    // Subtracting keeps the check itself from overflowing, as offset + size could. Patches before
    // the failing one stay written.
    if (patch.offset > static_cast<uint64_t>(INT64_MAX) - patch.size) {
      error = EFBIG;
      break;
    }
    if (!write_all_at(fd, patch.data.get(), patch.size, patch.offset)) {
      error = errno;
      break;
    }
  }
  // A failed close counts too, but does not replace an earlier error.
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

bufstream* bseek_init_file_buf(bufstream* main, bufstream_message_callback message) {
  std::unique_ptr<bufstream> record(bufstream_new_record());
  if (!record) return nullptr;
  if (main == nullptr) {
    if (message != nullptr) message("No main stream buffer .");
    return nullptr;
  }
  std::unique_ptr<PatchState> st(new (std::nothrow) PatchState{});
  if (!st) {
    if (message != nullptr) message("Unable to allocate memory for bseek_init_file_buf.");
    return nullptr;
  }
  st->main = main;
  st->message = message;
  // The result is not checked: the name starts zeroed, so an empty one afterwards means failure.
  if (main->aux != nullptr) main->aux(main, 0, BS_GET_FILENAME, st->name, sizeof(st->name));
  if (st->name[0] == '\0') {
    if (message != nullptr) message("Unable to get filename from main bufstream.");
    return nullptr;
  }
  record->available = forward_available;
  record->request = forward_request;
  record->confirm = forward_confirm;
  record->copy_bytes = forward_copy_bytes;
  record->chunk_size = forward_chunk_size;
  record->split = forward_split;
  record->aux = patch_bufstream_aux;
  record->done = patch_bufstream_done;
  record->free = bufstream_release_record;
  // Ownership is given up only here, so each earlier return frees both objects and leaves main to
  // the caller.
  record->state = st.release();
  return record.release();
}

uint32_t patch_bufstream_aux(bufstream* bs, uint32_t arg, uint32_t code, void* data, uint32_t size) {
  PatchState* st = patcher(bs);
  switch (code) {
    case BS_PATCH:
      return queue_patch(st, data, size);
    case BS_INSERT:
      return kAuxFailed;
    default:
      return st->main->aux != nullptr ? st->main->aux(st->main, arg, code, data, size) : kAuxOk;
  }
}

void patch_bufstream_discard(bufstream* bs) {
  // The state is null once the stream is finished; then there is nothing to drop.
  if (PatchState* st = patcher(bs)) st->patches.clear();
}

// A second call finds no state and returns 0, even if the first one failed.
int32_t patch_bufstream_finish(bufstream* bs, int abort) {
  PatchState* st = patcher(bs);
  if (st == nullptr) return 0;
  // With abort or an empty queue the file is not even opened.
  const int error = abort != 0 || st->patches.empty() ? 0 : apply_patches(st);
  if (error != 0) report(st, "Unable to apply patches to the output file.");
  delete st;
  bs->state = nullptr;
  if (error == 0) return 0;
  // Set last: the release above may change errno.
  errno = error;
  return kFileError;
}

void patch_bufstream_done(bufstream* bs, int abort) {
  patch_bufstream_finish(bs, abort);
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "mux/api/mux_handle.h"
#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/fifo_bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "mux/bufstreams/patch_bufstream.h"
#include "mxf/file/mxf_file.h"

namespace {

// A host's pushed streams stay the host's to close in a push job; what the
// library opened itself is always closed.
bool library_finishes(const mxf_mux_handle* handle, uint32_t caller_owned, uint8_t opened_by_library) {
  return caller_owned == 0 && (opened_by_library != 0 || handle->push_output == 0);
}

bool flushed(bufstream* bs) {
  return bs == nullptr || bs->aux(bs, 0, BS_FLUSH, nullptr, 0) != kAuxFailed;
}

// The name of the file an output writes; empty when it does not say.
std::string file_name_of(bufstream* bs) {
  char name[kBufstreamNameSize] = {};
  if (bs == nullptr || bs->aux(bs, 0, BS_GET_FILENAME, name, sizeof(name)) == kAuxFailed) return {};
  return name;
}

bool nothing_written(bufstream* bs) {
  uint64_t position = 0;
  return bs != nullptr && bs->aux(bs, 0, BS_GET_POSITION, &position, sizeof(position)) != kAuxFailed &&
         position == 0;
}

// Only a regular file goes: a device stays.
void remove_regular_file(const std::string& name) {
  struct stat info {};
  if (stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) std::remove(name.c_str());
}

// "Input 2 (clip.m2v)", "Input 2", "Pushed input 2".
SlotName slot_name(const char* kind, const char* pushed_kind, int number, bool pushed,
                   const char* file_name) {
  SlotName name{};
  if (pushed) {
    std::snprintf(name.text, sizeof(name.text), "%s %d", pushed_kind, number);
  } else if (file_name[0] != '\0') {
    std::snprintf(name.text, sizeof(name.text), "%s %d (%s)", kind, number, file_name);
  } else {
    std::snprintf(name.text, sizeof(name.text), "%s %d", kind, number);
  }
  return name;
}

template <typename Slot>
int number_in(Slot* const* slots, int count, const Slot* slot) {
  for (int i = 0; i < count; ++i)
    if (slots[i] == slot) return i + 1;
  return 0;
}

// Why a file the library writes failed.
std::string failure_of(bufstream* stream) {
  const char* reason = file_bufstream_failure(stream);
  return reason != nullptr ? reason : "the file could not be written";
}

// The rewrite of a cut file's header waits as output samples: they go to
// its patching wrapper, each within the bytes on disk. False when one could
// not.
bool patch_within(mxf_mux_handle* handle, mxf_output_slot* slot, uint32_t index, uint64_t on_disk) {
  IMuxer* muxer = handle->muxer;
  bool patched = true;
  while (muxer->has_output_sample() == kMuxSampleAvailable) {
    mxf_output_request info{};
    uint8_t* data = nullptr;
    bool ok = muxer->get_output_sample_info(&info) == 0 && muxer->get_output_sample_pointer(&data) == 0 &&
              info.output_index == index && info.offset_high >= 0;
    const uint64_t offset = uint64_t{static_cast<uint32_t>(info.offset_high)} << 32 | info.offset_low;
    if (ok && offset + info.size <= on_disk) {
      mxf_patch_record patch{info.offset_low, info.offset_high, data, info.size};
      ok = slot->patcher->aux(slot->patcher, 0, BS_PATCH, &patch, sizeof(patch)) != kAuxFailed;
    } else {
      ok = false;
    }
    patched = patched && ok;
    muxer->release_output_sample();
  }
  return patched;
}

// A file cut short by a failed write: the patches meant for the whole file
// are dropped, and its header is rewritten for the edit units wholly on
// disk. The bytes to keep; 0 when the file stays as it is, open and
// incomplete with no duration.
uint64_t patch_cut_file(mxf_mux_handle* handle, mxf_output_slot* slot, uint32_t index,
                        const std::string& name) {
  patch_bufstream_discard(slot->patcher);
  struct stat info {};
  if (handle->muxer == nullptr || name.empty() || stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return 0;
  const auto on_disk = static_cast<uint64_t>(info.st_size);
  CScopedLock lock(&handle->muxer->mutex());
  MXFCutFile cut;
  const bool rewritten = handle->muxer->rewrite_cut_output(index, on_disk, &cut) == 0;
  // All of the rewrite or none of it.
  if (!patch_within(handle, slot, index, on_disk) || !rewritten) {
    patch_bufstream_discard(slot->patcher);
    return 0;
  }
  return cut.kept_bytes;
}

}  // namespace

int input_number(const mxf_mux_handle* handle, const mxf_input_slot* slot) {
  return number_in(handle->inputs, handle->input_count, slot);
}

int output_number(const mxf_mux_handle* handle, const mxf_output_slot* slot) {
  return number_in(handle->outputs, handle->output_count, slot);
}

SlotName name_of(const mxf_mux_handle* handle, const mxf_input_slot* slot) {
  return slot_name("Input", "Pushed input", input_number(handle, slot), slot->pushed != 0, slot->file_name);
}

SlotName name_of(const mxf_mux_handle* handle, const mxf_output_slot* slot) {
  return slot_name("Output", "Pushed output", output_number(handle, slot), slot->pushed != 0,
                   slot->file_name);
}

bool mxf_mux_tell_write_failure(mxf_mux_handle* handle, const char* reason) {
  char* told = handle->write_failure_told;
  if (told[0] != '\0' && std::strcmp(told, reason) == 0) return false;
  std::snprintf(told, sizeof(handle->write_failure_told), "%s", reason);
  return true;
}

void mxf_mux_release_inputs(mxf_mux_handle* handle, int abort) {
  for (int i = 0; i < handle->input_count; ++i) {
    mxf_input_slot* slot = handle->inputs[i];
    if (slot == nullptr) continue;
    if (library_finishes(handle, slot->caller_owned, slot->opened_by_library))
      bufstream_close(&slot->stream, abort);
    for (bufstream*& fifo : slot->fifos) {
      fifo_bufstream_free(fifo);
      fifo = nullptr;
    }
    handle->free_fn(slot);
    handle->inputs[i] = nullptr;
  }
  handle->input_count = 0;
  handle->stream_count = 0;
}

int32_t mxf_mux_release_outputs(mxf_mux_handle* handle, int abort) {
  int32_t result = kMuxOk;
  for (int i = 0; i < handle->output_count; ++i) {
    mxf_output_slot* slot = handle->outputs[i];
    if (slot == nullptr) continue;
    std::string name;
    bool unwritten = false;
    std::string failure;  // why the output could not be completed
    if (library_finishes(handle, slot->caller_owned, slot->opened_by_library)) {
      // Closing cannot report a failed write of the buffered end; flushing first can.
      if (abort == 0 && slot->opened_by_library != 0 && !flushed(slot->stream))
        failure = failure_of(slot->stream);
      if (slot->opened_by_library != 0) {
        name = file_name_of(slot->stream);
        // A file the library created for a job that wrote nothing, or
        // stopped before its first edit unit, is not left behind.
        unwritten = nothing_written(slot->stream) || handle->stopped_without_unit != 0;
      }
      bufstream_close(&slot->stream, abort);
    }
    const bool failed = slot->write_failed != 0 || !failure.empty();
    if (failed) handle->cut_outputs |= 1u << i;
    if (slot->patcher != nullptr) {
      // After the file writer has written its last bytes and closed the file.
      // A file cut short keeps its partitions open and incomplete, its
      // header rewritten for what reached the disk where it can be.
      const uint64_t kept =
          failed && abort == 0 ? patch_cut_file(handle, slot, static_cast<uint32_t>(i), name) : 0;
      const bool patched = patch_bufstream_finish(slot->patcher, abort != 0 ? 1 : 0) == 0;
      if (!patched && failure.empty()) failure = std::strerror(errno);
      // What follows the last whole edit unit goes (kept is within the bytes
      // on disk): a unit or partition pack cut in two only misleads a reader.
      if (patched && kept != 0) static_cast<void>(truncate(name.c_str(), static_cast<off_t>(kept)));
      bufstream_close(&slot->patcher, abort);
    }
    if (!failure.empty()) {
      result = kMuxFileError;
      // A failed write was told already: it is what fails the completion too.
      if (slot->write_failed == 0 && mxf_mux_tell_write_failure(handle, failure.c_str()))
        handle->err_printf("M427:%s could not be completed: %s", name_of(handle, slot).text, failure.c_str());
    }
    if (unwritten) remove_regular_file(name);
    handle->free_fn(slot);
    handle->outputs[i] = nullptr;
  }
  handle->output_count = 0;
  return result;
}

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/fifo_bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "mux/api/mux_handle.h"
#include "mux/bufstreams/patch_bufstream.h"

namespace {

// A host's pushed streams stay the host's to close in a push job; what the
// library opened itself is always closed.
bool library_finishes(const mxf_mux_handle* handle, uint32_t caller_owned, uint8_t opened_by_library) {
  return caller_owned == 0 && (opened_by_library != 0 || handle->push_output == 0);
}

bool flushed(bufstream* bs) {
  return bs == nullptr || bs->aux(bs, 0, BS_FLUSH, nullptr, 0) != kAuxFailed;
}

// The name of an output file that nothing was written to; empty otherwise.
std::string unwritten_file_name(bufstream* bs) {
  uint64_t position = 0;
  char name[kBufstreamNameSize] = {};
  if (bs == nullptr || bs->aux(bs, 0, BS_GET_POSITION, &position, sizeof(position)) == kAuxFailed ||
      position != 0 || bs->aux(bs, 0, BS_GET_FILENAME, name, sizeof(name)) == kAuxFailed)
    return {};
  return name;
}

// Only an empty regular file goes: a device or a file with bytes stays.
void remove_if_empty_file(const std::string& name) {
  struct stat info {};
  if (stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) std::remove(name.c_str());
}

// "Input 2 (clip.m2v)", "Input 2", "Pushed input 2".
SlotName slot_name(const char* kind, const char* pushed_kind, int number, bool pushed, const char* file_name) {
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
  return slot_name("Output", "Pushed output", output_number(handle, slot), slot->pushed != 0, slot->file_name);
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
    std::string unwritten;
    std::string failure;  // why the output could not be completed
    if (library_finishes(handle, slot->caller_owned, slot->opened_by_library)) {
      // Closing cannot report a failed write of the buffered end; flushing first can.
      if (abort == 0 && slot->opened_by_library != 0 && !flushed(slot->stream)) failure = failure_of(slot->stream);
      // A file the library created for a job that wrote nothing is not left behind.
      if (slot->opened_by_library != 0) unwritten = unwritten_file_name(slot->stream);
      bufstream_close(&slot->stream, abort);
    }
    if (slot->patcher != nullptr) {
      // After the file writer has written its last bytes and closed the file.
      // An output that failed keeps the partitions it wrote open and incomplete.
      const bool failed = slot->write_failed != 0 || !failure.empty();
      if (patch_bufstream_finish(slot->patcher, abort != 0 || failed ? 1 : 0) != 0 && failure.empty())
        failure = std::strerror(errno);
      bufstream_close(&slot->patcher, abort);
    }
    if (!failure.empty()) {
      result = kMuxFileError;
      // A failed write was told already: it is what fails the completion too.
      if (slot->write_failed == 0 && mxf_mux_tell_write_failure(handle, failure.c_str()))
        handle->err_printf("M427:%s could not be completed: %s", name_of(handle, slot).text, failure.c_str());
    }
    if (!unwritten.empty()) remove_if_empty_file(unwritten);
    handle->free_fn(slot);
    handle->outputs[i] = nullptr;
  }
  handle->output_count = 0;
  return result;
}

// The multiplexer's C API: settings, presets, handle and input/output slots.
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "mux/api/mux_handle.h"
#include "mux/bufstreams/patch_bufstream.h"
#include "selvit/selvit.h"

namespace {

// ---- Default callbacks ----
void* default_malloc(size_t size) {
  return std::malloc(size);
}
void default_free(void* block) {
  std::free(block);
}
// The silent defaults let every message go out through a function pointer without a null test: a
// host that supplies no "err_printf" simply hears nothing.
void quiet_printf(const char*, ...) {}
void quiet_prg_printf(int, const char*, ...) {}
// Zero means go on. The job treats a nonzero return as the host's order to stop, so a host without
// a "yield" runs its jobs to the end.
int never_yield() {
  return 0;
}

// Asks the host for a callback by name and takes the fallback when there is no lookup function or
// it returns null. The host's pointer is cast unchecked, so the function behind a name must have
// exactly the signature of Callback.
template <typename Callback>
Callback look_up(mxf_callback_lookup lookup, const char* name, Callback fallback) {
  void* found = lookup != nullptr ? lookup(name) : nullptr;
  return found != nullptr ? reinterpret_cast<Callback>(found) : fallback;
}

// ---- Presets ----
struct Preset {
  uint32_t profile;
  uint32_t mplex_type;
  const char* name;
};

constexpr Preset kXdcamImx{MXF_PROFILE_XDCAM, MXF_MPLEX_XDCAM_IMX, "Sony XDCAM IMX, MXF Muxer"};
constexpr Preset kXdcamHd{MXF_PROFILE_XDCAM, MXF_MPLEX_XDCAM_HD, "Sony XDCAM HD, MXF Muxer"};
constexpr Preset kP2Dvcpro{MXF_PROFILE_P2, MXF_MPLEX_P2_DVCPRO, "Panasonic P2 DVCPRO, MXF Muxer"};
constexpr Preset kP2Avci{MXF_PROFILE_P2, MXF_MPLEX_P2_AVCI, "Panasonic P2 AVC-I, MXF Muxer"};
// Has the same profile and mplex_type as kXdcamHd and differs only in the name reported to the
// host.
constexpr Preset kDefault{MXF_PROFILE_XDCAM, MXF_MPLEX_XDCAM_HD, "Default, MXF Muxer"};

// Maps a preset code to its settings; the ranges include both ends. For example 30 gives kXdcamImx
// and 0x10105 gives kXdcamHd, while 0x10106 falls in the gap before 0x10110 and gets kDefault. An
// unknown code is therefore not an error. The IMX and P2 AVC-I presets can be asked for, but
// settings_valid refuses the settings they fill in.
const Preset& preset_for(int code) {
  if ((code >= 28 && code <= 31) || (code >= 0x10000 && code <= 0x10003)) return kXdcamImx;
  if ((code >= 32 && code <= 40) || (code >= 0x10100 && code <= 0x10105) ||
      (code >= 0x10110 && code <= 0x10116))
    return kXdcamHd;
  if (code == 0x11000 || code == 0x11001 || code == 100) return kP2Dvcpro;
  if (code == 0x11002 || code == 101) return kP2Avci;
  return kDefault;
}

// ---- Settings ----
bool settings_valid(mxf_printf_callback err_printf, const mxf_m_settings* settings) {
  // Reports the first rule broken and stops there. The message function is passed in because no
  // handle exists yet when settings are checked.
  if (settings == nullptr) {
    err_printf("M428:Invalid mxf_m_settings parameter");
    return false;
  }
  uint32_t profile = settings->profile;
  uint32_t type = settings->mplex_type;
  // Tested before the profile, so one of these types gets M433 even when its profile is wrong as
  // well.
  if (type == MXF_MPLEX_XDCAM_IMX || type == MXF_MPLEX_XDCAM_DV || type == MXF_MPLEX_P2_AVCI) {
    err_printf("M433:Mux type XDCAM IMX, XDCAM DV or P2 AVCI not yet supported");
    return false;
  }
  if (profile != MXF_PROFILE_XDCAM && profile != MXF_PROFILE_P2) {
    err_printf("M426:Invalid format type (%d), must be %d or %d", static_cast<int>(profile),
               static_cast<int>(MXF_PROFILE_XDCAM), static_cast<int>(MXF_PROFILE_P2));
    return false;
  }
  // Ties each of the two supported types to its one profile: XDCAM HD with P2, or P2 DVCPRO with
  // XDCAM, is refused. A type not named in this function passes, and muxer_type_of then decides
  // what it becomes.
  if ((type == MXF_MPLEX_XDCAM_HD && profile != MXF_PROFILE_XDCAM) ||
      (type == MXF_MPLEX_P2_DVCPRO && profile != MXF_PROFILE_P2)) {
    err_printf("M426:Invalid combination of profile (%d) and mplex_type %d", static_cast<int>(profile),
               static_cast<int>(type));
    return false;
  }
  return true;
}

uint32_t muxer_type_of(const mxf_m_settings& settings) {
  struct Entry {
    uint32_t profile, mplex_type, index;
  };
  static constexpr Entry kTypes[] = {
      {MXF_PROFILE_XDCAM, MXF_MPLEX_XDCAM_HD, kMuxerTypeXdcamHd},
      {MXF_PROFILE_XDCAM, MXF_MPLEX_XDCAM_DV, kMuxerTypeXdcamDv},
      {MXF_PROFILE_XDCAM, MXF_MPLEX_XDCAM_IMX, kMuxerTypeXdcamImx},
      {MXF_PROFILE_P2, MXF_MPLEX_P2_DVCPRO, kMuxerTypeP2Dvcpro},
      {MXF_PROFILE_P2, MXF_MPLEX_P2_AVCI, kMuxerTypeP2Avci},
  };
  for (const Entry& entry : kTypes)
    if (entry.profile == settings.profile && entry.mplex_type == settings.mplex_type) return entry.index;
  // Reached by a pair missing from the table, which is then multiplexed as XDCAM HD.
  return kMuxerTypeXdcamHd;
}

// Translates the host's settings into the engine's record. The record starts zeroed, so an absent
// clip name or UMID stays all zeros.
mxf_muxer_settings muxer_settings_of(const mxf_m_settings& settings) {
  mxf_muxer_settings muxer{};
  muxer.muxer_type = muxer_type_of(settings);
  // Keeps the low 16 bits only: 65537 would become 1.
  muxer.clip_number = static_cast<uint16_t>(settings.clip_number);
  if (settings.clip_name != nullptr) {
    // Stops one byte short of the field, so a longer name is cut and the zero already in the last
    // byte still ends it.
    size_t length = strnlen(settings.clip_name, sizeof(muxer.clip_name) - 1);
    std::memcpy(muxer.clip_name, settings.clip_name, length);
  }
  // Reads the full size of the engine's field whatever the host supplied, so a non-null umid must
  // point to at least that many bytes.
  if (settings.umid != nullptr) std::memcpy(muxer.umid, settings.umid, sizeof(muxer.umid));
  muxer.start_timecode = settings.start_timecode;
  muxer.picture_track_value = settings.picture_track_value;
  muxer.sound_track_value1 = settings.sound_track_value1;
  muxer.sound_track_value2 = settings.sound_track_value2;
  muxer.drop_frame = (settings.flags & MXF_FLAG_DROP_FRAME) != 0 ? 1 : 0;
  muxer.mpeg2_label_v1 = (settings.flags & MXF_FLAG_MPEG2_LABEL_V1) != 0 ? 1 : 0;
  return muxer;
}

// The multiplexer goes first because its pointer lives in the handle's own memory. The handle must
// come from the malloc_fn that pairs with its free_fn.
void destroy_handle(mxf_mux_handle* handle) {
  mxf_muxer_destroy(&handle->muxer);
  handle->free_fn(handle);
}

// Builds a handle in the order check, allocate, callbacks, multiplexer, settings, init. A failure
// after the allocation is reported first and then undone with destroy_handle, since the message
// function is read from the handle. Null settings return nullptr without a message.
mxf_mux_handle* new_handle(mxf_callback_lookup lookup, const mxf_m_settings* settings) {
  if (settings == nullptr) return nullptr;
  if (!settings_valid(look_up<mxf_printf_callback>(lookup, "err_printf", quiet_printf), settings))
    return nullptr;
  auto malloc_fn = look_up<mxf_malloc_callback>(lookup, "malloc", default_malloc);
  auto* handle = static_cast<mxf_mux_handle*>(malloc_fn(sizeof(mxf_mux_handle)));
  if (handle == nullptr) return nullptr;
  // Every count, flag and slot pointer starts at zero, which the add functions and mxfMuxFree rely
  // on.
  std::memset(handle, 0, sizeof(*handle));
  handle->malloc_fn = malloc_fn;
  handle->free_fn = look_up<mxf_free_callback>(lookup, "free", default_free);
  handle->err_printf = look_up<mxf_printf_callback>(lookup, "err_printf", quiet_printf);
  handle->prg_printf = look_up<mxf_prg_printf_callback>(lookup, "prg_printf", quiet_prg_printf);
  handle->wrn_printf = look_up<mxf_printf_callback>(lookup, "wrn_printf", quiet_printf);
  handle->inf_printf = look_up<mxf_printf_callback>(lookup, "inf_printf", quiet_printf);
  handle->yield = look_up<mxf_yield_callback>(lookup, "yield", never_yield);
  // A shallow copy: the clip_name and umid pointers in it still refer to the host's memory. The
  // engine's record made below holds the bytes themselves.
  handle->settings = *settings;

  handle->muxer = mxf_muxer_create();
  if (handle->muxer == nullptr) {
    handle->err_printf("M402:Unable to create an mxf muxer object");
    destroy_handle(handle);
    return nullptr;
  }
  handle->muxer_settings = muxer_settings_of(*settings);
  // Passes the record inside the handle, not a local one, so its address stays good as long as the
  // handle does.
  int32_t code = handle->muxer->set_settings(&handle->muxer_settings);
  if (code != 0) {
    handle->err_printf("M403:set_settings failed, code %d", code);
    destroy_handle(handle);
    return nullptr;
  }
  code = handle->muxer->init();
  if (code != 0) {
    handle->err_printf("M404:init failed, code %d", code);
    destroy_handle(handle);
    return nullptr;
  }
  return handle;
}

// ---- Inputs and outputs ----
enum class Form { kFile, kFileBS, kStream };

// The messages of one direction, inputs or outputs.
struct Direction {
  const char* bad_name;
  const char* bad_bufstream;
  const char* bad_stream;
  const char* too_many;
  const char* no_memory;  // takes the slot size
};

constexpr Direction kInputs{"M405:Invalid input filename parameter", "M406:Invalid input bufstream parameter",
                            "M413:Invalid input stream parameter",
                            "M423:Maximum input streams have been added",
                            "M424:Unable to allocate %d bytes for input stream"};
constexpr Direction kOutputs{
    "M405:Invalid output filename parameter", "M406:Invalid output bufstream parameter",
    "M413:Invalid output stream parameter", "M423:Maximum output streams have been added",
    "M424:Unable to allocate %d bytes for output stream"};

// Checks only the argument its form uses; the public functions pass nullptr for the other one.
bool arguments_valid(mxf_mux_handle* handle, const Direction& direction, Form form, const char* name,
                     const bufstream* bs) {
  if (form == Form::kFile && (name == nullptr || name[0] == '\0')) {
    handle->err_printf(direction.bad_name);
    return false;
  }
  if (form != Form::kFile && bs == nullptr) {
    handle->err_printf(form == Form::kFileBS ? direction.bad_bufstream : direction.bad_stream);
    return false;
  }
  return true;
}

// A zeroed slot owned by the handle, or nullptr (reported).
template <typename Slot>
Slot* new_slot(mxf_mux_handle* handle, const Direction& direction, int count, int limit) {
  // The count is also the next free index, so with a limit of 32 the last slot goes to index 31
  // and a count of 32 is refused.
  if (count >= limit) {
    handle->err_printf(direction.too_many);
    return nullptr;
  }
  auto* slot = static_cast<Slot*>(handle->malloc_fn(sizeof(Slot)));
  if (slot == nullptr) {
    handle->err_printf(direction.no_memory, static_cast<int>(sizeof(Slot)));
    return nullptr;
  }
  std::memset(slot, 0, sizeof(*slot));
  // The slot points back to its handle but is not in the handle's arrays yet. Until the caller
  // stores it there, the caller must free it on any failure.
  slot->owner = handle;
  return slot;
}

// The system's reason for a failed open; a failure without one (a name
// too long for the stream, its records' memory) is said plainly.
const char* reason_of(int cause) {
  return cause != 0 ? std::strerror(cause) : "the name is too long, or memory ran out";
}

// P2 jobs take WAV sound too, at the rate of their DV video.
bool wav_name(const mxf_mux_handle* handle, const char* name) {
  // A false answer does not refuse the file: add_input then opens it as an ordinary input.
  uint32_t type = handle->settings.mplex_type;
  return std::strstr(name, ".wav") != nullptr &&
         (type == MXF_MPLEX_XDCAM_HD || type == MXF_MPLEX_XDCAM_IMX || type == MXF_MPLEX_P2_DVCPRO);
}

// Adds one input of any form; 0, or 1 with the failure reported unless the handle is null. The
// slot is stored and counted only in the last steps, so a failed call leaves the handle's inputs
// as they were.
int add_input(mxf_mux_handle* handle, Form form, const char* name, bufstream* bs) {
  if (handle == nullptr || !arguments_valid(handle, kInputs, form, name, bs)) return 1;
  bool wav = form == Form::kFile && wav_name(handle, name);
  // The job reopens a WAV file from the copy in the slot, so a shortened name would lead to
  // another file. With 2048 bytes, the longest name taken is 2047 characters. Other names may be
  // longer, as their copy serves messages only.
  if (wav && std::strlen(name) >= kSlotNameSize) {
    handle->err_printf(kInputs.bad_name);
    return 1;
  }
  auto* slot = new_slot<mxf_input_slot>(handle, kInputs, handle->input_count, kMaxInputs);
  if (slot == nullptr) return 1;
  if (form == Form::kFile) {
    // Cleared so that a failure which sets no errno is not explained with a stale one.
    errno = 0;
    slot->stream = file_bufstream_open_read(name, kFileBufferSize, nullptr);
    if (slot->stream == nullptr) {
      // Saved before free_fn runs, because the host's callback may change errno.
      const int cause = errno;
      handle->free_fn(slot);
      handle->err_printf("M425:Unable to open input file %s: %s", name, reason_of(cause));
      return 1;
    }
    slot->opened_by_library = 1;
    // Kept to name the input in messages (and to reopen a WAV file, whose
    // name was checked to fit).
    std::snprintf(slot->file_name, sizeof(slot->file_name), "%s", name);
    if (wav) {
      slot->is_wav = 1;
      // Tells the pull job to find the video's frame rate and reopen the WAV inputs before it
      // registers any stream.
      handle->wav_input = 1;
    }
  } else {
    slot->stream = bs;
    slot->caller_owned = form == Form::kFileBS ? 1 : 0;
    if (form == Form::kStream) {
      // The control call has only the bufstream to go by and finds the slot through context. Both
      // fields replace what the host had set there, so the input must be added before the host
      // reports its first bytes.
      bs->context = slot;
      bs->aux = mxf_mux_input_aux;
      slot->pushed = 1;
    }
  }
  // Taken before the count rises: the first input is 10000, the second 10001. The job may later
  // replace it with the engine's track id.
  slot->stream_id = kFirstStreamId + static_cast<uint32_t>(handle->input_count);
  handle->inputs[handle->input_count++] = slot;
  // One stream per input for now; the job raises this when it splits a multichannel input.
  ++handle->stream_count;
  return 0;
}

// Adds one output of any form, with the same results as add_input. The order of the calls matters:
// the index is how the engine addresses an output, and a P2 job sends each stream to the next one
// in turn.
int add_output(mxf_mux_handle* handle, Form form, const char* name, bufstream* bs) {
  if (handle == nullptr || !arguments_valid(handle, kOutputs, form, name, bs)) return 1;
  // mxfMuxDone reads this to finish the job as a push job even when no input is a pushed one.
  if (form == Form::kStream) handle->push_output = 1;
  auto* slot = new_slot<mxf_output_slot>(handle, kOutputs, handle->output_count, kMaxOutputs);
  if (slot == nullptr) return 1;
  if (form == Form::kFile) {
    errno = 0;
    slot->stream = file_bufstream_open_write(name, kFileBufferSize, nullptr);
    if (slot->stream == nullptr) {
      const int cause = errno;
      handle->free_fn(slot);
      handle->err_printf("M425:Unable to open output file %s: %s", name, reason_of(cause));
      return 1;
    }
    // Wraps the file so that rewrites of bytes already written, such as a header's, can be queued
    // and applied when the outputs are released. Plain appends still go to the stream itself.
    slot->patcher = bseek_init_file_buf(slot->stream, nullptr);
    if (slot->patcher == nullptr) {
      // The slot is not in the handle yet, so nothing else would close this stream or free the
      // slot.
      bufstream_close(&slot->stream, 1);
      handle->free_fn(slot);
      handle->err_printf("M408:Unable to attach mxf bufstream to output file %s: %s", name, reason_of(ENOMEM));
      return 1;
    }
    slot->opened_by_library = 1;
    // Kept to name the output in messages.
    std::snprintf(slot->file_name, sizeof(slot->file_name), "%s", name);
  } else {
    // There is no patcher here: the job sends its patches to the control call of the host's own
    // bufstream, which is left in place, unlike a pushed input's.
    slot->stream = bs;
    slot->caller_owned = form == Form::kFileBS ? 1 : 0;
    slot->pushed = form == Form::kStream ? 1 : 0;
  }
  handle->outputs[handle->output_count++] = slot;
  return 0;
}

}  // namespace

extern "C" {

// Overwrites the whole record, so the host must set its clip name, flags and timecode after this
// call. The returned name is a constant that the host must not free.
SELVIT_API const char* mxfMuxDefaults(mxf_m_settings* settings, int preset) {
  if (settings == nullptr) return nullptr;
  const Preset& chosen = preset_for(preset);
  std::memset(settings, 0, sizeof(*settings));
  settings->profile = chosen.profile;
  settings->mplex_type = chosen.mplex_type;
  return chosen.name;
}

// 0 when the settings can be used, 1 when not. Unlike mxfMuxNew, it reports null settings, with
// M428.
SELVIT_API int mxfMuxChkSettings(mxf_callback_lookup lookup, const mxf_m_settings* settings) {
  return settings_valid(look_up<mxf_printf_callback>(lookup, "err_printf", quiet_printf), settings) ? 0 : 1;
}

SELVIT_API mxf_mux_handle* mxfMuxNew(mxf_callback_lookup lookup, const mxf_m_settings* settings) {
  return new_handle(lookup, settings);
}

// The unnamed number is ignored here and in the other add functions.
SELVIT_API int mxfMuxAddInputFile(mxf_mux_handle* handle, uint32_t, const char* name) {
  return add_input(handle, Form::kFile, name, nullptr);
}

SELVIT_API int mxfMuxAddInputFileBS(mxf_mux_handle* handle, uint32_t, bufstream* bs) {
  return add_input(handle, Form::kFileBS, nullptr, bs);
}

SELVIT_API int mxfMuxAddInputStream(mxf_mux_handle* handle, uint32_t, bufstream* bs) {
  return add_input(handle, Form::kStream, nullptr, bs);
}

SELVIT_API int mxfMuxAddOutputFile(mxf_mux_handle* handle, uint32_t, const char* name) {
  return add_output(handle, Form::kFile, name, nullptr);
}

SELVIT_API int mxfMuxAddOutputFileBS(mxf_mux_handle* handle, uint32_t, bufstream* bs) {
  return add_output(handle, Form::kFileBS, nullptr, bs);
}

SELVIT_API int mxfMuxAddOutputStream(mxf_mux_handle* handle, uint32_t, bufstream* bs) {
  return add_output(handle, Form::kStream, nullptr, bs);
}

SELVIT_API void mxfMuxFree(mxf_mux_handle* handle) {
  if (handle == nullptr) return;
  // A job that was never finished ends as an aborted one: its files are
  // completed on what was accepted, and those it never wrote are removed.
  if (handle->input_count != 0 || handle->output_count != 0) mxfMuxDone(handle, 1);
  destroy_handle(handle);
}

}  // extern "C"

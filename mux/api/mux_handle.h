// The C handle of the multiplexer and its input and output slots. All three
// are plain records allocated (zeroed) with the host's "malloc".
#pragma once

#include <cstdint>

#include "mux/engine/muxer.h"
#include "mux/engine/muxer_records.h"
#include "selvit/selvit.h"

constexpr int kMaxInputs = 32;
constexpr int kMaxOutputs = 32;  // a bit each in cut_outputs
constexpr int kMaxChannels = 8;
// Stream ids the C API gives before the engine assigns track ids.
constexpr uint32_t kFirstStreamId = 10000;
// Buffer of the file bufstreams the C API opens.
constexpr uint32_t kFileBufferSize = 0x40000;
constexpr uint32_t kSlotNameSize = 2048;

struct mxf_input_slot {
  uint32_t stream_id;     // may be replaced by the engine's track id
  uint32_t caller_owned;  // the library never finishes or frees the stream
  uint32_t ended;         // end of stream sent
  bufstream* stream;
  mxf_mux_handle* owner;
  int32_t pending;         // push mode
  uint32_t data_reported;  // push mode
  uint8_t aes3_header[8];
  char file_name[kSlotNameSize];  // inputs the library opens
  uint8_t is_wav;
  uint8_t is_split;  // one FIFO per channel
  uint8_t opened_by_library;
  bufstream* fifos[kMaxChannels];  // writing faces
  bufstream* fifo_readers[kMaxChannels];
  uint32_t channel_pending[kMaxChannels];
  uint32_t channel_stream_ids[kMaxChannels];  // channel 0 is the input's stream id
  uint32_t fifo_count;
  int32_t channel_count;
  uint32_t bytes_per_sample;
  uint8_t cadence_position;   // of the AES3 frame being split
  uint32_t frame_offset;      // bytes of that frame already split
  uint8_t pushed;             // added with mxfMuxAddInputStream
  uint8_t header_checked;     // the AES3 stream header was read
  uint32_t header_pending;    // pushed AES3 bytes reported before the header was read
  uint64_t bytes_added;       // not split: bytes handed to the multiplexer
  uint32_t changed_at_frame;  // the DV frame of another type that ended the input, from 1; 0 for none
  // Pull mode, a file the library reads into an output file it writes:
  // whole DV frames go on as spans of the input, copied by the kernel.
  uint8_t frames_as_spans;
};

struct mxf_output_slot {
  uint32_t caller_owned;
  uint8_t opened_by_library;
  uint8_t write_failed;  // reported once: later pieces fail without a new message
  uint8_t pushed;        // added with mxfMuxAddOutputStream
  bufstream* stream;
  bufstream* patcher;  // file outputs only
  mxf_mux_handle* owner;
  char file_name[kSlotNameSize];  // outputs the library opens
};

struct mxf_mux_handle {
  mxf_m_settings settings;
  mxf_muxer_settings muxer_settings;
  IMuxer* muxer;
  uint8_t push_output;
  uint32_t push_started;
  int32_t output_count;
  int32_t input_count;
  uint32_t stream_count;    // one per input, plus one per extra channel of a split input
  int32_t samples_written;  // output samples of the job, counted for prg_printf
  mxf_input_slot* inputs[kMaxInputs];
  mxf_output_slot* outputs[kMaxOutputs];
  uint32_t error;
  uint32_t streams_registered;
  uint8_t wav_input;
  uint8_t frame_rate_code;
  uint8_t stopped;               // by the host's yield
  uint8_t stopped_without_unit;  // and its files were closed with no edit unit
  // The reason of the last failed write told (M422, M427): outputs that
  // fail for the same reason (a full disk) are not told of again.
  char write_failure_told[128];
  // Bit i: output i was cut short by a failed write (set as outputs are released).
  uint32_t cut_outputs;
  mxf_printf_callback err_printf;
  mxf_prg_printf_callback prg_printf;
  mxf_printf_callback wrn_printf;
  mxf_printf_callback inf_printf;
  mxf_malloc_callback malloc_fn;
  mxf_free_callback free_fn;
  mxf_yield_callback yield;
};

// The input's or output's number, from 1 (0 for one not in the handle).
int input_number(const mxf_mux_handle* handle, const mxf_input_slot* slot);
int output_number(const mxf_mux_handle* handle, const mxf_output_slot* slot);

// How messages name an input or output: "Input 2 (clip.m2v)", "Input 2"
// for a host's file bufstream, "Pushed input 2"; "Output 1 (clip.mxf)"...
struct SlotName {
  char text[kSlotNameSize + 32];
};
SlotName name_of(const mxf_mux_handle* handle, const mxf_input_slot* slot);
SlotName name_of(const mxf_mux_handle* handle, const mxf_output_slot* slot);

// The control call the library installs on every pushed input: the host
// reports bytes written into the stream (BS_PUSH_DATA, BS_PUSH_AES3) and the
// job takes them at once. 0, or -1 once the job has failed.
uint32_t mxf_mux_input_aux(bufstream* bs, uint32_t arg, uint32_t code, void* data, uint32_t size);

// True when a failed write for this reason is yet to be told (it then
// counts as told): one cause, one message, however many outputs it fails.
bool mxf_mux_tell_write_failure(mxf_mux_handle* handle, const char* reason);

// Closes the streams the library is to finish (abort given to each) and frees
// every input slot with its channel FIFOs; the handle then has no inputs.
void mxf_mux_release_inputs(mxf_mux_handle* handle, int abort);

// Closes the outputs the library is to finish, then their patching wrappers,
// which apply the queued patches unless abort is set, and frees every output
// slot. Returns 0, or -28 when some output could not be completed (each
// told with M427, unless a failed write was told already).
int32_t mxf_mux_release_outputs(mxf_mux_handle* handle, int abort);

/* Selvit: MXF multiplexer C API.
 *
 * A host fills an mxf_m_settings record (directly or from a preset with
 * mxfMuxDefaults), creates a multiplexer handle with mxfMuxNew, registers up
 * to 32 inputs and 32 outputs (files or its own bufstreams) and frees the
 * handle with mxfMuxFree. Functions return 0 for success and 1 for failure
 * unless said otherwise; failures are reported once through the host's
 * "err_printf" callback with a message that starts with "M" and three digits.
 *
 * Threads: the library starts none. Separate handles may run jobs at the
 * same time on separate threads, and each job's callbacks hear of that job
 * alone. One handle is used by one thread at a time, except that the pushed
 * inputs of a push job may be fed from several threads (their steps run one
 * after the other). A callback runs on the thread of the library call that
 * makes it: mxfMux, mxfMuxDone and the other functions call back on their
 * caller's thread, a push step on the thread whose BS_PUSH_DATA or
 * BS_PUSH_AES3 report runs it. A push step holds the handle's lock while it
 * calls back: callbacks must not call the library for the same handle.
 */
#ifndef SELVIT_SELVIT_H
#define SELVIT_SELVIT_H

#include <stddef.h>
#include <stdint.h>

#include "selvit/selvit_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Settings ------------------------------------------------------------ */

/* Profiles. */
#define MXF_PROFILE_XDCAM 0u /* OP1a */
#define MXF_PROFILE_P2 3u    /* OP-Atom */

/* Multiplex types. */
#define MXF_MPLEX_XDCAM_IMX 28u
#define MXF_MPLEX_XDCAM_HD 32u
#define MXF_MPLEX_XDCAM_DV 99u
#define MXF_MPLEX_P2_DVCPRO 100u
#define MXF_MPLEX_P2_AVCI 101u

/* Bits of mxf_m_settings.flags that the library reads. */
#define MXF_FLAG_DROP_FRAME 0x1u        /* initial drop-frame flag of every track */
#define MXF_FLAG_MPEG2_LABEL_V1 0x1000u /* XDCAM HD: version-1 MPEG-2 essence label */

typedef struct mxf_m_settings {
  uint32_t profile;             /* MXF_PROFILE_XDCAM or MXF_PROFILE_P2 */
  uint32_t reserved1[10];       /* not read; zero in presets */
  uint32_t mplex_type;          /* MXF_MPLEX_... */
  uint32_t reserved2[7];        /* not read */
  uint32_t flags;               /* MXF_FLAG_... */
  uint32_t start_timecode;      /* start edit-unit count; 0 keeps the engine's own */
  uint32_t picture_track_value; /* stored in picture and timecode tracks; non-zero also selects the file-open
                                   option */
  uint32_t sound_track_value1;  /* stored in sound tracks */
  uint32_t sound_track_value2;  /* stored in sound tracks */
  const uint32_t* umid;         /* NULL, or 32 bytes of a caller-chosen UMID */
  const char* clip_name;        /* NULL, or a string of which at most 6 characters are used */
  uint32_t clip_number;         /* the low 16 bits are used */
} mxf_m_settings;

/* ---- Callbacks ------------------------------------------------------------- */

/* The host's resource lookup: returns the callback registered under a name
 * ("malloc", "free", "err_printf", "prg_printf", "wrn_printf", "inf_printf",
 * "yield") cast to void*, or NULL for the library's default. */
typedef void* (*mxf_callback_lookup)(const char* name);

typedef void* (*mxf_malloc_callback)(size_t size);
typedef void (*mxf_free_callback)(void* block);
typedef void (*mxf_printf_callback)(const char* format, ...);
typedef void (*mxf_prg_printf_callback)(int level, const char* format, ...); /* level is always 0 */
/* Called while a job runs: by mxfMux after each input's turn to be read, by
 * a push job after each report taken, and by both after each output sample
 * written. Non-zero stops the job: it fails with "M449" and its output files
 * keep the whole edit units accepted before the stop (completed by
 * mxfMuxDone). */
typedef int (*mxf_yield_callback)(void);

/* ---- Byte streams ---------------------------------------------------------- */

typedef struct bufstream bufstream;

/* Every operation takes the record itself first. Readers hand out bytes,
 * writers take them; request/confirm work in place, copy_bytes copies. */
struct bufstream {
  /* reader: unread bytes buffered now; writer: free room in the buffer */
  uint32_t (*available)(bufstream* bs);
  /* reader: n contiguous unread bytes; writer: room for n bytes; NULL when not possible now */
  uint8_t* (*request)(bufstream* bs, uint32_t n);
  /* consume (reader) or commit (writer) n bytes of the last request; returns n */
  uint32_t (*confirm)(bufstream* bs, uint32_t n);
  /* copy n bytes out (reader) or in (writer); returns the count moved */
  uint32_t (*copy_bytes)(bufstream* bs, uint8_t* buf, uint32_t n);
  /* preferred transfer size */
  uint32_t (*chunk_size)(bufstream* bs);
  /* control call (BS_... codes); unhandled codes return 0 */
  uint32_t (*aux)(bufstream* bs, uint32_t arg, uint32_t code, void* data, uint32_t size);
  /* start the next numbered file (file writer); NULL or -1 elsewhere */
  int32_t (*split)(bufstream* bs);
  /* flush, close and release the private state; sets state to NULL */
  void (*done)(bufstream* bs, int abort);
  /* calls done(0) while state is set, then releases the record */
  void (*free)(bufstream* bs);
  void* context; /* the owner's word (the multiplexer's input slot on pushed inputs) */
  uint32_t reserved1;
  uint32_t flags;
  uint32_t reserved2;
  void* state; /* private state of the implementation */
};

/* Control codes (the aux code argument). */
#define BS_PATCH 0xC0011u            /* data: mxf_patch_record, size sizeof(mxf_patch_record) */
#define BS_INSERT 0xC0020u           /* block insertion at close: refused by the library */
#define BS_PUSH_DATA 0xF0001u        /* data: uint32_t count of plain bytes written into a pushed input */
#define BS_PUSH_AES3 0xF0002u        /* data: uint32_t count of headered AES3 bytes written */
#define BS_GET_FILENAME 0xF00002u    /* data: char buffer, size: its size */
#define BS_GET_FILE_NUMBER 0xF00001u /* data: uint32_t, current number of the split sequence */
#define BS_GET_POSITION 0xF0010u     /* data: uint64_t, bytes passed through the stream */
#define BS_GET_FILE_SIZE 0xF00008u   /* data: uint64_t, size of the file at open */
#define BS_FLUSH 0xF0020u            /* flush the C stream */
#define BS_SPLIT 0xF0040u            /* start the next numbered file */
#define BS_SWAP_BYTES 0xF00004u      /* from now on swap the bytes of every 16-bit pair read */

/* Data of BS_PATCH: write these bytes at this absolute file offset. A host
 * output bufstream given to mxfMuxAddOutputFileBS/Stream must apply it. */
typedef struct mxf_patch_record {
  uint32_t offset_low;
  int32_t offset_high;
  const uint8_t* data;
  uint32_t size;
} mxf_patch_record;

/* ---- Output requests ------------------------------------------------------- */

/* Time values are signed counts of 100 ns. */
typedef struct mxf_time_pair {
  int64_t start;
  int64_t end;
} mxf_time_pair;

/* Both offset words all ones: append at the end of the output. */
#define MXF_APPEND_OFFSET_LOW 0xFFFFFFFFu
#define MXF_APPEND_OFFSET_HIGH (-1)

/* A piece of an output file: what the MXF file writer produces and what the
 * multiplexer hands to the host. Inside the library a request is made with
 * new, its data with new[] and its time pair with new; the multiplexer's
 * output queue owns and deletes all three. */
typedef struct mxf_output_request {
  uint32_t size;
  uint8_t* data;
  uint32_t offset_low;
  int32_t offset_high; /* negative: append */
  uint32_t output_index;
  mxf_time_pair* time; /* may be NULL */
  uint32_t flags;      /* non-zero: the time pair counts towards the statistic's seconds */
} mxf_output_request;

/* ---- Multiplexer ------------------------------------------------------------ */

typedef struct mxf_mux_handle mxf_mux_handle;

/* Fills the record from a preset code; returns the preset's name, or NULL for a NULL record. */
SELVIT_API const char* mxfMuxDefaults(mxf_m_settings* settings, int preset);
/* 0 when the settings can run a job, 1 otherwise (reported through err_printf). */
SELVIT_API int mxfMuxChkSettings(mxf_callback_lookup lookup, const mxf_m_settings* settings);
/* A new handle, or NULL. lookup may be NULL: every callback then gets its default. */
SELVIT_API mxf_mux_handle* mxfMuxNew(mxf_callback_lookup lookup, const mxf_m_settings* settings);

/* Who frees what: the library opens, closes and frees the bufstreams of
 * mxfMuxAddInputFile and mxfMuxAddOutputFile itself. */
SELVIT_API int mxfMuxAddInputFile(mxf_mux_handle* handle, uint32_t reserved, const char* name);
/* The host keeps ownership of bs: the library reads it until mxfMuxDone and
 * never calls its done or free; the host frees it after mxfMuxDone. */
SELVIT_API int mxfMuxAddInputFileBS(mxf_mux_handle* handle, uint32_t reserved, bufstream* bs);
/* A pushed input: the library installs its own aux handler and uses context.
 * The host writes bytes into bs and reports them with aux (BS_PUSH_DATA or
 * BS_PUSH_AES3); the report multiplexes them at once on the reporting thread,
 * calling prg_printf and yield as mxfMux does, and returns non-zero once the
 * job has failed or was stopped. The library owns bs from here: mxfMuxDone
 * (or mxfMuxFree) closes it with its done and free, except in a job with an
 * output added by mxfMuxAddOutputStream, where the host frees it after
 * mxfMuxDone. */
SELVIT_API int mxfMuxAddInputStream(mxf_mux_handle* handle, uint32_t reserved, bufstream* bs);

SELVIT_API int mxfMuxAddOutputFile(mxf_mux_handle* handle, uint32_t reserved, const char* name);
/* The host keeps ownership of bs (the library never calls its done or free);
 * it must apply BS_PATCH itself. */
SELVIT_API int mxfMuxAddOutputFileBS(mxf_mux_handle* handle, uint32_t reserved, bufstream* bs);
/* The host keeps ownership of bs, as with mxfMuxAddOutputFileBS. */
SELVIT_API int mxfMuxAddOutputStream(mxf_mux_handle* handle, uint32_t reserved, bufstream* bs);

/* Runs a whole job over the registered inputs (pull mode) on the calling
 * thread: reads every input, writes every output, reports "Multiplexing
 * access unit %d" through prg_printf for each output sample and asks yield
 * whether to go on. 0 when every output is complete, 1 on failure or when
 * yield stopped the job. */
SELVIT_API int mxfMux(mxf_mux_handle* handle);
/* Finishes the job: a job fed through mxfMuxAddInputStream is flushed and
 * ended first (abort non-zero: not flushed), with prg_printf and yield called
 * for the output samples this writes; then every input and output is
 * closed and the engine released. The library's output files are completed
 * either way, holding the edit units accepted so far; one that was never
 * written is removed. mxfMuxFree does the same for a job never finished. The handle
 * keeps its settings and callbacks; a further job needs a new handle.
 * 0, or 1 for a NULL handle or when finishing failed. */
SELVIT_API int mxfMuxDone(mxf_mux_handle* handle, int abort);

SELVIT_API void mxfMuxFree(mxf_mux_handle* handle);

#ifdef __cplusplus
}
#endif

/* ---- Layout checks (LP64 natural layout) ------------------------------------ */
#ifdef __cplusplus
#define SELVIT_LAYOUT_CHECK(cond) static_assert(cond, #cond)
#else
#define SELVIT_LAYOUT_CHECK(cond) _Static_assert(cond, #cond)
#endif
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
SELVIT_LAYOUT_CHECK(offsetof(mxf_m_settings, mplex_type) == 44);
SELVIT_LAYOUT_CHECK(offsetof(mxf_m_settings, flags) == 76);
SELVIT_LAYOUT_CHECK(offsetof(mxf_m_settings, start_timecode) == 80);
SELVIT_LAYOUT_CHECK(offsetof(mxf_m_settings, sound_track_value2) == 92);
SELVIT_LAYOUT_CHECK(offsetof(mxf_m_settings, umid) == 96);
SELVIT_LAYOUT_CHECK(offsetof(mxf_m_settings, clip_name) == 104);
SELVIT_LAYOUT_CHECK(offsetof(mxf_m_settings, clip_number) == 112);
SELVIT_LAYOUT_CHECK(sizeof(mxf_m_settings) == 120);
SELVIT_LAYOUT_CHECK(offsetof(bufstream, aux) == 40);
SELVIT_LAYOUT_CHECK(offsetof(bufstream, free) == 64);
SELVIT_LAYOUT_CHECK(offsetof(bufstream, context) == 72);
SELVIT_LAYOUT_CHECK(offsetof(bufstream, flags) == 84);
SELVIT_LAYOUT_CHECK(offsetof(bufstream, state) == 96);
SELVIT_LAYOUT_CHECK(sizeof(bufstream) == 104);
SELVIT_LAYOUT_CHECK(offsetof(mxf_patch_record, data) == 8);
SELVIT_LAYOUT_CHECK(sizeof(mxf_patch_record) == 24);
SELVIT_LAYOUT_CHECK(offsetof(mxf_output_request, data) == 8);
SELVIT_LAYOUT_CHECK(offsetof(mxf_output_request, offset_high) == 20);
SELVIT_LAYOUT_CHECK(offsetof(mxf_output_request, time) == 32);
SELVIT_LAYOUT_CHECK(sizeof(mxf_output_request) == 48);
#endif
#undef SELVIT_LAYOUT_CHECK

#endif

// The patching wrapper of a file output: appends pass through to the main
// file writer, rewrites at earlier offsets (BS_PATCH) are kept in memory and
// applied in arrival order to the finished file once the writer is closed.
#pragma once

#include <cstdint>

#include "mux/bufstreams/file_bufstream.h"
#include "selvit/selvit.h"

// A wrapper over main, which must be able to report its file name; NULL on failure.
bufstream* bseek_init_file_buf(bufstream* main, bufstream_message_callback message);

// Takes BS_PATCH records; refuses BS_INSERT and malformed patches (-1); passes
// every other code on to the main stream.
uint32_t patch_bufstream_aux(bufstream* bs, uint32_t arg, uint32_t code, void* data, uint32_t size);

// Drops the patches queued so far.
void patch_bufstream_discard(bufstream* bs);

// Applies the queued patches (unless abort) and releases the state. Returns 0,
// or -28 with errno set when the file could not be opened or written: the
// patches were lost.
// Call it after the main stream is closed.
int32_t patch_bufstream_finish(bufstream* bs, int abort);

// The record's `done`: patch_bufstream_finish without its result.
void patch_bufstream_done(bufstream* bs, int abort);

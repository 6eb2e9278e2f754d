// File bufstreams: a reader (with an optional byte-swapping mode) and a
// writer that can split its output into numbered files (name001.ext, ...);
// the reader can hand bytes on unread, as spans that the writer copies.
#pragma once

#include <cstdint>

#include "mux/bufstreams/file_span.h"
#include "selvit/selvit.h"

// Receives the opener's failure messages ("BUFSTRM:...").
using bufstream_message_callback = void (*)(const char* text);

// Longest file name the streams keep, terminating zero included.
constexpr uint32_t kBufstreamNameSize = 2048;

bufstream* file_bufstream_open_read(const char* name, uint32_t buffer_size,
                                    bufstream_message_callback message);
// Opens "wb".
bufstream* file_bufstream_open_write(const char* name, uint32_t buffer_size,
                                     bufstream_message_callback message);
// Opens "wbc".
bufstream* file_bufstream_open_write_c(const char* name, uint32_t buffer_size,
                                       bufstream_message_callback message);
// Opens "r+b" (falling back to "wb") and positions at the start.
bufstream* file_bufstream_open_update(const char* name, uint32_t buffer_size,
                                      bufstream_message_callback message);

// Closes the current file and continues in the next numbered one; 0 or -1.
int32_t file_bufstream_split(bufstream* bs);

// Hands the reader's next n bytes on as a span of its file instead of
// reading them: true only for a file reader with nothing buffered, not
// swapping bytes, whose regular file holds all n.
bool file_bufstream_take_span(bufstream* bs, uint32_t n, FileSpan* span);
// Copies up to n of a file reader's next bytes from its regular file
// without taking them, past what its buffer holds: how many; 0 for another
// stream, a file that is not regular, or in swap mode.
uint32_t file_bufstream_peek_file(bufstream* bs, uint8_t* to, uint32_t n);
// Reads a pipe's next bytes into a file reader's buffer, grown to hold n,
// without taking them, until it holds n or the input ends: how many it
// holds (at most n); 0 for another stream or a regular file.
uint32_t file_bufstream_read_ahead(bufstream* bs, uint32_t n);
// True for a file reader of a regular file: its bytes stay there to be
// read later, unlike a pipe's.
bool file_bufstream_reads_regular_file(bufstream* bs);
// True for a file writer, which can copy spans.
bool file_bufstream_copies_spans(bufstream* bs);
// Puts the span's bytes after the stream's, copied by the kernel where it
// can join the two files. Spans that continue each other are copied
// together before the next other write, so a copy that fails (an input that
// no longer holds the span too) fails that write, a flush or the close.
// False when the stream is no file writer or the output has failed.
bool file_bufstream_copy_span(bufstream* bs, const FileSpan& span);

// Why a file writer failed (the system's reason); null for a writer that
// has not failed, or another stream.
const char* file_bufstream_failure(bufstream* bs);

class FileIndexCollection;
// What a writer's index-collection codes gathered; null for other streams.
const FileIndexCollection* file_bufstream_index_collection(bufstream* bs);

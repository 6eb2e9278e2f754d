// stdio file bufstreams: a reader (with an optional byte-swapping mode) and a
// writer that can split its output into numbered files (name001.ext, ...).
#pragma once

#include <cstdint>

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

class FileIndexCollection;
// What a writer's index-collection codes gathered; null for other streams.
const FileIndexCollection* file_bufstream_index_collection(bufstream* bs);

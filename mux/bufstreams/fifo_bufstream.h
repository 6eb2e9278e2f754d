// A FIFO with two bufstream faces over one ring buffer. The reading face can
// always hand out a contiguous block of up to the largest request, even across
// the ring's wrap: a staging area in front of the ring takes the wrapped tail.
#pragma once

#include <cstdint>

#include "selvit/selvit.h"

// The FIFO's writing face, or NULL. Capacity must be at least the largest
// request; one byte of the capacity always stays free.
bufstream* fifo_bufstream_create(uint32_t capacity, uint32_t largest_request);

// The reading face of a FIFO made by fifo_bufstream_create.
bufstream* fifo_bufstream_reader(bufstream* fifo);

// Frees the ring and both faces.
void fifo_bufstream_free(bufstream* fifo);

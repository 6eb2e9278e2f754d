// Process-wide generators of MXF_UUIDs and UMIDs, and the random source and
// clock behind them and behind the time stamps. Tests replace the source and
// the clock so that whole files come out byte for byte the same.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include "mxf/klv/identifiers.h"

// Returns values in 0 .. 2^31 - 1 (higher bits are ignored).
using MXFRandomSource = std::function<uint32_t()>;
// Returns the current calendar time.
using MXFClock = std::function<time_t()>;

// An empty function restores the default (seeded once from std::random_device,
// or the system clock). Replacing the random source also restarts the
// identifier sequence, so the next MXF_UUID draws a fresh block.
void mxf_set_random_source(MXFRandomSource source);
void mxf_set_clock(MXFClock clock);

uint32_t mxf_random();
time_t mxf_now();

MXF_UUID mxf_new_uuid();

// UMID label + length + instance for kinds 0 and 3 (zero for other kinds),
// then id as the material number (a fresh MXF_UUID when id is null).
UMID mxf_make_umid_from_uuid(const Identifier<16u>* id, int32_t kind);

// number_method 1: time and random material number; 2: random; else a new
// MXF_UUID.
UMID mxf_make_umid(uint8_t label_byte7, uint8_t material_type, uint8_t number_method);

// Hand-built samples tables for the container-framework tests.
#pragma once

#include <string>

#include "mux/containers/samples_table.h"

namespace test {

// Adds an owned copy of the record; fails the test when the table refuses it.
void add_record(CSamplesTable& table, const SampleRecord& record);

// Two tracks in eight records, interleaved in file order, an eighth of a
// second each: video track 1 at offsets 1000, 3000, 5000, 7000 (I P I B,
// 1000 bytes, key frames at 1000 and 5000) and sound track 2 at 2000,
// 4000, 6000, 8000 (500 bytes).
void interleaved_table(CSamplesTable& table);

// What Dump writes.
std::string dump_text(const CSamplesTable& table);

}  // namespace test

// Walks a whole MXF file as a run of KLV items and reads back its layout:
// partition packs, the regions of header metadata, index and essence of
// each partition, the index table segments and the random index pack.
#pragma once

#include <cstdint>
#include <vector>

#include "local_set_reader.h"

namespace mxftest {

struct IndexSegment {
  uint64_t start_position = 0;
  uint64_t duration = 0;
  uint32_t edit_unit_byte_count = 0;
  uint32_t entry_count = 0;
  uint32_t edit_rate_numerator = 0;
  uint32_t edit_rate_denominator = 0;
};

struct Partition {
  uint64_t offset = 0;
  uint8_t kind = 0;        // key byte 13: 2 header, 3 body, 4 footer
  uint8_t status = 0;      // key byte 14: 4 closed and complete
  uint64_t pack_size = 0;  // pack with its own fill
  uint32_t kag = 0;
  uint64_t this_partition = 0;
  uint64_t previous_partition = 0;
  uint64_t footer_partition = 0;
  uint64_t header_byte_count = 0;
  uint64_t index_byte_count = 0;
  uint32_t index_sid = 0;
  uint64_t body_offset = 0;
  uint32_t body_sid = 0;
  std::vector<uint8_t> operational_pattern;
  // What follows the pack, measured.
  uint64_t header_bytes = 0;
  uint64_t index_bytes = 0;
  uint64_t essence_bytes = 0;
  uint32_t content_packages = 0;  // system items in the essence
  std::vector<IndexSegment> segments;
};

struct RandomIndexEntry {
  uint32_t body_sid = 0;
  uint64_t offset = 0;
};

struct FileLayout {
  std::vector<hmtest::KlvItem> klvs;
  std::vector<Partition> partitions;
  bool has_random_index_pack = false;
  std::vector<RandomIndexEntry> random_index;
  uint32_t random_index_length = 0;  // its trailing overall length field
  uint64_t random_index_size = 0;    // its KLV size
};

// Fails the test when the bytes are not one contiguous run of KLVs.
FileLayout WalkFile(const std::vector<uint8_t>& file);

// Checks what every well-formed file of the writer holds: header first and
// footer last, closed and complete packs, ThisPartition, PreviousPartition
// and FooterPartition links, header and index byte counts, body offsets
// that count the essence before each body partition, and (when present) a
// random index pack that lists every partition and ends the file.
void ExpectConsistentLayout(const FileLayout& layout);

}  // namespace mxftest

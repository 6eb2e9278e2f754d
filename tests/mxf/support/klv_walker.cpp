/*
 * Rebuilds the layout of a written file from its KLV items and checks it against what the
 * partition packs claim. WalkFile moves one index forward through the items and assigns each to a
 * region by its key and position, adding up the sizes as it goes. ExpectConsistentLayout then
 * compares those measured sizes and offsets with the fields read from the packs and from the
 * random index pack, so the declared and measured values stay independent.
 */
#include "klv_walker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace mxftest {

namespace {

using hmtest::BigEndian;
using hmtest::KlvItem;

constexpr uint8_t kPartitionPrefix[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                          0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};

// Byte 13 tells the kind and must be 2, 3 or 4, because other packs such as the primer pack share
// the first 13 bytes. Byte 14, the status, is left for the layout check to judge.
bool IsPartitionPack(const KlvItem& item) {
  return std::memcmp(item.key.data(), kPartitionPrefix, sizeof(kPartitionPrefix)) == 0 && item.key[13] >= 2 &&
         item.key[13] <= 4;
}

bool Named(const KlvItem& item, const char* name) {
  return item.name == name;
}

// Primer pack and the local sets of the header metadata.
bool IsHeaderMetadata(const KlvItem& item) {
  if (Named(item, "PrimerPack")) return true;
  // Index table segments are local sets with the same coding byte 0x53, so they have to be
  // excluded by name or they would be counted as header metadata.
  return item.key[4] == 0x02 && item.key[5] == 0x53 && !Named(item, "IndexTableSegment");
}

Partition ReadPack(const KlvItem& item) {
  Partition p;
  p.offset = item.offset;
  p.kind = item.key[13];
  p.status = item.key[14];
  p.pack_size = item.size;
  const std::vector<uint8_t>& v = item.value;
  EXPECT_GE(v.size(), 88u) << "partition pack at " << item.offset;
  // A short pack has already failed the test; leaving here keeps the fixed offsets below inside
  // the value. The caller still gets the offset, kind, status and size.
  if (v.size() < 88) return p;
  p.kag = static_cast<uint32_t>(BigEndian(v, 4, 4));
  p.this_partition = BigEndian(v, 8, 8);
  p.previous_partition = BigEndian(v, 16, 8);
  p.footer_partition = BigEndian(v, 24, 8);
  p.header_byte_count = BigEndian(v, 32, 8);
  p.index_byte_count = BigEndian(v, 40, 8);
  p.index_sid = static_cast<uint32_t>(BigEndian(v, 48, 4));
  p.body_offset = BigEndian(v, 52, 8);
  p.body_sid = static_cast<uint32_t>(BigEndian(v, 60, 4));
  p.operational_pattern.assign(v.begin() + 64, v.begin() + 80);
  return p;
}

IndexSegment ReadSegment(const KlvItem& item) {
  IndexSegment segment;
  // Tags that are not listed are skipped, and a field whose tag is absent keeps its zero.
  for (const hmtest::LocalItem& local : item.Items()) {
    const std::vector<uint8_t>& v = local.value;
    switch (local.tag) {
      case 0x3F0B:
        segment.edit_rate_numerator = static_cast<uint32_t>(BigEndian(v, 0, 4));
        segment.edit_rate_denominator = static_cast<uint32_t>(BigEndian(v, 4, 4));
        break;
      case 0x3F0C:
        segment.start_position = BigEndian(v, 0, 8);
        break;
      case 0x3F0D:
        segment.duration = BigEndian(v, 0, 8);
        break;
      case 0x3F05:
        segment.edit_unit_byte_count = static_cast<uint32_t>(BigEndian(v, 0, 4));
        break;
      case 0x3F0A:
        segment.entry_count = static_cast<uint32_t>(BigEndian(v, 0, 4));
        // The array has an 8-byte header, count and entry size, then 15 bytes an entry: two
        // entries make 38 bytes.
        EXPECT_EQ(v.size(), 8 + 15 * static_cast<size_t>(segment.entry_count));
        break;
      default:
        break;
    }
  }
  return segment;
}

void ReadRandomIndexPack(const KlvItem& item, FileLayout& layout) {
  layout.has_random_index_pack = true;
  layout.random_index_size = item.size;
  const std::vector<uint8_t>& v = item.value;
  // Each partition takes 12 bytes, a 4-byte SID and an 8-byte offset, and a 4-byte length ends the
  // pack. Three partitions make 40 bytes, which leaves 4 over.
  EXPECT_EQ(v.size() % 12, 4u);
  // Without this return the unsigned size() - 4 below would wrap round to a huge bound.
  if (v.size() < 4) return;
  for (size_t at = 0; at + 12 <= v.size() - 4; at += 12) {
    layout.random_index.push_back({static_cast<uint32_t>(BigEndian(v, at, 4)), BigEndian(v, at + 4, 8)});
  }
  layout.random_index_length = static_cast<uint32_t>(BigEndian(v, v.size() - 4, 4));
}

}  // namespace

FileLayout WalkFile(const std::vector<uint8_t>& file) {
  FileLayout layout;
  layout.klvs = hmtest::ParseKlvs(file);
  const std::vector<KlvItem>& klvs = layout.klvs;
  size_t i = 0;
  while (i < klvs.size()) {
    if (Named(klvs[i], "RandomIndexPack")) {
      ReadRandomIndexPack(klvs[i], layout);
      EXPECT_EQ(i + 1, klvs.size()) << "random index pack is not the last item";
      ++i;
      continue;
    }
    if (!IsPartitionPack(klvs[i])) {
      ADD_FAILURE() << "item at " << klvs[i].offset << " (" << klvs[i].name << ") lies outside any partition";
      ++i;
      continue;
    }
    Partition partition = ReadPack(klvs[i++]);
    // Fill straight after the pack belongs to the pack, so that pack_size can be tested against
    // the alignment grid.
    if (i < klvs.size() && Named(klvs[i], "Filler")) partition.pack_size += klvs[i++].size;
    // Filler counts as header metadata only once some metadata has been seen. The order of these
    // loops decides who owns a filler: the header first, then the index, then the essence.
    while (i < klvs.size() &&
           (IsHeaderMetadata(klvs[i]) || (partition.header_bytes != 0 && Named(klvs[i], "Filler"))))
      partition.header_bytes += klvs[i++].size;
    while (i < klvs.size() && (Named(klvs[i], "IndexTableSegment") || Named(klvs[i], "Filler"))) {
      if (Named(klvs[i], "IndexTableSegment")) partition.segments.push_back(ReadSegment(klvs[i]));
      partition.index_bytes += klvs[i++].size;
    }
    // Whatever remains before the next partition or the random index pack is taken as essence,
    // including any fill between its items.
    while (i < klvs.size() && !IsPartitionPack(klvs[i]) && !Named(klvs[i], "RandomIndexPack")) {
      if (Named(klvs[i], "SystemMetadataPack")) ++partition.content_packages;
      partition.essence_bytes += klvs[i++].size;
    }
    layout.partitions.push_back(std::move(partition));
  }
  return layout;
}

void ExpectConsistentLayout(const FileLayout& layout) {
  const std::vector<Partition>& partitions = layout.partitions;
  // An ASSERT, because front() and back() below need a non-empty list.
  ASSERT_GE(partitions.size(), 2u);
  EXPECT_EQ(partitions.front().kind, 2) << "the file must start with its header partition";
  EXPECT_EQ(partitions.front().offset, 0u);
  EXPECT_EQ(partitions.back().kind, 4) << "the last partition must be the footer";
  const uint64_t footer = partitions.back().offset;
  uint64_t essence = 0;
  for (size_t i = 0; i < partitions.size(); ++i) {
    const Partition& p = partitions[i];
    SCOPED_TRACE("partition " + std::to_string(i) + " at " + std::to_string(p.offset));
    if (i != 0 && i + 1 != partitions.size()) {
      EXPECT_EQ(p.kind, 3);
      // The running total holds the essence of the earlier partitions only, as this one is added
      // at the end of the loop. Body partitions with 1000 and 500 bytes have offsets 0 and 1000,
      // and a third would start at 1500.
      EXPECT_EQ(p.body_offset, essence);
      EXPECT_EQ(p.body_sid, 2u);
    } else {
      EXPECT_EQ(p.body_offset, 0u);
      EXPECT_EQ(p.essence_bytes, 0u);
    }
    EXPECT_EQ(p.status, 4) << "not closed and complete";
    EXPECT_EQ(p.this_partition, p.offset);
    EXPECT_EQ(p.previous_partition, i == 0 ? 0 : partitions[i - 1].offset);
    EXPECT_EQ(p.footer_partition, footer);
    EXPECT_EQ(p.header_byte_count, p.header_bytes);
    EXPECT_EQ(p.index_byte_count, p.index_bytes);
    EXPECT_EQ(p.index_sid, p.segments.empty() ? 0u : 1u);
    // A grid of 0 or 1 asks for no alignment, and 0 would also divide by zero.
    if (p.kag > 1) {
      EXPECT_EQ(p.pack_size % p.kag, 0u);
    }
    essence += p.essence_bytes;
  }
  if (!layout.has_random_index_pack) return;
  // Equal sizes are required before the loop indexes both lists with the same i.
  ASSERT_EQ(layout.random_index.size(), partitions.size());
  for (size_t i = 0; i < partitions.size(); ++i) {
    EXPECT_EQ(layout.random_index[i].offset, partitions[i].offset) << i;
    EXPECT_EQ(layout.random_index[i].body_sid, partitions[i].body_sid) << i;
  }
  EXPECT_EQ(layout.random_index_length, layout.random_index_size);
}

}  // namespace mxftest

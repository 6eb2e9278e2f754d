/*
 * Serialises the primer pack under two profiles and checks that both give the same fixed table of
 * local tags and labels. The bytes are parsed back as one KLV item, and its value is then walked
 * entry by entry.
 */
#include "mxf/klv/primer_pack.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/mxf/support/local_set_reader.h"

namespace {

TEST(PrimerPack, FixedTableOf102Tags) {
  for (uint32_t profile : {0u, 3u}) {
    CPrimerPack primer(nullptr);
    const CMXFCodingSettings settings = hmtest::ProfileSettings(profile);
    primer.SetCodingSettings(&settings);
    const std::vector<uint8_t> bytes = hmtest::Serialise(primer);
    // 16 bytes of key, 4 of length, 8 of count and entry size, and 102 entries of 18 bytes make
    // 1864.
    ASSERT_EQ(bytes.size(), 1864u);
    const std::vector<hmtest::KlvItem> klvs = hmtest::ParseKlvs(bytes);
    ASSERT_EQ(klvs.size(), 1u);
    EXPECT_EQ(klvs[0].name, "PrimerPack");
    const std::vector<uint8_t>& value = klvs[0].value;
    const std::vector<uint8_t> start = {0,    0,    0,    0x66, 0,    0, 0, 0x12, 0x3C,
                                        0x0A, 0x06, 0x0E, 0x2B, 0x34, 1, 1, 1,    1};
    EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.begin() + 18), start);

    std::set<uint16_t> tags;
    // Entries start after the 8-byte head, each a 2-byte tag and a 16-byte label.
    for (size_t at = 8; at < value.size(); at += 18) {
      tags.insert(static_cast<uint16_t>(hmtest::BigEndian(value, at, 2)));
      EXPECT_EQ(hmtest::BigEndian(value, at + 2, 7), 0x060E2B34010101u) << at;
    }
    // The set drops repeats, so 102 members prove that no tag occurs twice.
    EXPECT_EQ(tags.size(), 102u);
    EXPECT_EQ(hmtest::BigEndian(value, 8 + 18 * 101, 2), 0x3F0Au);
    // The tags the index table segment writes are all there.
    for (uint16_t tag : {0x3F0B, 0x3F0C, 0x3F0D, 0x3F05, 0x3F06, 0x3F07, 0x3F08, 0x3F09, 0x3F0A}) {
      EXPECT_TRUE(tags.count(tag)) << std::hex << tag;
    }
  }
}

}  // namespace

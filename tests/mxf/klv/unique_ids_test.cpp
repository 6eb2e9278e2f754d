/*
 * Checks how identifiers are made: 16-byte MXF_UUIDs that join a random block to a running
 * counter, 32-byte UMIDs that put a label before material bytes, and the local timestamp. The
 * random source, the clock and the current block are shared state, so a test installs its own
 * sources before it makes its first identifier. The expected counters hold only because installing
 * a source starts a new block.
 */
#include "mxf/klv/unique_ids.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mxf/metadata/timecode.h"
#include "tests/mxf/support/scoped_sources.h"

namespace {

std::vector<uint8_t> BytesOf(const uint8_t* data, size_t size) {
  return std::vector<uint8_t>(data, data + size);
}

// The cast keeps byte 3 out of the sign bit, as uint8_t promotes to int. Bytes 01 02 00 00 give
// 0x0201 = 513.
uint32_t WordAt(const uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

TEST(UniqueIds, UuidsShareABlockAndCountInTheLastTwoBytes) {
  test::ScopedSources sources;
  const MXF_UUID first;
  const MXF_UUID second = mxf_new_uuid();
  EXPECT_EQ(std::memcmp(first.Data(), second.Data(), 14), 0);
  EXPECT_EQ(first.Data()[14], 1);
  EXPECT_EQ(first.Data()[15], 0);
  EXPECT_EQ(second.Data()[14], 2);
  for (int word = 0; word < 3; ++word) {
    const uint32_t value = WordAt(first.Data() + 4 * word);
    EXPECT_GE(value, 1u);
    EXPECT_LE(value, 65535u);
  }
}

TEST(UniqueIds, WordsStayInRangeForExtremeRandomValues) {
  // Random 0 becomes word 1 and both large values become 65535, so the top bit makes no difference
  // here.
  for (const uint32_t random : {0u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    mxf_set_random_source([random] { return random; });
    const MXF_UUID uuid;
    const uint32_t expected = random == 0 ? 1 : 65535;
    EXPECT_EQ(WordAt(uuid.Data()), expected) << random;
    EXPECT_EQ(WordAt(uuid.Data() + 8), expected) << random;
  }
  mxf_set_random_source(nullptr);
}

TEST(UniqueIds, ANewBlockAfterEverySequence) {
  test::ScopedSources sources;
  const MXF_UUID first;
  // first took counter 1 and this loop takes 2 to 65535, so last is number 65536 and its 16-bit
  // counter wraps to 0.
  for (int i = 2; i < 65536; ++i) mxf_new_uuid();
  // The 65536th identifier carries counter 0; the next draws a new block.
  const MXF_UUID last;
  EXPECT_EQ(last.Data()[14], 0);
  EXPECT_EQ(last.Data()[15], 0);
  EXPECT_EQ(std::memcmp(first.Data(), last.Data(), 14), 0);
  const MXF_UUID wrapped;
  EXPECT_EQ(wrapped.Data()[14], 1);
  EXPECT_NE(std::memcmp(first.Data(), wrapped.Data(), 14), 0);
}

TEST(UniqueIds, UmidFromUuid) {
  test::ScopedSources sources;
  const uint8_t id_bytes[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  const Identifier<16u> id(std::to_array(id_bytes));
  const UMID umid = mxf_make_umid_from_uuid(&id, 0);
  const std::vector<uint8_t> label = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                      0x01, 0x01, 0x0D, 0x43, 0x13, 0x00, 0x00, 0x00};
  EXPECT_EQ(BytesOf(umid.Data(), 16), label);
  EXPECT_EQ(BytesOf(umid.Data() + 16, 16), BytesOf(id_bytes, 16));
  EXPECT_EQ(BytesOf(mxf_make_umid_from_uuid(&id, 3).Data(), 16), label);

  // Kind 1 leaves the label half at zero. The counter is then found at 16 + 14 = 30, in the second
  // half.
  const UMID other_kind = mxf_make_umid_from_uuid(nullptr, 1);
  EXPECT_EQ(BytesOf(other_kind.Data(), 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(other_kind.Data()[30], 1);  // a fresh identifier: counter 1
}

TEST(UniqueIds, UmidLayoutsByMethod) {
  struct Case {
    uint8_t byte7, material_type, method;
    std::vector<uint8_t> label;
  };
  // byte7 goes to label byte 7, material_type to byte 10 and method to the upper half of byte 11:
  // 13 gives 0x0D and method 2 gives 0x23.
  const std::vector<Case> cases = {
      {5, 13, 2, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D, 0x23, 0x13, 0, 0, 0}},
      {5, 3, 2, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x03, 0x23, 0x13, 0, 0, 0}},
      {5, 13, 1, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D, 0x13, 0x13, 0, 0, 0}},
      {5, 13, 4, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D, 0x43, 0x13, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // 2009-02-13 23:31:30 UTC; the first random value is 0.
    test::ScopedSources sources(0, 1234567890);
    const UMID umid = mxf_make_umid(c.byte7, c.material_type, c.method);
    EXPECT_EQ(BytesOf(umid.Data(), 16), c.label) << int(c.method);
    const uint8_t* material = umid.Data() + 16;
    // Two decimal digits share a byte, so minute 31 is 0x31. Year 109 has ten tens, which gives
    // 0xA9.
    if (c.method == 1) {
      // Seconds, minutes, hours, day, month counted from 0, years since 1900.
      const std::vector<uint8_t> expected = {0x00, 0x30, 0x31, 0x23, 0x13, 0x01, 0xA9, 0x80,
                                             0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
      EXPECT_EQ(BytesOf(material, 16), expected);
    } else if (c.method == 2) {
      // Four random words, least significant byte first; the first from 0.
      EXPECT_EQ(WordAt(material), 1u);
      EXPECT_NE(WordAt(material + 4), 1u);
    } else {
      EXPECT_EQ(material[14], 1);  // a fresh MXF_UUID
    }
  }
}

TEST(UniqueIds, LocalTimestampFollowsTheClock) {
  setenv("TZ", "UTC0", 1);
  tzset();
  test::ScopedSources sources(0, 1234567890);
  uint8_t stamp[8] = {};
  mxf_local_timestamp(stamp);
  // The year is 0x07D9 = 2009, high byte first, and the month counts from 1, unlike in the UMID.
  EXPECT_EQ(BytesOf(stamp, 8), (std::vector<uint8_t>{0x07, 0xD9, 2, 13, 23, 31, 30, 0}));
}

}  // namespace

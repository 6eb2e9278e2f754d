// The 00 00 01 scan: the SSE2 and AVX2 scans find what the plain one finds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "parsing/core/start_code.h"

namespace {

using Scan = const uint8_t* (*)(const uint8_t*, const uint8_t*);

std::vector<std::pair<const char*, Scan>> Scans() {
  std::vector<std::pair<const char*, Scan>> scans{{"SSE2", SPL::start_code_scan::SSE2},
                                                  {"chosen", SPL::FindStartCodePrefix}};
  if (SPL::start_code_scan::HaveAVX2()) scans.emplace_back("AVX2", SPL::start_code_scan::AVX2);
  return scans;
}

TEST(StartCodeScan, EqualsThePlainScanOnRandomData) {
  std::mt19937 random(11);
  std::vector<uint8_t> bytes(4096);
  for (int round = 0; round < 4000; ++round) {
    // Mostly zeros and ones, so that prefixes and near misses are common;
    // sometimes none at all.
    const uint32_t spread = round % 4 == 0 ? 256 : 3;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % spread);
    if (round % 7 == 0)
      for (uint8_t& b : bytes) b = b == 1 ? 2 : b;
    const size_t begin = random() % 64;
    const size_t end = begin + random() % (bytes.size() - begin + 1);
    const uint8_t* expected = SPL::start_code_scan::Plain(bytes.data() + begin, bytes.data() + end);
    for (const auto& [name, scan] : Scans())
      ASSERT_EQ(scan(bytes.data() + begin, bytes.data() + end), expected) << name << " round " << round;
  }
}

TEST(StartCodeScan, OnlyAPrefixWhollyInTheRangeCounts) {
  // A prefix at every distance from the end of a range of every length.
  for (size_t length = 0; length < 80; ++length) {
    for (size_t at = 0; at + 3 <= length + 2; ++at) {
      std::vector<uint8_t> bytes(length + 2, 0xFF);
      bytes[at] = 0;
      bytes[at + 1] = 0;
      bytes[at + 2] = 1;
      const uint8_t* begin = bytes.data();
      const uint8_t* end = begin + length;
      const uint8_t* expected = at + 3 <= length ? begin + at : end;
      EXPECT_EQ(SPL::start_code_scan::Plain(begin, end), expected) << length << " " << at;
      for (const auto& [name, scan] : Scans()) EXPECT_EQ(scan(begin, end), expected) << name << length << " " << at;
    }
  }
}

}  // namespace

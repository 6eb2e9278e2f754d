// Frames whose DIF blocks are not where their stream type puts them, at
// every stream type: zeroed, blocks swapped or shifted, header blocks of the
// other system. Such macroblocks are left out (result 2), or the frame
// fails (0) when none of it is usable; an intact frame stays clean (1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "dv/core/placement.h"
#include "korvan/korvan.h"
#include "tests/dv/support/decodable_frame.h"

namespace {

using dvtest::FrameLayout;

constexpr uint32_t kUYVY = 0x59565955;
constexpr uint8_t kUntouched = 0xAB;
constexpr size_t kBlock = 80;
constexpr size_t kSequence = 12000;

struct Type {
  const char* name;
  FrameLayout layout;
  uint32_t stream_type;
  uint32_t width, height;
};

const Type kTypes[] = {
    {"420_625", {.is_50hz = true, .stype = 0}, 0, 720, 576},
    {"411_625", {.is_50hz = true, .stype = 0, .apt_411 = true}, 2, 720, 576},
    {"411_525", {.is_50hz = false, .stype = 0}, 3, 720, 480},
    {"50_625", {.is_50hz = true, .channels = 2, .stype = 4}, 4, 720, 576},
    {"50_525", {.is_50hz = false, .channels = 2, .stype = 4}, 5, 720, 480},
    {"720_50", {.is_50hz = true, .channels = 2, .stype = 24}, 20, 960, 720},
    {"720_60", {.is_50hz = false, .channels = 2, .stype = 24}, 21, 960, 720},
    {"1080_50", {.is_50hz = true, .channels = 4, .stype = 20}, 36, 1440, 1080},
    {"1080_60", {.is_50hz = false, .channels = 4, .stype = 21}, 37, 1280, 1080},
};

// Two video blocks, by index in frame order: the first of the frame and
// one of the second sequence.
constexpr size_t kFirstSwapped = 0;
constexpr size_t kSecondSwapped = 140;

std::vector<uint8_t> swap_blocks(std::vector<uint8_t> frame) {
  const std::vector<size_t> payloads = dvtest::video_payload_offsets(frame);
  std::swap_ranges(frame.begin() + payloads[kFirstSwapped] - 3, frame.begin() + payloads[kFirstSwapped] + 77,
                   frame.begin() + payloads[kSecondSwapped] - 3);
  return frame;
}

// The second sequence from its first audio block on, one block later.
std::vector<uint8_t> shift_sequence(std::vector<uint8_t> frame) {
  const size_t from = kSequence + 6 * kBlock, end = 2 * kSequence;
  std::memmove(frame.data() + from + kBlock, frame.data() + from, end - from - kBlock);
  return frame;
}

// The 525/625 flag of the header block of the first sequence, or of all.
std::vector<uint8_t> other_system_header(std::vector<uint8_t> frame, bool every_sequence) {
  for (size_t at = 0; at < frame.size(); at += kSequence) {
    frame[at + 3] ^= 0x80;
    if (!every_sequence) break;
  }
  return frame;
}

int32_t decode(const Type& t, const std::vector<uint8_t>& frame, std::vector<uint8_t>& picture) {
  picture.assign(size_t{2} * t.width * t.height, kUntouched);
  return DecompressBuffer_DV(frame.data(), static_cast<uint32_t>(frame.size()), picture.data(),
                             static_cast<int32_t>(2 * t.width), t.width, t.height, 0, kUYVY, 0, 0);
}

TEST(BlockPlaces, FramesWithBlocksOutOfPlaceAreDamagedAtEveryType) {
  struct Mutation {
    const char* name;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> apply;
    int32_t result;
  } mutations[] = {
      {"intact", [](const auto& f) { return f; }, 1},
      {"zeroed", [](const auto& f) { return std::vector<uint8_t>(f.size(), 0); }, 0},
      {"two blocks swapped", swap_blocks, 2},
      {"a sequence shifted", shift_sequence, 2},
      {"first header of the other system", [](const auto& f) { return other_system_header(f, false); }, 2},
      {"every header of the other system", [](const auto& f) { return other_system_header(f, true); }, 0},
  };
  std::vector<uint8_t> picture;
  for (const Type& t : kTypes) {
    const std::vector<uint8_t> frame = dvtest::make_decodable_frame(t.layout, 11);
    for (const Mutation& m : mutations) {
      EXPECT_EQ(decode(t, m.apply(frame), picture), m.result) << t.name << ": " << m.name;
      if (m.result == 0) {
        EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](uint8_t b) { return b == kUntouched; }))
            << t.name << ": " << m.name;
      }
    }
  }
}

TEST(BlockPlaces, SwappedBlocksLeaveOutTheirMacroblocksOnly) {
  std::vector<uint8_t> picture;
  for (const Type& t : kTypes) {
    ASSERT_EQ(decode(t, swap_blocks(dvtest::make_decodable_frame(t.layout, 12)), picture), 2) << t.name;
    const DVMacroblockPosition* placement = kDVMacroblockPlacement[t.stream_type];
    for (size_t entry : {kFirstSwapped, kSecondSwapped}) {
      const DVMacroblockPosition& p = placement[entry];
      ASSERT_NE(p.x, kDVNoPicture) << t.name;
      EXPECT_EQ(picture[(size_t{p.y} * t.width + p.x) * 2 + 1], kUntouched) << t.name << " entry " << entry;
    }
    // A neighbour in the same segment is decoded.
    const DVMacroblockPosition& kept = placement[kFirstSwapped + 1];
    EXPECT_NE(picture[(size_t{kept.y} * t.width + kept.x) * 2 + 1], kUntouched) << t.name;
  }
}

}  // namespace

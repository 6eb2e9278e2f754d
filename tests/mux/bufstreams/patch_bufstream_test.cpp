// The patching wrapper: rewrites are kept and applied in order to the closed file.
#include "mux/bufstreams/patch_bufstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "tests/common/test_support.h"

namespace {

// Exercises the patching wrapper against a real file in the scratch directory. The fixture opens a
// main writer, wraps it, and gathers error texts in one global list, since the callback receives
// nothing but a string. Bytes go through the wrapper into the main stream, while patches queue in
// the wrapper until it is finished. That makes closing order matter: the main writer has to be
// closed before the patches can land on its file.
std::vector<std::string> g_patch_messages;
void collect_patch_message(const char* text) {
  g_patch_messages.emplace_back(text);
}

class PatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_patch_messages.clear();
    path_ = test::scratch_dir() + "/out.mxf";
    main_ = file_bufstream_open_write(path_.c_str(), 16, nullptr);
    ASSERT_NE(main_, nullptr);
    patcher_ = bseek_init_file_buf(main_, collect_patch_message);
    ASSERT_NE(patcher_, nullptr);
  }
  // Also runs after a test has closed both streams itself, so it relies on bufstream_close
  // clearing the pointer whose address it gets and accepting a null one.
  void TearDown() override {
    bufstream_close(&main_, 1);
    bufstream_close(&patcher_, 1);
  }
  void append(std::vector<uint8_t> bytes) {
    ASSERT_EQ(patcher_->copy_bytes(patcher_, bytes.data(), static_cast<uint32_t>(bytes.size())),
              bytes.size());
  }
  uint32_t patch(uint64_t offset, std::vector<uint8_t> bytes, uint32_t size = sizeof(mxf_patch_record)) {
    // The 64-bit offset travels as an unsigned low half and a signed high half. The byte vector
    // dies when this helper returns, long before the patches are applied, so the expected file
    // contents also require the wrapper to have taken its own copy.
    mxf_patch_record record{static_cast<uint32_t>(offset), static_cast<int32_t>(offset >> 32), bytes.data(),
                            static_cast<uint32_t>(bytes.size())};
    return patcher_->aux(patcher_, 0, BS_PATCH, &record, size);
  }
  // The main writer first, then the wrapper, as the multiplexer closes them.
  int32_t close_both(int abort) {
    bufstream_close(&main_, abort);
    int32_t result = patch_bufstream_finish(patcher_, abort);
    bufstream_close(&patcher_, abort);
    return result;
  }
  std::string path_;
  bufstream* main_ = nullptr;
  bufstream* patcher_ = nullptr;
};

TEST_F(PatchTest, PatchesLandInArrivalOrderOnTheClosedFile) {
  append({1, 2, 3, 4, 5, 6});
  // Trace: 1 2 3 4 5 6 10 11 becomes 1 9 9 4 5 6 10 11, then the 7 replaces the second 9. The
  // later append fills offsets 6 and 7, so the patch at 8 starts right at the end and grows the
  // file to ten bytes.
  ASSERT_EQ(patch(1, {9, 9}), 0u);
  ASSERT_EQ(patch(2, {7}), 0u);     // the later patch wins
  ASSERT_EQ(patch(8, {5, 5}), 0u);  // beyond the end: the gap reads as zeros
  append({10, 11});                 // still buffered when the patches are queued
  EXPECT_EQ(close_both(0), 0);
  EXPECT_EQ(test::read_file(path_), (std::vector<uint8_t>{1, 9, 7, 4, 5, 6, 10, 11, 5, 5}));
  EXPECT_TRUE(g_patch_messages.empty());
}

TEST_F(PatchTest, AbortLeavesTheFileAsAppended) {
  append({1, 2, 3});
  ASSERT_EQ(patch(0, {9}), 0u);
  EXPECT_EQ(close_both(1), 0);
  EXPECT_EQ(test::read_file(path_), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(PatchTest, MalformedPatchesAreRefusedNotDropped) {
  EXPECT_EQ(patch(0, {1}, 16), kAuxFailed);  // the 32-bit record size
  EXPECT_EQ(patch(0, {1}, sizeof(mxf_patch_record) + 1), kAuxFailed);
  EXPECT_EQ(patcher_->aux(patcher_, 0, BS_PATCH, nullptr, sizeof(mxf_patch_record)), kAuxFailed);
  // Both offset halves have all bits set, which makes a 64-bit offset of -1.
  mxf_patch_record append_marker{0xFFFFFFFF, -1, nullptr, 0};
  EXPECT_EQ(patcher_->aux(patcher_, 0, BS_PATCH, &append_marker, sizeof(append_marker)), kAuxFailed);
  EXPECT_EQ(patcher_->aux(patcher_, 0, BS_INSERT, &append_marker, sizeof(append_marker)), kAuxFailed);
  // Five calls are refused but four messages arrive, so one refusal is signalled by its return
  // value alone.
  EXPECT_EQ(g_patch_messages.size(), 4u);
}

TEST_F(PatchTest, FailedPatchingIsReported) {
  append({1, 2, 3});
  ASSERT_EQ(patch(0, {9}), 0u);
  // The main stream closes successfully first, which leaves the patching step as the one that can
  // fail.
  bufstream_close(&main_, 0);
  ASSERT_EQ(std::remove(path_.c_str()), 0);  // the file is gone before the patches land
  EXPECT_EQ(patch_bufstream_finish(patcher_, 0), -28);
  EXPECT_EQ(g_patch_messages, std::vector<std::string>{"Unable to apply patches to the output file."});
}

TEST_F(PatchTest, OtherCallsReachTheMainStream) {
  uint8_t* p = patcher_->request(patcher_, 4);
  ASSERT_NE(p, nullptr);
  p[0] = 42;
  // Four bytes were requested but one is confirmed, so the 16-byte chunk has 15 left, the position
  // is 1, and the file ends up with that single byte.
  EXPECT_EQ(patcher_->confirm(patcher_, 1), 1u);
  EXPECT_EQ(patcher_->chunk_size(patcher_), 16u);
  EXPECT_EQ(patcher_->available(patcher_), 15u);
  uint64_t position = 0;
  EXPECT_EQ(patcher_->aux(patcher_, 0, BS_GET_POSITION, &position, sizeof(position)), 0u);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(patcher_->split(patcher_), 0);
  EXPECT_EQ(close_both(0), 0);
  EXPECT_EQ(test::read_file(path_), std::vector<uint8_t>{42});
}

TEST(PatchCreation, NeedsAMainStreamWithAFileName) {
  // No fixture here, so messages left by earlier tests have to be cleared by hand.
  g_patch_messages.clear();
  EXPECT_EQ(bseek_init_file_buf(nullptr, collect_patch_message), nullptr);
  bufstream nameless{};
  EXPECT_EQ(bseek_init_file_buf(&nameless, collect_patch_message), nullptr);
  EXPECT_EQ(g_patch_messages, (std::vector<std::string>{"No main stream buffer .",
                                                        "Unable to get filename from main bufstream."}));
}

}  // namespace

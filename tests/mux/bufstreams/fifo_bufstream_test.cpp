// The FIFO bufstream: contiguous reads across the ring's wrap, one byte kept free.
#include "mux/bufstreams/fifo_bufstream.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

class FifoTest : public ::testing::Test {
 protected:
  void make(uint32_t capacity, uint32_t largest) {
    writer_ = fifo_bufstream_create(capacity, largest);
    ASSERT_NE(writer_, nullptr);
    reader_ = fifo_bufstream_reader(writer_);
  }
  void TearDown() override { fifo_bufstream_free(writer_); }

  void write(uint32_t n, bool in_place) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = next_++;
    if (in_place) {
      uint8_t* p = writer_->request(writer_, n);
      ASSERT_NE(p, nullptr) << n;
      std::copy(bytes.begin(), bytes.end(), p);
      ASSERT_EQ(writer_->confirm(writer_, n), n);
    } else {
      ASSERT_EQ(writer_->copy_bytes(writer_, bytes.data(), n), n);
    }
    model_.insert(model_.end(), bytes.begin(), bytes.end());
  }
  void read(uint32_t n, bool in_place) {
    std::vector<uint8_t> bytes(n);
    if (in_place) {
      uint8_t* p = reader_->request(reader_, n);
      ASSERT_NE(p, nullptr) << n;
      std::copy(p, p + n, bytes.begin());
      ASSERT_EQ(reader_->confirm(reader_, n), n);
    } else {
      ASSERT_EQ(reader_->copy_bytes(reader_, bytes.data(), n), n);
    }
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), model_.begin()));
    model_.erase(model_.begin(), model_.begin() + n);
  }

  bufstream* writer_ = nullptr;
  bufstream* reader_ = nullptr;
  std::deque<uint8_t> model_;
  uint8_t next_ = 0;
};

TEST_F(FifoTest, WrapAroundTableWithOddSizes) {
  make(1000, 301);  // staging area of 300
  struct Step {
    uint32_t write, read;
  };
  // Each row writes, then reads; sizes are odd so the wrap falls anywhere.
  const Step steps[] = {{999, 0},   {0, 301},  {301, 101}, {97, 299},  {299, 301}, {1, 3},    {251, 255},
                        {301, 299}, {33, 301}, {123, 17},  {301, 301}, {7, 111},   {289, 77}, {0, 1}};
  int row = 0;
  for (int round = 0; round < 20; ++round) {
    for (const Step& step : steps) {
      // In place, a face hands out at most the largest request at once.
      bool in_place = (row++ % 3) != 0;
      uint32_t w = std::min(step.write, writer_->available(writer_));
      if (in_place) w = std::min(w, 301u);
      if (w != 0) write(w, in_place);
      uint32_t r = std::min<uint32_t>(step.read, static_cast<uint32_t>(model_.size()));
      if (!in_place) r = std::min(r, 301u);
      if (r != 0) read(r, !in_place);
      ASSERT_EQ(reader_->available(reader_), model_.size());
      ASSERT_LE(writer_->available(writer_) + model_.size(), 999u);
    }
  }
}

TEST_F(FifoTest, OneByteStaysFreeSoAFullRingNeverReadsAsEmpty) {
  make(16, 5);
  std::vector<uint8_t> bytes(20, 1);
  EXPECT_EQ(writer_->available(writer_), 15u);
  EXPECT_EQ(writer_->copy_bytes(writer_, bytes.data(), 20), 15u);  // short: the caller sees it
  EXPECT_EQ(reader_->available(reader_), 15u);
  EXPECT_EQ(writer_->request(writer_, 1), nullptr);
  EXPECT_EQ(writer_->available(writer_), 0u);
  ASSERT_EQ(reader_->confirm(reader_, 10), 10u);
  EXPECT_EQ(writer_->request(writer_, 11), nullptr);
  EXPECT_NE(writer_->request(writer_, 10), nullptr);
}

TEST_F(FifoTest, LargestRequestReadsContiguouslyAcrossTheWrap) {
  make(0x100000, 0x10001);
  // Put the read position 100 bytes before the ring's end with data wrapping.
  write(0x100000 - 1, false);
  read(0x100000 - 101, true);
  write(65536 + 1000, true);
  // A request of 65536 with a tail of 100 moves the tail into the staging area.
  read(65536, true);
  read(1100, true);
  EXPECT_EQ(reader_->available(reader_), 0u);
}

TEST_F(FifoTest, ATailLongerThanTheStagingAreaCannotBeJoined) {
  make(0x100000, 0x10001);
  write(200000, false);
  read(200000, false);
  write(0x100000 - 1, false);  // wraps: 0x100000 - 200000 bytes before the ring's end
  const uint32_t tail = 0x100000 - 200000;
  EXPECT_EQ(reader_->request(reader_, tail + 1), nullptr);
  read(tail, true);  // the tail alone is contiguous
  read(200000 - 1, true);
}

TEST_F(FifoTest, FacesReportTheirStagingSizeAndFlags) {
  make(64, 9);
  EXPECT_EQ(writer_->chunk_size(writer_), 8u);
  EXPECT_EQ(reader_->chunk_size(reader_), 8u);
  EXPECT_EQ(writer_->flags, 1u);
  EXPECT_EQ(reader_->flags, 0u);
  EXPECT_EQ(writer_->split, nullptr);
  EXPECT_EQ(writer_->free, nullptr);
  EXPECT_EQ(writer_->aux(writer_, 0, BS_GET_POSITION, nullptr, 0), 0u);
  EXPECT_EQ(reader_->request(reader_, 1), nullptr);
}

TEST(FifoCreate, RefusesACapacityBelowTheLargestRequest) {
  EXPECT_EQ(fifo_bufstream_create(100, 101), nullptr);
  EXPECT_EQ(fifo_bufstream_create(0, 0), nullptr);
  bufstream* fifo = fifo_bufstream_create(100, 0);
  ASSERT_NE(fifo, nullptr);
  fifo_bufstream_free(fifo);
  fifo_bufstream_free(nullptr);
}

}  // namespace

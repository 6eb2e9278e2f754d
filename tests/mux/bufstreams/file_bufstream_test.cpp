// The file bufstreams: reading, byte swapping, writing, splitting and spans.
#include "mux/bufstreams/file_bufstream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <string>
#include <vector>

#include "mux/bufstreams/bufstream.h"
#include "tests/common/test_support.h"

namespace {

std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

std::vector<std::string> g_messages;
void collect(const char* text) {
  g_messages.emplace_back(text);
}

uint64_t ask_u64(bufstream* bs, uint32_t code) {
  uint64_t value = ~0ull;
  EXPECT_EQ(bs->aux(bs, 0, code, &value, sizeof(value)), 0u);
  return value;
}

TEST(FileReader, RequestConfirmAndCopyWalkTheWholeFile) {
  std::string path = test::scratch_dir() + "/in.bin";
  auto bytes = counting_bytes(1000);
  test::write_file(path, bytes);
  bufstream* bs = file_bufstream_open_read(path.c_str(), 64, nullptr);
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(bs->chunk_size(bs), 64u);
  EXPECT_EQ(ask_u64(bs, BS_GET_FILE_SIZE), 1000u);
  EXPECT_EQ(bs->request(bs, 65), nullptr);  // larger than the buffer

  std::vector<uint8_t> seen;
  // Odd request sizes force the unread bytes to move to the buffer start.
  for (uint32_t n : {1u, 63u, 40u, 64u, 7u}) {
    uint8_t* p = bs->request(bs, n);
    ASSERT_NE(p, nullptr) << n;
    seen.insert(seen.end(), p, p + n);
    EXPECT_EQ(bs->confirm(bs, n), n);
  }
  std::vector<uint8_t> rest(2000);
  uint32_t copied = bs->copy_bytes(bs, rest.data(), 2000);  // buffered bytes, then straight from the file
  seen.insert(seen.end(), rest.begin(), rest.begin() + copied);
  EXPECT_EQ(seen, bytes);
  EXPECT_EQ(ask_u64(bs, BS_GET_POSITION), 1000u);
  EXPECT_EQ(bs->request(bs, 1), nullptr);
  EXPECT_EQ(bs->available(bs), 0u);
  bufstream_close(&bs, 0);
  EXPECT_EQ(bs, nullptr);
}

TEST(FileReader, SwapModeSwapsEveryPairAcrossOddReads) {
  std::string path = test::scratch_dir() + "/swap.bin";
  auto bytes = counting_bytes(101);  // an odd length: the last byte has no partner
  test::write_file(path, bytes);
  std::vector<uint8_t> expected = bytes;
  for (size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);

  for (uint32_t capacity : {7u, 16u, 33u}) {
    bufstream* bs = file_bufstream_open_read(path.c_str(), capacity, nullptr);
    ASSERT_NE(bs, nullptr);
    ASSERT_EQ(bs->aux(bs, 0, BS_SWAP_BYTES, nullptr, 0), 0u);
    std::vector<uint8_t> seen;
    uint32_t sizes[] = {3, 1, 5, 2, 7};
    for (int i = 0; seen.size() < bytes.size(); ++i) {
      uint32_t n = std::min<uint32_t>(sizes[i % 5], static_cast<uint32_t>(bytes.size() - seen.size()));
      if (i % 3 == 2) {
        uint8_t chunk[8];
        ASSERT_EQ(bs->copy_bytes(bs, chunk, n), n);
        seen.insert(seen.end(), chunk, chunk + n);
      } else {
        uint8_t* p = bs->request(bs, n);
        ASSERT_NE(p, nullptr);
        seen.insert(seen.end(), p, p + n);
        bs->confirm(bs, n);
      }
    }
    EXPECT_EQ(seen, expected) << "capacity " << capacity;
    bufstream_close(&bs, 0);
  }
}

TEST(FileReader, PeekingTheFileShowsBytesPastTheBufferWithoutTakingThem) {
  const std::string path = test::scratch_dir() + "/peek.bin";
  const auto bytes = counting_bytes(1000);
  test::write_file(path, bytes);
  bufstream* bs = file_bufstream_open_read(path.c_str(), 64, nullptr);
  ASSERT_NE(bs, nullptr);
  ASSERT_NE(bs->request(bs, 10), nullptr);
  bs->confirm(bs, 10);
  // From the first byte not taken to the end of the file, far past the 64 buffered.
  std::vector<uint8_t> seen(2000);
  ASSERT_EQ(file_bufstream_peek_file(bs, seen.data(), 2000), 990u);
  EXPECT_TRUE(std::equal(bytes.begin() + 10, bytes.end(), seen.begin()));
  const uint8_t* next = bs->request(bs, 1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(*next, bytes[10]);
  // A pipe cannot be looked into, nor a writer.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(ends[0]);
  ASSERT_EQ(write(ends[1], bytes.data(), 100), 100);
  close(ends[1]);
  bufstream* piped = file_bufstream_open_read(pipe_path.c_str(), 64, nullptr);
  ASSERT_NE(piped, nullptr);
  EXPECT_EQ(file_bufstream_peek_file(piped, seen.data(), 100), 0u);
  bufstream* out = file_bufstream_open_write((test::scratch_dir() + "/peek_out.bin").c_str(), 64, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(file_bufstream_peek_file(out, seen.data(), 100), 0u);
  bufstream_close(&out, 1);
  bufstream_close(&piped, 1);
  close(ends[0]);
  bufstream_close(&bs, 1);
}

TEST(FileReader, OpenFailuresReportBufstreamMessages) {
  g_messages.clear();
  std::string missing = test::scratch_dir() + "/none.bin";
  EXPECT_EQ(file_bufstream_open_read(missing.c_str(), 16, collect), nullptr);
  EXPECT_EQ(file_bufstream_open_read(nullptr, 16, collect), nullptr);
  EXPECT_EQ(file_bufstream_open_write((missing + "/x").c_str(), 16, collect), nullptr);
  EXPECT_EQ(file_bufstream_open_update((missing + "/x").c_str(), 16, collect), nullptr);
  EXPECT_EQ(file_bufstream_open_read(std::string(kBufstreamNameSize, 'n').c_str(), 16, collect), nullptr);
  EXPECT_EQ(g_messages,
            (std::vector<std::string>{
                "BUFSTRM:Unable to open file for reading.", "BUFSTRM:Unable to open file for writing",
                "BUFSTRM:Unable to open file for writing.", "BUFSTRM:Unable to open file for reading."}));
  EXPECT_EQ(file_bufstream_open_read(missing.c_str(), 16, nullptr), nullptr);  // no callback: quiet
}

TEST(FileWriter, RequestConfirmAndCopyKeepTheOrder) {
  std::string path = test::scratch_dir() + "/out.bin";
  bufstream* bs = file_bufstream_open_write(path.c_str(), 32, nullptr);
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(bs->flags, 1u);
  EXPECT_EQ(bs->available(bs), 32u);
  EXPECT_EQ(bs->request(bs, 33), nullptr);
  auto bytes = counting_bytes(200);
  size_t at = 0;
  for (uint32_t n : {10u, 20u, 5u, 32u, 1u}) {
    uint8_t* p = bs->request(bs, n);
    ASSERT_NE(p, nullptr);
    std::copy(bytes.begin() + at, bytes.begin() + at + n, p);
    EXPECT_EQ(bs->confirm(bs, n), n);
    at += n;
  }
  EXPECT_EQ(bs->copy_bytes(bs, bytes.data() + at, 100), 100u);  // flushes the buffer first
  at += 100;
  EXPECT_EQ(ask_u64(bs, BS_GET_POSITION), at);
  uint8_t* p = bs->request(bs, 2);
  p[0] = bytes[at];
  p[1] = bytes[at + 1];
  bs->confirm(bs, 2);
  at += 2;
  char name[kBufstreamNameSize];
  EXPECT_EQ(bs->aux(bs, 0, BS_GET_FILENAME, name, sizeof(name)), 0u);
  EXPECT_EQ(name, path);
  EXPECT_EQ(bs->aux(bs, 0, BS_GET_FILENAME, name, static_cast<uint32_t>(path.size())), kAuxFailed);
  EXPECT_EQ(bs->aux(bs, 0, BS_FLUSH, nullptr, 0), 0u);
  EXPECT_EQ(test::read_file(path).size(), at);
  bufstream_close(&bs, 0);
  EXPECT_EQ(test::read_file(path), std::vector<uint8_t>(bytes.begin(), bytes.begin() + at));
}

// Small copies gather in the buffer, large ones go out with it, and a
// buffer filled by requests beyond what copies gather is written first:
// every byte lands in order, whatever mixes the pieces.
TEST(FileWriter, GatheredAndLargePiecesKeepTheOrder) {
  std::string path = test::scratch_dir() + "/mixed.bin";
  constexpr uint32_t kBuffer = 0x40000;
  bufstream* bs = file_bufstream_open_write(path.c_str(), kBuffer, nullptr);
  ASSERT_NE(bs, nullptr);
  const auto bytes = counting_bytes(1 << 20);
  size_t at = 0;
  const auto copy = [&](uint32_t n) {
    ASSERT_EQ(bs->copy_bytes(bs, const_cast<uint8_t*>(bytes.data() + at), n), n);
    at += n;
  };
  const auto request = [&](uint32_t n) {
    uint8_t* room = bs->request(bs, n);
    ASSERT_NE(room, nullptr);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, room);
    ASSERT_EQ(bs->confirm(bs, n), n);
    at += n;
  };
  copy(3840);
  copy(3840);
  copy(300000);       // with the gathered bytes in one write
  request(0x3FF00);   // the buffer now holds more than copies gather
  copy(5000);
  copy(100);
  request(16);
  copy(200000);
  copy(7);
  EXPECT_EQ(ask_u64(bs, BS_GET_POSITION), at);
  bufstream_close(&bs, 0);
  EXPECT_EQ(test::read_file(path), std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at)));
}

TEST(FileWriter, ConfirmBeyondTheRequestIsBounded) {
  std::string path = test::scratch_dir() + "/bounded.bin";
  bufstream* bs = file_bufstream_open_write(path.c_str(), 8, nullptr);
  ASSERT_NE(bs->request(bs, 4), nullptr);
  EXPECT_EQ(bs->confirm(bs, 100), 8u);
  bufstream_close(&bs, 0);
  EXPECT_EQ(test::read_file(path).size(), 8u);
}

struct SplitCase {
  const char* name;
  std::vector<const char*> files;  // after two splits
};

TEST(FileWriter, SplitContinuesInNumberedFiles) {
  const SplitCase cases[] = {{"out.mxf", {"out.mxf", "out001.mxf", "out002.mxf"}},
                             {"clip", {"clip", "clip001", "clip002"}},
                             {"a.b.c", {"a.b.c", "a.b001.c", "a.b002.c"}},
                             {"dir.v1/clip", {"dir.v1/clip", "dir.v1/clip001", "dir.v1/clip002"}}};
  for (const SplitCase& c : cases) {
    std::string dir = test::scratch_dir();
    test::run_command("mkdir -p " + test::shell_quote(dir + "/dir.v1"));
    bufstream* bs = file_bufstream_open_write((dir + "/" + c.name).c_str(), 16, nullptr);
    ASSERT_NE(bs, nullptr) << c.name;
    for (uint8_t file = 0; file < 3; ++file) {
      uint32_t number = ~0u;
      ASSERT_EQ(bs->aux(bs, 0, BS_GET_FILE_NUMBER, &number, sizeof(number)), 0u);
      EXPECT_EQ(number, file);
      uint8_t bytes[3] = {file, file, file};
      ASSERT_EQ(bs->copy_bytes(bs, bytes, 1 + file), 1u + file);
      if (file == 0) {
        ASSERT_EQ(bs->split(bs), 0);
      } else if (file == 1) {
        ASSERT_EQ(bs->aux(bs, 0, BS_SPLIT, nullptr, 0), 0u);
        EXPECT_EQ(ask_u64(bs, BS_GET_POSITION), 0u);
      }
    }
    bufstream_close(&bs, 0);
    for (uint8_t file = 0; file < 3; ++file)
      EXPECT_EQ(test::read_file(dir + "/" + c.files[file]), std::vector<uint8_t>(1 + file, file))
          << c.files[file];
  }
}

TEST(FileWriter, FreeAfterDoneOnlyReleasesTheRecord) {
  std::string path = test::scratch_dir() + "/done.bin";
  bufstream* bs = file_bufstream_open_update(path.c_str(), 16, nullptr);
  ASSERT_NE(bs, nullptr);
  uint8_t byte = 7;
  bs->copy_bytes(bs, &byte, 1);
  bs->done(bs, 0);
  EXPECT_EQ(bs->state, nullptr);
  bs->free(bs);
  EXPECT_EQ(test::read_file(path), std::vector<uint8_t>{7});

  // The update opener keeps the existing bytes and starts at the beginning.
  bs = file_bufstream_open_update(path.c_str(), 16, nullptr);
  byte = 9;
  bs->copy_bytes(bs, &byte, 1);
  bs->free(bs);  // done(0) first
  EXPECT_EQ(test::read_file(path), std::vector<uint8_t>{9});
}

TEST(FileWriter, WriteFailureIsNeverReportedAsSuccess) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  bufstream* bs = file_bufstream_open_write("/dev/full", 4, nullptr);
  ASSERT_NE(bs, nullptr);
  std::vector<uint8_t> bytes(1 << 16, 1);
  EXPECT_EQ(bs->copy_bytes(bs, bytes.data(), static_cast<uint32_t>(bytes.size())), 0u);
  EXPECT_EQ(bs->request(bs, 4), nullptr);
  bufstream_close(&bs, 0);
}

}  // namespace

namespace {

// The descriptor this process holds on the file, or -1.
FileSpan& span_of_nothing() {
  static FileSpan span;
  return span;
}

int descriptor_of(const std::string& path) {
  for (int fd = 0; fd < 1024; ++fd) {
    char link[PATH_MAX] = {};
    const std::string entry = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(entry.c_str(), link, sizeof(link) - 1);
    if (length > 0 && path == std::string(link, static_cast<size_t>(length))) return fd;
  }
  return -1;
}

}  // namespace

// A reader hands bytes on unread (buffered ones too: the file holds them)
// from a file that holds them all; the writer copies them between its own
// bytes, in order; reading goes on after the spans.
TEST(FileSpans, GoFromReaderToWriterInOrder) {
  const std::string in_path = test::scratch_dir() + "/span_in.bin";
  const std::string out_path = test::scratch_dir() + "/span_out.bin";
  const auto bytes = counting_bytes(5000);
  test::write_file(in_path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4000));
  bufstream* in = file_bufstream_open_read(in_path.c_str(), 64, nullptr);
  bufstream* out = file_bufstream_open_write(out_path.c_str(), 64, nullptr);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(file_bufstream_copies_spans(out));
  EXPECT_FALSE(file_bufstream_copies_spans(in));
  EXPECT_FALSE(file_bufstream_take_span(out, 100, &span_of_nothing()));  // a writer gives none

  // Within the buffered bytes, then beyond them.
  uint8_t* first = in->request(in, 10);  // the reader buffers 64 bytes
  ASSERT_NE(first, nullptr);
  const std::vector<uint8_t> head(first, first + 10);
  in->confirm(in, 10);
  FileSpan buffered;
  ASSERT_TRUE(file_bufstream_take_span(in, 20, &buffered));
  EXPECT_EQ(buffered.offset, 10u);
  uint8_t* next = in->request(in, 4);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next[0], bytes[30]);
  FileSpan span;
  ASSERT_TRUE(file_bufstream_take_span(in, 1034, &span));
  EXPECT_EQ(span.offset, 30u);
  EXPECT_EQ(span.size, 1034u);
  EXPECT_EQ(ask_u64(in, BS_GET_POSITION), 1064u);
  FileSpan later;
  EXPECT_FALSE(file_bufstream_take_span(in, 3000, &later));  // past the end of the file
  // The file grows: the span is there now.
  test::write_file(in_path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(file_bufstream_take_span(in, 3000, &later));
  std::vector<uint8_t> tail(1000);
  EXPECT_EQ(in->copy_bytes(in, tail.data(), 1000), 936u);  // reading goes on behind the spans
  EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 936, bytes.begin() + 4064));

  ASSERT_EQ(out->copy_bytes(out, const_cast<uint8_t*>(head.data()), 10), 10u);
  EXPECT_TRUE(file_bufstream_copy_span(out, buffered));
  EXPECT_TRUE(file_bufstream_copy_span(out, span));
  ASSERT_EQ(out->copy_bytes(out, const_cast<uint8_t*>(head.data()), 5), 5u);
  EXPECT_TRUE(file_bufstream_copy_span(out, later));
  EXPECT_EQ(ask_u64(out, BS_GET_POSITION), 64u + 1000 + 5 + 3000);
  EXPECT_FALSE(file_bufstream_copy_span(in, span));  // a reader copies none
  bufstream_close(&out, 0);
  std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + 1064);
  expected.insert(expected.end(), bytes.begin(), bytes.begin() + 5);
  expected.insert(expected.end(), bytes.begin() + 1064, bytes.begin() + 4064);
  EXPECT_EQ(test::read_file(out_path), expected);

  // In swap mode the bytes must pass through the reader.
  test::write_file(in_path, std::vector<uint8_t>(6000, 1));
  ASSERT_EQ(in->aux(in, 0, BS_SWAP_BYTES, nullptr, 0), 0u);
  EXPECT_FALSE(file_bufstream_take_span(in, 2, &span));
  bufstream_close(&in, 0);
}

// Where the kernel cannot join the files (here an output opened for
// appending, which neither kernel copy takes) the writer copies through its
// own buffer; a span the input no longer holds, or one the output cannot
// take, fails the output when it is copied.
TEST(FileSpans, FallBackToTheWritersBufferAndFailWhenShort) {
  const std::string in_path = test::scratch_dir() + "/fallback_in.bin";
  const std::string out_path = test::scratch_dir() + "/fallback_out.bin";
  const auto bytes = counting_bytes(100000);
  test::write_file(in_path, bytes);
  const int in_fd = open(in_path.c_str(), O_RDONLY);
  ASSERT_GE(in_fd, 0);
  bufstream* out = file_bufstream_open_write(out_path.c_str(), 4096, nullptr);
  ASSERT_NE(out, nullptr);
  const int out_fd = descriptor_of(out_path);
  ASSERT_GE(out_fd, 0);
  ASSERT_EQ(fcntl(out_fd, F_SETFL, fcntl(out_fd, F_GETFL) | O_APPEND), 0);
  // Two spans that continue each other are copied as one.
  EXPECT_TRUE(file_bufstream_copy_span(out, FileSpan{in_fd, 10, 20000}));
  EXPECT_TRUE(file_bufstream_copy_span(out, FileSpan{in_fd, 20010, 30000}));
  EXPECT_TRUE(file_bufstream_copy_span(out, FileSpan{in_fd, 0, 10}));
  EXPECT_EQ(out->aux(out, 0, BS_FLUSH, nullptr, 0), 0u);
  // The file ends before the span does: the copy fails when it is made.
  EXPECT_TRUE(file_bufstream_copy_span(out, FileSpan{in_fd, 99990, 20}));
  uint8_t byte = 1;
  EXPECT_EQ(out->copy_bytes(out, &byte, 1), 0u);
  EXPECT_FALSE(file_bufstream_copy_span(out, FileSpan{in_fd, 0, 10}));  // the output has failed
  bufstream_close(&out, 0);
  std::vector<uint8_t> expected(bytes.begin() + 10, bytes.begin() + 50010);
  expected.insert(expected.end(), bytes.begin(), bytes.begin() + 10);
  const std::vector<uint8_t> written = test::read_file(out_path);
  ASSERT_GE(written.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.begin()));

  if (access("/dev/full", W_OK) == 0) {
    bufstream* full = file_bufstream_open_write("/dev/full", 64, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(file_bufstream_copy_span(full, FileSpan{in_fd, 0, 1000}));
    EXPECT_EQ(full->aux(full, 0, BS_FLUSH, nullptr, 0), kAuxFailed);
    bufstream_close(&full, 0);
  }
  close(in_fd);
}

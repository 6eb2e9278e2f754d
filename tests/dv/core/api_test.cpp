// The C API: the public header compiles as C, FOURCCs map per direction,
// handles open and close, and the buffer calls fail cleanly and release the
// handle lock.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "dv/core/pixel_format.h"
#include "korvan/korvan.h"
#include "tests/common/test_support.h"

namespace {

TEST(PublicHeader, CompilesAsStrictC) {
  if (!test::have_tool("cc")) GTEST_SKIP() << "no C compiler";
  // The shell's printf writes a one-line program into the compiler's standard input. The
  // pipeline's exit code is the compiler's, and 2>&1 puts its diagnostics into the output shown on
  // failure.
  const auto result = test::run_command(
      "printf '#include \"korvan/korvan.h\"\\nint main(void) { return (int)sizeof(DVInfo); }\\n' | "
      "cc -std=c11 -pedantic -Wall -Wextra -Werror -fsyntax-only -I " +
      test::shell_quote(test::source_path("include")) + " -x c - 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
}

TEST(PixelFormats, FourccTablePerDirection) {
  struct Case {
    uint32_t fourcc;
    uint32_t decode;  // 0: rejected
    uint32_t encode;
  };
  // BGRA is the one row accepted both ways with different formats, 0x4323 for decoding and 0x4324
  // for encoding. R555 and R565 can be decoded but not encoded.
  const Case cases[] = {
      {kDVFourCC_YUY2, 0x2332, 0x2332},   {kDVFourCC_YUYV, 0x2332, 0x2332},
      {kDVFourCC_YuYv, 0x12332, 0x12332}, {kDVFourCC_UYVY, 0x2331, 0x2331},
      {kDVFourCC_UyVy, 0x12331, 0x12331}, {kDVFourCC_BGR3, 0x3320, 0x3320},
      {kDVFourCC_R24C, 0x13320, 0x13320}, {kDVFourCC_BGR4, 0x4323, 0x4323},
      {kDVFourCC_BGRA, 0x4323, 0x4324},   {kDVFourCC_R32C, 0x14323, 0x14323},
      {kDVFourCC_VUYA, 0x4330, 0x4330},   {kDVFourCC_R555, 0x2326, 0},
      {kDVFourCC_R565, 0x2325, 0},        {0x3231564E /* NV12 */, 0, 0},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto decode = dv_pixel_format_from_fourcc(c.fourcc, DVDirection::kDecode);
    const auto encode = dv_pixel_format_from_fourcc(c.fourcc, DVDirection::kEncode);
    // A rejected code gives an empty optional, which value_or turns into the table's 0.
    EXPECT_EQ(decode.value_or(DVPixelFormat(0)), c.decode) << std::hex << c.fourcc;
    EXPECT_EQ(encode.value_or(DVPixelFormat(0)), c.encode) << std::hex << c.fourcc;
  }
  // The codes spell their FOURCC in memory.
  const uint32_t yuy2 = kDVFourCC_YUY2;
  // This holds on a little-endian host, where the lowest byte comes first: 0x3231564E lies in
  // memory as 4E 56 31 32, "NV12".
  EXPECT_EQ(std::memcmp(&yuy2, "YUY2", 4), 0);
  EXPECT_EQ(dv_pixel_bytes(kDVPixelVUYA), 4u);
  EXPECT_EQ(dv_pixel_bytes(kDVPixelRGB565), 2u);
}

TEST(Handle, OpensAndCloses) {
  DVDone(nullptr);
  DVHandle* handle = DVNew();
  ASSERT_NE(handle, nullptr);
  DVDone(handle);
}

TEST(BufferCalls, NullHandleAndUnknownFourccFail) {
  // The picture has room for four bytes per pixel, while the calls pass a pitch of 1440, which is
  // 720 pixels at two bytes.
  std::vector<uint8_t> frame(144000), picture(720 * 576 * 4);
  EXPECT_EQ(DVDecompressBuffer(nullptr, frame.data(), 144000, picture.data(), 1440, 720, 576, 0,
                               kDVFourCC_UYVY, 0, 0),
            0);
  EXPECT_EQ(DVCompressBuffer(nullptr, picture.data(), 1440, frame.data(), 0, 720, 576, 0, 0,
                             kDVFourCC_UYVY),
            0);
  // With a real handle, the unknown FOURCC is what the calls below have to refuse; the two
  // functions without a handle parameter must refuse it too.
  DVHandle* handle = DVNew();
  ASSERT_NE(handle, nullptr);
  const uint32_t unknown = 0x3231564E;
  EXPECT_EQ(DVDecompressBuffer(handle, frame.data(), 144000, picture.data(), 1440, 720, 576, 0,
                               unknown, 0, 0),
            0);
  EXPECT_EQ(DecompressBuffer_DV(frame.data(), 144000, picture.data(), 1440, 720, 576, 0, unknown, 0,
                                0),
            0);
  EXPECT_EQ(DVCompressBuffer(handle, picture.data(), 1440, frame.data(), 0, 720, 576, 0, 0, unknown),
            0);
  EXPECT_EQ(CompressBuffer_DV(picture.data(), 1440, frame.data(), 0, 720, 576, 0, 0, unknown), 0);
  DVDone(handle);
}

TEST(BufferCalls, RejectedEncodeReleasesTheLock) {
  DVHandle* handle = DVNew();
  ASSERT_NE(handle, nullptr);
  std::vector<uint8_t> frame(144000), picture(720 * 576 * 2);
  // R555 has a decode format but no encode format, so this call is refused for its pixel format
  // although the handle and buffers are real.
  EXPECT_EQ(DVCompressBuffer(handle, picture.data(), 1440, frame.data(), 0, 720, 576, 0, 0,
                             kDVFourCC_R555),
            0);
  // A later call on the same handle, here from another thread, gets the
  // lock (it would hang if the failure had kept it).
  std::thread other([&] {
    // The results are not looked at, since what counts is that both calls return.
    DVCompressBuffer(handle, picture.data(), 1440, frame.data(), 0, 720, 576, 0, 0,
                     kDVFourCC_R565);
    DVDecompressBuffer(handle, frame.data(), 144000, picture.data(), 1440, 720, 576, 0,
                       kDVFourCC_UYVY, 0, 0);
  });
  // A lock still held would show here as a join that does not return, not as a failed expectation.
  other.join();
  DVDone(handle);
}

}  // namespace

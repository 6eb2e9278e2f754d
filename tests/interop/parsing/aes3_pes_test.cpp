// SMPTE 302M audio that ffmpeg muxes into a transport stream: the 4-byte
// header of every PES payload gives the channel count and sample size
// ffprobe reports and the payload's audio size, and four equal headers
// confirm the stream.
#include <gtest/gtest.h>

#include "parsing/elementary/aes3/aes3_headers.h"
#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/text.h"
#include "tests/parsing/support/pes_payloads.h"

namespace {

using test_parsing::Text;

TEST(Aes3InPes, HeadersMatchFfprobe) {
  const std::string dir = test::scratch_dir();
  const std::pair<const char*, int> layouts[] = {{"stereo", 2}, {"quad", 4}, {"5.1", 6}, {"7.1", 8}};
  const std::pair<const char*, int> depths[] = {{"s16", 16}, {"s32", 20}, {"s32", 24}};
  // Every layout at every depth from one ffmpeg start: one output each.
  std::string outputs;
  for (const auto& [layout, channels] : layouts) {
    for (const auto& [format, bits] : depths) {
      outputs += Text(" -af aformat=channel_layouts=", layout, " -c:a s302m -strict -2 -sample_fmt ", format,
                      " -bits_per_raw_sample ", bits, " -fflags +bitexact -f mpegts ",
                      test::shell_quote(Text(dir, "/", channels, "_", bits, ".ts")));
    }
  }
  ASSERT_EQ(test::run_command("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                              "sine=frequency=440:sample_rate=48000:duration=0.2" +
                              outputs + " 2>&1")
                .exit_code,
            0);
  for (const auto& [layout, channels] : layouts) {
    for (const auto& [format, bits] : depths) {
      SCOPED_TRACE(Text(layout, " ", bits));
      const std::string path = Text(dir, "/", channels, "_", bits, ".ts");
      const auto streams = test_parsing::Probe(path, "-show_entries stream=channels,bits_per_raw_sample");
      // The stream is listed under its program and on its own.
      ASSERT_FALSE(streams.empty());
      ASSERT_EQ(streams.back().Get("channels"), Text(channels));
      ASSERT_EQ(streams.back().Get("bits_per_raw_sample"), Text(bits));
      const auto payloads = test_parsing::TransportStreamPayloads(test::read_file(path), 0xBD);
      ASSERT_GE(payloads.size(), 5u);
      SPL_AES3::AES3StreamDescriptor descriptor;
      for (size_t i = 0; i < payloads.size(); ++i) {
        const auto& payload = payloads[i].bytes;
        SPL_AES3::AES3Hdr header;
        ASSERT_TRUE(header.Parse(payload.data(), static_cast<uint32_t>(payload.size()))) << i;
        EXPECT_EQ(int{header.channels}, channels);
        EXPECT_EQ(int{header.bitsPerSample}, bits);
        EXPECT_EQ(header.audio_packet_size + SPL_AES3::kAES3HeaderSize, payload.size()) << i;
        EXPECT_FALSE(descriptor.Detect(payload.data(), static_cast<uint32_t>(payload.size())));
        EXPECT_EQ(descriptor.IsConfirmed(), i >= 3) << i;
      }
    }
  }
}

}  // namespace

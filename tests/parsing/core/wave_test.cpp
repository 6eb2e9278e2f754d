// The RIFF/WAVE header reader.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/core/wave.h"
#include "tests/parsing/support/byte_builder.h"

namespace {

using test_parsing::Bytes;
using test_parsing::Join;

// Builds little-endian RIFF headers from small byte helpers and checks where the parse places the
// data size, what it refuses, and that the detector finds a header behind other bytes. Head
// supplies the fixed 36 bytes, and the cases append what follows, such as an extension, a fact
// chunk or the data identifier alone. The parse expects the header at the first byte it is given,
// while the detector searches for that place.
Bytes Text(const char* four) { return Bytes(four, four + 4); }
Bytes LE16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes LE32(uint32_t v) { return Join({LE16(v & 0xFFFF), LE16(v >> 16)}); }

// RIFF header and format chunk up to bits per sample (36 bytes).
Bytes Head(uint32_t riffSize, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  // Bits round up to whole bytes per sample: 18 bits give (18 + 7) / 8 = 3 bytes, so two channels
  // align to 6.
  const uint32_t align = channels * ((bits + 7) / 8);
  // The format size stays 16 even when a case appends an extension, so the parse cannot learn of
  // the extension from it.
  return Join({Text("RIFF"), LE32(riffSize), Text("WAVE"), Text("fmt "), LE32(16), LE16(tag), LE16(channels),
               LE32(rate), LE32(rate * align), LE16(align), LE16(bits)});
}

uint32_t Size(const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

TEST(WaveHeader, CanonicalExtensibleAndFactLayouts) {
  struct Case {
    Bytes bytes;
    uint32_t offset, extension, containerBits;
  };
  // The offset is that of the size field just after "data". With a 22-byte extension it is 36 + 2
  // + 22 + 4 = 64; with 32 bytes and a 12-byte fact chunk, 36 + 2 + 32 + 12 + 4 = 86. Most cases
  // end right at that offset, so the size itself need not be in the block.
  const Case cases[] = {
      {Join({Head(1000, 1, 2, 48000, 24), Text("data"), LE32(100)}), 40, 0, 24},
      {Join({Head(1000, 0xFFFE, 2, 48000, 24), LE16(22), Bytes(22, 0), Text("data"), LE32(100)}), 64, 22, 24},
      {Join({Head(1000, 2, 2, 48000, 4), LE16(32), Bytes(32, 0), Text("fact"), LE32(4), LE32(9), Text("data")}),
       86, 32, 8},
      {Join({Head(1000, 1, 2, 48000, 18), LE16(0), Text("data")}), 42, 0, 24},
      {Join({Head(1000, 1, 2, 48000, 22), Text("data")}), 40, 0, 24},
      {Join({Head(1000, 1, 2, 48000, 10), Text("data")}), 40, 0, 16},
      {Join({Head(1000, 1, 2, 48000, 12), Text("data")}), 40, 0, 16},
      {Join({Head(1000, 1, 2, 48000, 8), Text("data")}), 40, 0, 8},
  };
  for (const Case& c : cases) {
    SPL_Wave::WaveHdr header;
    ASSERT_TRUE(header.Parse(c.bytes.data(), Size(c.bytes))) << c.offset;
    EXPECT_EQ(header.dataSizeOffset, c.offset);
    EXPECT_EQ(header.extensionSize, c.extension);
    EXPECT_EQ(header.containerBits, c.containerBits);
    // 1000 less the 8 bytes that hold the RIFF identifier and size.
    EXPECT_EQ(header.riffSize, 992u);
    EXPECT_EQ(header.channels, 2u);
    EXPECT_EQ(header.sampleRate, 48000u);
    // Without the "data" identifier the header is refused, at every cut.
    for (uint32_t cut = 0; cut < c.offset; ++cut) {
      const Bytes part(c.bytes.begin(), c.bytes.begin() + cut);
      EXPECT_FALSE(header.Parse(part.data(), cut)) << c.offset << " " << cut;
    }
  }
}

TEST(WaveHeader, RefusesWhatItCannotPlaceInsideTheBlock) {
  SPL_Wave::WaveHdr header;
  // A chunk before "data" reads as an extension size far past the block.
  const Bytes list = Join({Head(1000, 1, 2, 48000, 16), Text("LIST"), LE32(14), Text("INFO"), Bytes(10, 0),
                           Text("data")});
  // The letters LI read as 0x494C, an extension of 18764 bytes in a 62-byte block.
  EXPECT_FALSE(header.Parse(list.data(), Size(list)));
  // Format tag 0 needs "data" right after the format fields.
  const Bytes untagged = Join({Head(1000, 0, 2, 48000, 16), LE16(0), Text("data")});
  EXPECT_FALSE(header.Parse(untagged.data(), Size(untagged)));
  // A RIFF size below 8 reads as 0, not as a wrapped count.
  const Bytes small = Join({Head(4, 1, 1, 44100, 16), Text("data")});
  ASSERT_TRUE(header.Parse(small.data(), Size(small)));
  // An unsigned 4 - 8 would wrap to 4294967292.
  EXPECT_EQ(header.riffSize, 0u);
  const Bytes wrongForm = Join({Text("RIFF"), LE32(100), Text("AVI "), Bytes(40, 0)});
  EXPECT_FALSE(header.Parse(wrongForm.data(), Size(wrongForm)));
  EXPECT_FALSE(header.Parse(nullptr, 100));
}

TEST(WaveStreamDetector, FindsTheHeaderAnywhereWithoutReadingPastTheBlock) {
  const Bytes wave = Join({Head(1000, 1, 2, 48000, 24), Text("data")});
  SPL_Wave::WaveStreamDetector detector;
  for (size_t lead : {0, 3, 17}) {
    const Bytes block = Join({Bytes(lead, 'R'), wave});
    EXPECT_TRUE(detector.Detect(block.data(), Size(block))) << lead;
    // Counted from the header's own start, so the lead does not change it.
    EXPECT_EQ(detector.GetHeader().dataSizeOffset, 40u);
    const SPL_Wave::WaveStreamDetector copy(detector);
    EXPECT_TRUE(copy.IsDetected());
    EXPECT_EQ(copy.GetHeader().containerBits, 24u);
  }
  // "RIFF" in the last bytes of a block.
  SPL_Wave::WaveStreamDetector other;
  for (size_t keep = 0; keep < wave.size(); ++keep) {
    const Bytes block = Join({Bytes(20, 0), Bytes(wave.begin(), wave.begin() + static_cast<long>(keep))});
    EXPECT_FALSE(other.Detect(block.data(), Size(block))) << keep;
  }
  // The same detector saw all 40 cuts, so none of them left a detection behind.
  EXPECT_FALSE(other.IsDetected());
}

}  // namespace

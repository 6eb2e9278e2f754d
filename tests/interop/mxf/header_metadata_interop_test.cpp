// Outside readers on our header metadata: files assembled around it by hand
// (partition packs and essence elements) must be understood by ffprobe and
// mediainfo as the header describes them.
#include <gtest/gtest.h>

#include <string>

#include "mxf/klv/ul_dictionary.h"
#include "mxf/metadata/coding_settings.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/mxf/support/header_builders.h"
#include "tests/mxf/support/scoped_sources.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Divides the size of the DV file into whole frames; a partial frame at the end is left out of the
// essence and of the comparison.
constexpr uint32_t kDV50FrameBytes = 288000;

// Writes the low bytes of value, most significant first: Put(out, 0x15010500, 4) appends 15 01 05
// 00. Bits above the given width are dropped without notice, so callers must pick a width that
// holds the value.
void Put(Bytes& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The fields that differ between the packs of one file. Offsets count from the first byte of the
// file. Only the header pack gives a nonzero header_bytes, and only the body pack names an essence
// stream in body_sid.
struct PackFields {
  uint8_t kind;  // 2 header, 3 body, 4 footer
  uint64_t this_partition, previous, footer, header_bytes;
  uint32_t body_sid;
};

// A closed and complete partition pack of a profile, filled up to its grid.
Bytes PartitionPack(uint32_t profile, const PackFields& f, const std::vector<Bytes>& essence_containers) {
  // The profile supplies the grid and the operational pattern, so the pack agrees with the
  // settings under test. The check is an EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  CMXFCodingSettings settings;
  EXPECT_EQ(settings.SetProfile(profile, false), 0);
  Bytes value;
  Put(value, 1, 2);
  Put(value, 2, 2);
  Put(value, settings.kag, 4);
  Put(value, f.this_partition, 8);
  Put(value, f.previous, 8);
  Put(value, f.footer, 8);
  Put(value, f.header_bytes, 8);
  Put(value, 0, 8);  // index bytes
  Put(value, 0, 4);  // IndexSID
  Put(value, 0, 8);  // body offset
  Put(value, f.body_sid, 4);
  value.insert(value.end(), settings.operational_pattern.Data(), settings.operational_pattern.Data() + 16);
  // The labels form a batch: the item count, the item size of 16, then the items. The fields
  // before it take 80 bytes, so one label makes a value of 104 bytes and each further label adds
  // 16.
  Put(value, essence_containers.size(), 4);
  Put(value, 16, 4);
  for (const Bytes& label : essence_containers) value.insert(value.end(), label.begin(), label.end());
  // Sixteen key bytes and 0x83, which announces a length of three bytes. The kind picks header,
  // body or footer, and the 04 after it marks the partition as closed and complete, which the
  // mediainfo checks look for.
  Bytes pack = {0x06, 0x0E, 0x2B, 0x34, 0x02,   0x05, 0x01, 0x01, 0x0D,
                0x01, 0x02, 0x01, 0x01, f.kind, 0x04, 0x00, 0x83};
  Put(pack, value.size(), 3);
  pack.insert(pack.end(), value.begin(), value.end());
  // A grid of 1 needs no filler. Otherwise the 20 bytes of the filler's own key and length count
  // too: with a grid of 512, a pack of 124 bytes gets 512 - 144 = 368 zeros, and 124 + 20 + 368 is
  // 512. If pack and filler head already end on the grid, a full grid unit of zeros follows.
  if (settings.kag > 1) {
    const uint64_t fill = settings.kag - (pack.size() + 20) % settings.kag;
    const Bytes fill_key = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03,
                            0x01, 0x02, 0x10, 0x01, 0,    0,    0,    0x83};
    pack.insert(pack.end(), fill_key.begin(), fill_key.end());
    Put(pack, fill, 3);
    pack.insert(pack.end(), fill, 0);
  }
  return pack;
}

// Lays out header pack, header metadata, body pack, one essence element with the whole clip, and
// footer pack. The essence is real DV, so the readers can compare what they decode with what the
// header claims.
TEST(HeaderMetadataInterop, OPAtomDVFileReadsAsItsHeaderSays) {
  if (!test::have_tool("ffprobe") || !test::have_tool("mediainfo"))
    GTEST_SKIP() << "ffprobe or mediainfo missing";
  const Bytes dv = test::read_file(test::corpus_path("dv/dv50_pal_16x9.dv"));
  // Ensures at least one frame, so neither the essence nor the expected packet count can be zero.
  ASSERT_GE(dv.size(), kDV50FrameBytes);
  const uint64_t frames = dv.size() / kDV50FrameBytes;

  Bytes header;
  {
    // The inner block ends the lifetime of the sources as soon as the header is built.
    test::ScopedSources sources;
    header = hmtest::BuildP2Header(frames, hmtest::P2File::kVideo);
  }
  ASSERT_FALSE(header.empty());
  const Bytes dv_container = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                              0x0D, 0x01, 0x03, 0x01, 0x02, 0x02, 0x51, 0x02};
  // The header pack must hold the footer offset, which depends on the size of the packs. All
  // fields have fixed widths, so a pack with zeros, the same profile and the same number of labels
  // has the final size and can be measured first.
  const uint64_t pack_size = PartitionPack(3, {2, 0, 0, 0, 0, 0}, {dv_container}).size();
  // 0x87 announces a length of seven bytes, which is why the next Put writes 7. The wider length
  // leaves room for a whole clip in a single element.
  Bytes essence = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D,
                   0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01, 0x87};
  Put(essence, frames * kDV50FrameBytes, 7);
  essence.insert(essence.end(), dv.begin(),
                 dv.begin() + static_cast<std::ptrdiff_t>(frames * kDV50FrameBytes));
  // The body partition starts right behind the header metadata, the footer behind the body pack
  // and the essence. Both sums must follow the order of the inserts below, or the packs point to
  // wrong places.
  const uint64_t body = pack_size + header.size();
  const uint64_t footer = body + pack_size + essence.size();

  Bytes file = PartitionPack(3, {2, 0, 0, footer, header.size(), 0}, {dv_container});
  file.insert(file.end(), header.begin(), header.end());
  // The previous partition is the header at offset 0. Stream 2 is the essence that follows this
  // pack.
  const Bytes body_pack = PartitionPack(3, {3, body, 0, footer, 0, 2}, {dv_container});
  file.insert(file.end(), body_pack.begin(), body_pack.end());
  file.insert(file.end(), essence.begin(), essence.end());
  // The footer names its own position twice, as this partition and as the footer, and links back
  // to the body.
  const Bytes footer_pack = PartitionPack(3, {4, footer, body, footer, 0, 0}, {dv_container});
  file.insert(file.end(), footer_pack.begin(), footer_pack.end());
  const std::string dir = test::scratch_dir();
  const std::string path = dir + "/p2_video.mxf";
  test::write_file(path, file);

  // ffprobe fills nb_read_packets only with -count_packets, which makes it read the essence
  // through instead of trusting the header's duration.
  const test::ProbedFile probed =
      test::probe_file(path,
                       "-count_packets -select_streams 0 -show_entries stream=codec_name,width,height,"
                       "r_frame_rate,display_aspect_ratio,duration,nb_read_packets:format_tags");
  ASSERT_EQ(probed.streams.size(), 1u);
  // The duration is fixed: 0.160000 s at 25 frames per second is four frames, so the corpus file
  // must hold exactly four whole frames.
  test::expect_entries(probed.streams[0], {{"codec_name", "dvvideo"},
                                           {"width", "720"},
                                           {"height", "576"},
                                           {"r_frame_rate", "25/1"},
                                           {"display_aspect_ratio", "16:9"},
                                           {"duration", "0.160000"},
                                           {"nb_read_packets", std::to_string(frames)}});
  test::expect_entries(probed.format, {{"tag:company_name", "Panasonic"},
                                       {"tag:material_package_name", "ABC123"},
                                       {"tag:timecode", "00:00:00:00"},
                                       {"tag:product_uid", "060e2b34-0101-0109-0e0e-010101000001"}});

  // The essence the header points at comes out unchanged.
  const std::string copy = dir + "/copy.dv";
  // Stream copy into the rawvideo format writes the packets as they are, without decoding, so the
  // result can be compared byte by byte.
  test::run_command("ffmpeg -v error -i " + test::shell_quote(path) + " -map 0:0 -c copy -f rawvideo -y " +
                    test::shell_quote(copy));
  EXPECT_EQ(test::read_file(copy),
            Bytes(dv.begin(), dv.begin() + static_cast<std::ptrdiff_t>(frames * kDV50FrameBytes)));

  const std::string info = test::run_command("mediainfo " + test::shell_quote(path)).output;
  EXPECT_NE(info.find("OP-Atom"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  // The run of blanks is the column padding of mediainfo's text report and part of the match.
  EXPECT_NE(info.find("Package name                             : ABC123"), std::string::npos) << info;
}

// One frame-wrapped essence element keyed by its track number.
Bytes Element(uint32_t track_number, const Bytes& data) {
  // Twelve fixed key bytes are completed to sixteen by the track number. The length has three
  // bytes, so data must stay below 16 MiB.
  Bytes element = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01};
  Put(element, track_number, 4);
  element.push_back(0x83);
  Put(element, data.size(), 3);
  element.insert(element.end(), data.begin(), data.end());
  return element;
}

// Same layout as the OP-Atom test, but with two container labels and one content package of
// separate picture and sound elements.
TEST(HeaderMetadataInterop, OP1aHeaderDescribesItsStreams) {
  if (!test::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  Bytes header;
  {
    test::ScopedSources sources;
    header = hmtest::BuildXdcamHeader(300);
  }
  ASSERT_FALSE(header.empty());
  const uint8_t* mpeg = mxf_ul_by_name("MPEGESFrameWrap");
  const uint8_t* aes3 = mxf_ul_by_name("AES3_382_FrameWrap");
  const std::vector<Bytes> labels = {Bytes(mpeg, mpeg + 16), Bytes(aes3, aes3 + 16)};
  // One content package: the picture (the whole test stream) and four sound
  // elements of silence, keyed with the track numbers of the header.
  Bytes essence = Element(0x15010500, test::read_file(test::corpus_path("mpeg2/422p_hl_1080i2997.m2v")));
  for (uint32_t k = 0; k < 4; ++k) {
    // A frame at 30000/1001 lasts 48000 * 1001 / 30000 = 1601.6 samples, rounded up here to 1602
    // samples of 3 bytes. The elements use track numbers 0x16040300 to 0x16040303.
    const Bytes element = Element(0x16040300 + k, Bytes(3 * 1602, 0));
    essence.insert(essence.end(), element.begin(), element.end());
  }
  // Measured with the same two labels as the real packs, since the label count changes the size.
  const uint64_t pack_size = PartitionPack(0, {2, 0, 0, 0, 0, 0}, labels).size();
  const uint64_t body = pack_size + header.size();
  const uint64_t footer = body + pack_size + essence.size();
  Bytes file = PartitionPack(0, {2, 0, 0, footer, header.size(), 0}, labels);
  file.insert(file.end(), header.begin(), header.end());
  const Bytes body_pack = PartitionPack(0, {3, body, 0, footer, 0, 2}, labels);
  file.insert(file.end(), body_pack.begin(), body_pack.end());
  file.insert(file.end(), essence.begin(), essence.end());
  const Bytes footer_pack = PartitionPack(0, {4, footer, body, footer, 0, 0}, labels);
  file.insert(file.end(), footer_pack.begin(), footer_pack.end());
  const std::string path = test::scratch_dir() + "/xdcam.mxf";
  test::write_file(path, file);

  const test::ProbedFile probed = test::probe_file(
      path,
      "-show_entries "
      "stream=codec_name,width,height,r_frame_rate,sample_rate,channels,bits_per_sample:format_tags");
  ASSERT_FALSE(probed.streams.empty());
  test::expect_entries(
      probed.streams[0],
      {{"codec_name", "mpeg2video"}, {"width", "1920"}, {"height", "1080"}, {"r_frame_rate", "30000/1001"}});
  // Counts the streams that match in all four properties. Streams of another kind do not disturb
  // the count, but a sound track with one wrong property is missing from it.
  size_t sound_tracks = 0;
  for (const test::ProbeEntries& stream : probed.streams)
    sound_tracks += stream.get("codec_name") == "pcm_s24le" && stream.get("sample_rate") == "48000" &&
                    stream.get("channels") == "1" && stream.get("bits_per_sample") == "24";
  EXPECT_EQ(sound_tracks, 4u);
  test::expect_entries(probed.format, {{"tag:operational_pattern_ul", "060e2b34.04010101.0d010201.01010900"},
                                       {"tag:company_name", "SONY"},
                                       {"tag:product_version", "1.20"},
                                       {"tag:timecode", "01:00:00;00"}});

  // A plain return instead of a skip: the ffprobe checks above have run and should count as a
  // pass.
  if (!test::have_tool("mediainfo")) return;
  const std::string info = test::run_command("mediainfo " + test::shell_quote(path)).output;
  EXPECT_NE(info.find("OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
}

}  // namespace

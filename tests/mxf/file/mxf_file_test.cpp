// The MXF file writer driven as the engine drives it, its requests applied to
// a byte image and the image walked KLV by KLV.
#include "mxf/file/mxf_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "mxf/klv/mxf_errors.h"
#include "mxf/klv/ul_dictionary.h"
#include "tests/mxf/support/klv_walker.h"
#include "tests/mxf/support/request_host.h"
#include "tests/mxf/support/scoped_sources.h"
#include "tests/mxf/support/writer_builders.h"

namespace {

using mxftest::FileLayout;
using mxftest::RequestHost;
using mxftest::Writer;

// Interlaced, so the header test below expects the heights of one field in the descriptor: 540,
// and 544 as stored.
MXFStreamDescription Video1080i() {
  MXFStreamDescription video;
  video.horizontal_size = 1920;
  video.vertical_size = 1080;
  video.progressive_sequence = false;
  video.bit_rate = 50000000;
  video.vbv_delay = 0xFFFF;
  video.profile = 6;
  video.level = 4;
  video.chroma_format = 2;
  return video;
}

MXFStreamDescription Sound(uint32_t bits) {
  MXFStreamDescription sound;
  sound.sample_rate = 48000;
  sound.bits_per_sample = bits;
  return sound;
}

MXFStreamDescription DV(uint32_t kind, uint32_t system) {
  MXFStreamDescription dv;
  dv.dv_kind = kind;
  dv.dv_system = system;
  dv.dv_layout = 0;
  return dv;
}

// Frame n of a file whose every gop-th frame is a key frame: a small
// picture and two sound elements.
void WriteSmallFrame(CMXFFile& file, uint32_t n, uint32_t gop) {
  // Pictures of 100 to 106 bytes keep files of several hundred frames small.
  auto edit_unit = mxftest::MakeEditUnit(file, std::vector<uint8_t>(100 + n % 7, 0x11),
                                         {std::vector<uint8_t>(30, 1), std::vector<uint8_t>(30, 2)});
  const bool key = n % gop == 0;
  // The second field leads back to the key frame: with a gop of 12, frame 14 gets -2 and flags
  // 0x22, frame 24 gets 0 and 0xC0.
  const MXFIndexEntry entry{0, static_cast<int8_t>(-(static_cast<int>(n % gop))),
                            static_cast<uint8_t>(key ? 0xC0 : 0x22), 0, 0};
  EXPECT_EQ(mxftest::WriteFrame(file, *edit_unit, entry, key, n), 0) << n;
}

// An OP1a file of frames edit units, every gop-th one a key frame, with
// small pictures and two sound tracks.
FileLayout WriteOP1a(RequestHost& host, uint32_t numerator, uint32_t denominator, uint32_t frames,
                     uint32_t gop = 1) {
  test::ScopedSources sources;
  // Both descriptions are declared before the writer and so outlive it; it keeps pointers to them.
  const MXFStreamDescription video = Video1080i();
  const MXFStreamDescription sound = Sound(24);
  Writer writer(host, 0);
  EXPECT_EQ(writer.open_result, 0);
  mxftest::AddOP1aTracks(writer, host, numerator, denominator, 2, video, sound);
  // Tracks come before the header, which describes them, and frames after it.
  EXPECT_EQ(writer.file.WriteHeader(), 0);
  for (uint32_t n = 0; n < frames; ++n) WriteSmallFrame(writer.file, n, gop);
  EXPECT_EQ(writer.file.Close(), 0);
  EXPECT_EQ(host.Error(), "");
  // The image is walked after Close, once the rewrites have been applied to it.
  return mxftest::WalkFile(host.Output(0));
}

struct CadenceCase {
  uint32_t numerator;
  uint32_t denominator;
  // Edit units in a full partition whose frames are all key frames. At 25 per second, 229 is the
  // first count above 228.
  uint32_t per_partition;
};

class BodyPartitionCadence : public testing::TestWithParam<CadenceCase> {};

// A new body partition starts once the current one holds more than limit -
// step edit units; each carries the index of the edit units before it, and
// the footer repeats the whole index.
TEST_P(BodyPartitionCadence, PartitionsHoldTheirRateShareAndTheFooterRepeatsTheIndex) {
  const CadenceCase c = GetParam();
  // Two full partitions and a third of 17 units: at 25 per second 229 + 229 + 17 = 475 frames.
  const uint32_t frames = 2 * c.per_partition + 17;
  RequestHost host;
  const FileLayout layout = WriteOP1a(host, c.numerator, c.denominator, frames);
  mxftest::ExpectConsistentLayout(layout);
  ASSERT_EQ(layout.partitions.size(), 5u);  // header, three bodies, footer
  EXPECT_EQ(layout.partitions[1].content_packages, c.per_partition);
  EXPECT_EQ(layout.partitions[2].content_packages, c.per_partition);
  EXPECT_EQ(layout.partitions[3].content_packages, 17u);
  // No edit units come before the first body partition, so it has no index to carry.
  EXPECT_TRUE(layout.partitions[1].segments.empty());
  ASSERT_EQ(layout.partitions[2].segments.size(), 1u);
  EXPECT_EQ(layout.partitions[2].segments[0].start_position, 0u);
  EXPECT_EQ(layout.partitions[2].segments[0].duration, c.per_partition);
  EXPECT_EQ(layout.partitions[2].segments[0].entry_count, c.per_partition);
  ASSERT_EQ(layout.partitions[3].segments.size(), 1u);
  EXPECT_EQ(layout.partitions[3].segments[0].start_position, c.per_partition);

  const std::vector<mxftest::IndexSegment>& footer = layout.partitions.back().segments;
  ASSERT_EQ(footer.size(), 3u);
  // The segments must join without gap or overlap. For 475 frames they start at 0, 229 and 458,
  // and the running sum ends at 475.
  uint64_t next = 0;
  for (const mxftest::IndexSegment& segment : footer) {
    EXPECT_EQ(segment.start_position, next);
    EXPECT_EQ(segment.entry_count, segment.duration);
    EXPECT_EQ(segment.edit_rate_numerator, c.numerator);
    next += segment.duration;
  }
  EXPECT_EQ(next, frames);
}

INSTANTIATE_TEST_SUITE_P(Rates, BodyPartitionCadence,
                         testing::Values(CadenceCase{25, 1, 229}, CadenceCase{24000, 1001, 229},
                                         CadenceCase{50, 1, 469}, CadenceCase{60000, 1001, 589},
                                         CadenceCase{30000, 1001, 286}));

TEST(MXFFile, BodyPartitionsStartOnlyAtKeyFrames) {
  RequestHost host;
  // Frame 229 is not a key frame (229 = 19 * 12 + 1), so the partition grows until frame 240
  // starts the next. The second runs to frame 480 and leaves 20 frames for the third.
  const FileLayout layout = WriteOP1a(host, 25, 1, 500, 12);
  mxftest::ExpectConsistentLayout(layout);
  ASSERT_EQ(layout.partitions.size(), 5u);
  // The first key frame past 228 edit units is number 240.
  EXPECT_EQ(layout.partitions[1].content_packages, 240u);
  EXPECT_EQ(layout.partitions[2].content_packages, 240u);
}

TEST(MXFFile, RewritesGoWhereAndAsLongAsTheFirstWrites) {
  RequestHost host;
  // 300 frames at this rate fill one body partition of 286 and leave 14 for a second.
  WriteOP1a(host, 30000, 1001, 300);
  // Offset and size of the appends met so far. As requests are walked in order, a rewrite has to
  // match an append made before it.
  std::map<uint64_t, uint32_t> appended;
  size_t rewrites = 0;
  for (const mxftest::AppliedRequest& request : host.Requests()) {
    if (request.append) {
      appended[request.offset] = request.size;
      continue;
    }
    ++rewrites;
    ASSERT_TRUE(appended.contains(request.offset)) << request.offset;
    // A longer rewrite would run over the bytes that follow, and a shorter one would leave old
    // bytes behind.
    EXPECT_EQ(appended[request.offset], request.size) << request.offset;
  }
  // Header, two bodies and the footer.
  EXPECT_EQ(rewrites, 4u);
}

TEST(MXFFile, LegacyLayoutKeepsTheRepeatedIndexOutOfTheFooter) {
  RequestHost host;
  // Set before the writer exists, so the file is laid out this way from its first request.
  host.legacy_layout = true;
  const FileLayout layout = WriteOP1a(host, 25, 1, 300);
  mxftest::ExpectConsistentLayout(layout);
  ASSERT_EQ(layout.partitions.back().segments.size(), 1u);
  // The footer then indexes just the 71 units from 229 on, which no body partition has indexed.
  // Without the flag it starts at 0.
  EXPECT_EQ(layout.partitions.back().segments[0].start_position, 229u);
}

TEST(MXFFile, RandomIndexPackListsEveryPartition) {
  RequestHost host;
  // Ten frames stay in one body partition, so the pack lists header, body and footer.
  const FileLayout layout = WriteOP1a(host, 25, 1, 10);
  ASSERT_TRUE(layout.has_random_index_pack);
  EXPECT_EQ(layout.random_index.size(), 3u);
  // The last entry is the footer, which holds no essence and so has body SID 0.
  EXPECT_EQ(layout.random_index.back().body_sid, 0u);
  EXPECT_EQ(layout.klvs.back().name, "RandomIndexPack");
}

// Each file numbers its own content packages from 0, by one, however the
// writing of several files interleaves (and across body partitions).
TEST(MXFFile, EachFileCountsItsOwnContentPackages) {
  test::ScopedSources sources;
  // The writers keep pointers to the stream descriptions.
  const MXFStreamDescription video = Video1080i();
  const MXFStreamDescription sound = Sound(24);
  // The files end at different times, and the longer one passes the limit of 229, so its count has
  // to go on into a second body partition.
  const uint32_t frames[2] = {5, 300};
  RequestHost hosts[2];
  std::vector<std::unique_ptr<Writer>> writers;
  for (RequestHost& host : hosts) {
    // One host per writer keeps the outputs apart. The vector holds pointers, so a writer stays at
    // its address when the vector grows.
    writers.push_back(std::make_unique<Writer>(host, 0));
    mxftest::AddOP1aTracks(*writers.back(), host, 25, 1, 2, video, sound);
    ASSERT_EQ(writers.back()->file.WriteHeader(), 0);
  }
  for (uint32_t n = 0; n < frames[1]; ++n) {
    // One frame for each file in turn: a count shared between them would skip numbers in both.
    for (size_t k = 0; k < writers.size(); ++k)
      if (n < frames[k]) WriteSmallFrame(writers[k]->file, n, 1);
  }
  for (size_t k = 0; k < writers.size(); ++k) {
    ASSERT_EQ(writers[k]->file.Close(), 0);
    std::vector<uint64_t> counts;
    // The continuity count is the two bytes from byte 5 of the pack's value.
    for (const hmtest::KlvItem& item : mxftest::WalkFile(hosts[k].Output(0)).klvs)
      if (item.name == "SystemMetadataPack") counts.push_back(hmtest::BigEndian(item.value, 5, 2));
    std::vector<uint64_t> expected(frames[k]);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(counts, expected) << k;
  }
}

// The header metadata the fill leaves, as a reader finds it.
std::vector<hmtest::KlvItem> HeaderSets(const FileLayout& layout, const char* name) {
  std::vector<hmtest::KlvItem> sets;
  // Items from the first body partition onwards are left out, so metadata repeated later in the
  // file is not counted twice. With a header alone there is no such bound and the whole layout is
  // searched.
  const uint64_t end = layout.partitions.size() > 1 ? layout.partitions[1].offset : UINT64_MAX;
  for (const hmtest::KlvItem& item : layout.klvs) {
    if (item.offset < end && item.name == name) sets.push_back(item);
  }
  return sets;
}

TEST(MXFFile, OP1aFillNumbersSoundTracksAndDescribesTheStreams) {
  RequestHost host;
  const FileLayout layout = WriteOP1a(host, 30000, 1001, 3);
  // A track number equals the last four bytes of the key its elements are written with. 0x16020301
  // is the second (01) of two (02) sound elements; timecode tracks have 0.
  std::vector<uint64_t> numbers;
  for (const hmtest::KlvItem& track : HeaderSets(layout, "TrackSet"))
    numbers.push_back(hmtest::BigEndian(track.Item(0x4804)));
  // Material package, then file package: timecode, video, two sounds each.
  EXPECT_EQ(numbers, (std::vector<uint64_t>{0, 0x15010500, 0x16020300, 0x16020301, 0, 0x15010500, 0x16020300,
                                            0x16020301}));
  const std::vector<hmtest::KlvItem> video = HeaderSets(layout, "MPEGVideoDescriptor");
  ASSERT_EQ(video.size(), 1u);
  // One field of a frame of 1088 lines, which is 1080 rounded up to whole macroblocks; the display
  // height is half of 1080.
  EXPECT_EQ(hmtest::BigEndian(video[0].Item(0x3202)), 544u);  // stored height
  EXPECT_EQ(hmtest::BigEndian(video[0].Item(0x3208)), 540u);  // display height
  EXPECT_EQ(hmtest::BigEndian(video[0].Item(0x3203)), 1920u);
  EXPECT_EQ(hmtest::BigEndian(video[0].Item(0x3308)), 1u);  // 4:2:2 vertical subsampling
  for (const hmtest::KlvItem& sound : HeaderSets(layout, "AES3AudioDescriptor")) {
    EXPECT_EQ(hmtest::BigEndian(sound.Item(0x3D01)), 24u);
    // 24 bits take 3 bytes a sample, and 48000 samples a second make 144000 bytes.
    EXPECT_EQ(hmtest::BigEndian(sound.Item(0x3D0A)), 3u);
    EXPECT_EQ(hmtest::BigEndian(sound.Item(0x3D09)), 144000u);
  }
  // Both packages and their descriptors know the duration.
  for (const hmtest::KlvItem& sequence : HeaderSets(layout, "SequenceSet"))
    EXPECT_EQ(hmtest::BigEndian(sequence.Item(0x0202)), 3u);
}

struct P2Result {
  FileLayout layout;
  // The raw image is kept beside the walk for checks on single bytes, such as how a length is
  // coded.
  std::vector<uint8_t> bytes;
};

// A P2 file of one essence track: DV (video) or 24-bit AES3 (sound), in a
// clip of a timecode, a video and two sound tracks.
P2Result WriteP2(bool video_file, uint32_t units, uint32_t unit_size) {
  test::ScopedSources sources;
  RequestHost host;
  // The kind of essence this file holds takes the caller's unit size. The other kind belongs to
  // another file of the clip and gets a fixed, plausible value.
  host.video_frame_size = video_file ? unit_size : 144000;
  host.sound_sample_size = video_file ? 3 : unit_size;
  const MXFStreamDescription dv = DV(3, 37);
  const MXFStreamDescription sound = Sound(24);
  Writer writer(host, 3);
  EXPECT_EQ(writer.open_result, 0);
  writer.file.SetClipName("ABC123");
  // The essence below is appended under the same key, 7.
  writer.file.SetTrackKey(7);
  MXFTrackInfo timecode =
      mxftest::MakeTrack("TimeCode12MData", mxftest::kTimecodeKeyBase, 25, 1, nullptr, false);
  EXPECT_EQ(writer.file.AddTrack(&timecode), 0);
  // The last argument says whether the track's essence is in this file. A video file sets it for
  // the picture; a sound file sets it for the first sound track alone, so that one essence track
  // is left either way.
  const MXFTrackInfo picture = mxftest::MakeDVTrack(25, 1, &dv, video_file);
  EXPECT_EQ(writer.file.AddTrack(&picture), 0);
  for (int k = 0; k < 2; ++k) {
    const MXFTrackInfo track =
        mxftest::MakeTrack("AES3_382_ClipWrap", mxftest::kSoundKeyBase, 25, 1, &sound, !video_file && k == 0);
    EXPECT_EQ(writer.file.AddTrack(&track), 0);
  }
  EXPECT_EQ(writer.file.WriteHeader(), 0);
  const std::vector<uint8_t> unit(unit_size, 0x5A);
  // The essence goes straight through the host and not through a call on the file. The length in
  // its KLV is therefore not known when the header is written and has to be put right by Close.
  for (uint32_t n = 0; n < units; ++n) host.AppendEssence(0, 7, unit.data(), unit_size);
  // Timecode, picture and both sounds get their durations before Close, which writes the final
  // ones.
  for (uint32_t index = 0; index < 4; ++index) writer.file.SetTrackDuration(index, units);
  EXPECT_EQ(writer.file.Close(), 0);
  EXPECT_EQ(host.Error(), "");
  return {mxftest::WalkFile(host.Output(0)), host.Output(0)};
}

TEST(MXFFile, OPAtomHeaderIsPaddedAndTheEssenceLengthRewritten) {
  for (const bool video_file : {true, false}) {
    SCOPED_TRACE(video_file ? "video" : "sound");
    const uint32_t unit_size = video_file ? 288000 : 3;
    // A video unit is a frame of 288000 bytes; a sound unit is one sample of 3 bytes, so 48000 of
    // them make a second.
    const uint32_t units = video_file ? 3 : 48000;
    const P2Result p2 = WriteP2(video_file, units, unit_size);
    const FileLayout& layout = p2.layout;
    mxftest::ExpectConsistentLayout(layout);
    EXPECT_FALSE(layout.has_random_index_pack);
    ASSERT_EQ(layout.partitions.size(), 3u);
    // The header is filled up to a fixed size, so the place where the body starts does not depend
    // on the number of tracks or the length of the metadata.
    EXPECT_EQ(layout.partitions[1].offset, CMXFFile::kOPAtomHeaderSize);
    // The pad follows the index segment and counts as index bytes.
    ASSERT_EQ(layout.partitions[0].segments.size(), 1u);
    EXPECT_EQ(layout.partitions[0].segments[0].edit_unit_byte_count, unit_size);
    EXPECT_GT(layout.partitions[0].index_byte_count, 1000u);
    // The clip-wrapped essence: one KLV with an 8-byte length.
    const hmtest::KlvItem* essence = nullptr;
    // The essence is the item directly after the body's partition pack, found by offset because
    // its name differs between the two files.
    for (const hmtest::KlvItem& item : layout.klvs) {
      if (item.offset == layout.partitions[1].offset + layout.partitions[1].pack_size) essence = &item;
    }
    ASSERT_NE(essence, nullptr);
    EXPECT_EQ(essence->name, video_file ? "DVElement" : "AES3ClipWrap_Sound1ChannelsElement");
    // 3 * 288000 = 864000 for video and 48000 * 3 = 144000 for sound. The cast makes the product
    // 64 bits wide.
    EXPECT_EQ(essence->length, static_cast<uint64_t>(units) * unit_size);
    // Byte 16 is the first after the key. 0x87 announces seven more length bytes, eight in all,
    // which leaves room to rewrite the length in place.
    EXPECT_EQ(p2.bytes[essence->offset + 16], 0x87);
    const mxftest::IndexSegment& footer_index = layout.partitions[2].segments.at(0);
    EXPECT_EQ(footer_index.edit_unit_byte_count, unit_size);
    EXPECT_EQ(footer_index.edit_rate_numerator, 25u);

    const char* descriptor = video_file ? "CDCIPictureDescriptor" : "AES3AudioDescriptor";
    const std::vector<hmtest::KlvItem> sets = HeaderSets(layout, descriptor);
    ASSERT_EQ(sets.size(), 1u);
    // The duration counts units: 3 frames for video, 48000 samples for sound.
    EXPECT_EQ(hmtest::BigEndian(sets[0].Item(0x3002)), units);  // container duration
    if (!video_file) {
      // 24-bit sound is described as 24-bit.
      EXPECT_EQ(hmtest::BigEndian(sets[0].Item(0x3D01)), 24u);
      EXPECT_EQ(hmtest::BigEndian(sets[0].Item(0x3D0A)), 3u);
    }
  }
}

TEST(MXFFile, DVDescriptorFollowsTheStream) {
  struct Case {
    uint32_t kind, system, width, height, horizontal, vertical, depth;
  };
  // System 48 and 37 give field heights, 240 and 288 lines; system 80 gives the whole 720.
  // Subsampling of 4 and 1 is 4:1:1, 2 and 2 is 4:2:0, 2 and 1 is 4:2:2, so kind 1 changes its
  // sampling with the system. Kinds 4 and 5 have 10 bits.
  for (const Case c :
       {Case{1, 48, 720, 240, 4, 1, 8}, Case{1, 37, 720, 288, 2, 2, 8}, Case{2, 37, 720, 288, 4, 1, 8},
        Case{3, 48, 720, 240, 2, 1, 8}, Case{4, 80, 1280, 720, 2, 1, 10}, Case{5, 37, 1920, 540, 2, 1, 10}}) {
    // Kind and system in one number: 148 is kind 1 with system 48.
    SCOPED_TRACE(c.kind * 100 + c.system);
    RequestHost host;
    host.video_frame_size = 1000;
    const MXFStreamDescription dv = DV(c.kind, c.system);
    Writer writer(host, 3);
    const MXFTrackInfo track = mxftest::MakeDVTrack(25, 1, &dv, true);
    ASSERT_EQ(writer.file.AddTrack(&track), 0);
    ASSERT_EQ(writer.file.WriteHeader(), 0);
    // The file is not closed here, so the image is cut at the end of the header and the header
    // walked alone.
    const std::vector<uint8_t> header(host.Output(0).begin(),
                                      host.Output(0).begin() + CMXFFile::kOPAtomHeaderSize);
    const FileLayout layout = mxftest::WalkFile(header);
    const std::vector<hmtest::KlvItem> sets = HeaderSets(layout, "CDCIPictureDescriptor");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(hmtest::BigEndian(sets[0].Item(0x3203)), c.width);
    EXPECT_EQ(hmtest::BigEndian(sets[0].Item(0x3202)), c.height);
    EXPECT_EQ(hmtest::BigEndian(sets[0].Item(0x3302)), c.horizontal);
    EXPECT_EQ(hmtest::BigEndian(sets[0].Item(0x3308)), c.vertical);
    EXPECT_EQ(hmtest::BigEndian(sets[0].Item(0x3301)), c.depth);
  }
}

TEST(MXFFile, OpenRefusesMissingUMIDsAndUnknownProfiles) {
  RequestHost host;
  const UMID umid = mxf_make_umid_from_uuid(nullptr, 0);
  CMXFFile no_file_umid(&host);
  // The third argument is the material UMID and the fourth the file's. Profile 3 is refused
  // without the file's, profile 0 without the material one.
  EXPECT_EQ(no_file_umid.Open(3, 1, &umid, nullptr, false), kMXFBadArgument);
  CMXFFile no_material_umid(&host);
  EXPECT_EQ(no_material_umid.Open(0, 1, nullptr, &umid, false), kMXFBadArgument);
  CMXFFile bad_profile(&host);
  // Both UMIDs are given here, so the refusal is due to the profile alone.
  EXPECT_EQ(bad_profile.Open(1, 1, &umid, &umid, false), kMXFBadProfile);
  CMXFFile twice(&host);
  EXPECT_EQ(twice.Open(0, 1, &umid, &umid, false), 0);
  // A file that is already open refuses a second Open, even with the same arguments.
  EXPECT_EQ(twice.Open(0, 1, &umid, &umid, false), kMXFBadArgument);
  // Open by itself sends nothing to the host, whether it succeeds or fails.
  EXPECT_TRUE(host.Requests().empty());
}

TEST(MXFFile, CallsOutOfOrderAreRefusedWithoutWriting) {
  RequestHost host;
  // The writer has been opened, but its header is not written, and the four calls below need that
  // first.
  Writer writer(host, 0);
  const MXFIndexEntry entry{};
  CEditUnit edit_unit(nullptr);
  EXPECT_EQ(writer.file.AddIndexEntry(&entry), kMXFWrongState);
  EXPECT_EQ(writer.file.WriteEditUnit(&edit_unit, 0, 0), kMXFWrongState);
  EXPECT_EQ(writer.file.CheckBodyPartition(), kMXFWrongState);
  EXPECT_EQ(writer.file.Close(), kMXFWrongState);
  EXPECT_TRUE(host.Requests().empty());

  MXFTrackInfo no_rate = mxftest::MakeTrack("MPEGESFrameWrap", mxftest::kVideoKeyBase, 0, 0, nullptr, true);
  EXPECT_EQ(writer.file.AddTrack(&no_rate), kMXFBadArgument);
  // With the numerator set the denominator is still 0, so both halves of the rate are checked.
  no_rate.edit_rate_numerator = 25;
  EXPECT_EQ(writer.file.AddTrack(&no_rate), kMXFBadArgument);
  EXPECT_EQ(writer.file.AddTrack(nullptr), kMXFBadArgument);
  // Refused tracks are not kept, so there is none to count.
  EXPECT_EQ(writer.file.CountTracksWithLabel(mxf_ul_by_name("MPEGESFrameWrap")), 0u);
}

TEST(MXFFile, InertAndRefusedModes) {
  RequestHost host;
  const UMID umid = mxf_make_umid_from_uuid(nullptr, 0);
  CBaseStream stream;
  CMXFFile inert(&host);
  // In this mode the calls succeed but no request reaches the host.
  ASSERT_EQ(inert.Open(0, 2, &umid, &umid, false), 0);
  inert.SetByteStream(&stream);
  EXPECT_EQ(inert.WriteHeader(), 0);
  EXPECT_EQ(inert.Close(), 0);
  CMXFFile refused(&host);
  // Open accepts the refusing mode, and the refusal comes with the first write.
  ASSERT_EQ(refused.Open(0, CMXFFile::kModeRefused, &umid, &umid, false), 0);
  EXPECT_EQ(refused.WriteHeader(), kMXFWrongState);
  EXPECT_TRUE(host.Requests().empty());
}

TEST(MXFFile, OPAtomHeaderFillFailsCleanly) {
  // An OP-Atom file without its essence track, and one with an essence the
  // profile does not carry.
  for (const char* label : {"", "MPEGESFrameWrap"}) {
    SCOPED_TRACE(label);
    RequestHost host;
    Writer writer(host, 3);
    const MXFStreamDescription video = Video1080i();
    if (*label != 0) {
      const MXFTrackInfo track = mxftest::MakeTrack(label, mxftest::kVideoKeyBase, 25, 1, &video, true);
      ASSERT_EQ(writer.file.AddTrack(&track), 0);
    }
    // Without an essence track the fill finds no object to describe; with an essence that does not
    // belong in the profile the track itself is the bad argument.
    EXPECT_EQ(writer.file.WriteHeader(), *label != 0 ? kMXFBadArgument : kMXFNoObject);
    // The fill is finished before the first request goes out, so a failure leaves no partial
    // header. Close then finds a file whose header was never written and refuses as well.
    EXPECT_TRUE(host.Requests().empty());
    EXPECT_EQ(writer.file.Close(), kMXFWrongState);
  }
}

// A P2 video file whose material package also holds timecode_tracks
// timecode tracks and sound_tracks tracks of the other files of the clip.
// The result of WriteHeader, and the fill that pads the header when it fits.
struct PaddedHeader {
  int32_t result;
  // Size of the whole fill item, key and length included, and 0 if the header was refused.
  uint64_t fill;
  bool wrote;
};

PaddedHeader WriteP2Header(uint32_t timecode_tracks, uint32_t sound_tracks) {
  RequestHost host;
  host.video_frame_size = 1000;
  const MXFStreamDescription dv = DV(3, 37);
  const MXFStreamDescription sound = Sound(16);
  Writer writer(host, 3);
  for (uint32_t k = 0; k < timecode_tracks; ++k) {
    const MXFTrackInfo track =
        mxftest::MakeTrack("TimeCode12MData", mxftest::kTimecodeKeyBase, 25, 1, nullptr, false);
    EXPECT_EQ(writer.file.AddTrack(&track), 0);
  }
  const MXFTrackInfo video = mxftest::MakeDVTrack(25, 1, &dv, true);
  EXPECT_EQ(writer.file.AddTrack(&video), 0);
  for (uint32_t k = 0; k < sound_tracks; ++k) {
    const MXFTrackInfo track =
        mxftest::MakeTrack("AES3_382_ClipWrap", mxftest::kSoundKeyBase, 25, 1, &sound, false);
    EXPECT_EQ(writer.file.AddTrack(&track), 0);
  }
  // Values in braces are evaluated from left to right, so the requests are looked at after
  // WriteHeader has run.
  PaddedHeader header{writer.file.WriteHeader(), 0, !host.Requests().empty()};
  if (header.result == 0) {
    const std::vector<uint8_t>& bytes = host.Output(0);
    // Cut at the fixed header size, so the last item of the walk is the fill that ends the header.
    const FileLayout layout =
        mxftest::WalkFile(std::vector<uint8_t>(bytes.begin(), bytes.begin() + CMXFFile::kOPAtomHeaderSize));
    EXPECT_EQ(layout.klvs.back().name, "Filler");
    header.fill = layout.klvs.back().size;
  }
  return header;
}

TEST(MXFFile, OPAtomHeaderThatDoesNotFitIsRefused) {
  // 200 sound tracks need more metadata than the fixed header can hold.
  const PaddedHeader big = WriteP2Header(0, 200);
  EXPECT_EQ(big.result, kMXFWriteError);
  EXPECT_FALSE(big.wrote);

  // Find the track count that leaves a gap too small for a fill item.
  const PaddedHeader none = WriteP2Header(2, 0);
  const PaddedHeader one = WriteP2Header(2, 1);
  ASSERT_EQ(none.result, 0);
  ASSERT_EQ(one.result, 0);
  // One more sound track takes this many bytes from the fill. The number of tracks that still fit,
  // and what they leave over, follow by division: a fill of 1005 and a growth of 100 would give 10
  // tracks and a gap of 5.
  const uint64_t growth = none.fill - one.fill;
  // Above 20, one track fewer is certain to leave room for a fill item, as the size that fits
  // below relies on.
  ASSERT_GT(growth, 20u);
  const uint64_t tracks = none.fill / growth;
  const uint64_t gap = none.fill - tracks * growth;
  // A fill item needs 20 bytes for its key and length. A gap of 0 needs no fill and one of 20 or
  // more can hold it, so the case wanted lies between the two.
  if (gap == 0 || gap >= 20) GTEST_SKIP() << "no track count leaves a gap of 1 to 19 bytes";
  // One track below the tight number: the fill takes the gap and the bytes of the missing track,
  // 105 in the figures above.
  const PaddedHeader fits = WriteP2Header(2, static_cast<uint32_t>(tracks - 1));
  EXPECT_EQ(fits.result, 0);
  EXPECT_EQ(fits.fill, gap + growth);
  // The metadata itself fits here, but the few bytes left cannot be filled, so the header is
  // refused before anything is written.
  const PaddedHeader tight = WriteP2Header(2, static_cast<uint32_t>(tracks));
  EXPECT_EQ(tight.result, kMXFWriteError);
  EXPECT_FALSE(tight.wrote);
}

}  // namespace

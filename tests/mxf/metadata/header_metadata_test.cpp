// The header metadata container, its top-level sets and the preface.
#include "mxf/metadata/header_metadata.h"

#include <gtest/gtest.h>

#include <set>

#include "mxf/klv/ul_dictionary.h"
#include "mxf/klv/unique_ids.h"
#include "mxf/metadata/header_sets.h"
#include "mxf/metadata/multiple_descriptor.h"
#include "mxf/metadata/package_set.h"
#include "mxf/metadata/preface_set.h"
#include "tests/mxf/support/local_set_reader.h"

namespace {

using namespace hmtest;
using Bytes = std::vector<uint8_t>;

// Fills the 32 bytes by counting up from the seed, wrapping at 256. Seed 0x40 gives 0x40 to 0x5F
// and seed 0x80 gives 0x80 to 0x9F, so the two identifiers of a fixture share no byte and a mix-up
// of the packages shows at once.
UMID TestUmid(uint8_t seed) {
  UMID umid;
  for (uint32_t i = 0; i < 32; ++i) umid.SetByte(i, static_cast<uint8_t>(seed + i));
  return umid;
}

// A header metadata inside a parent container, as a header partition holds it.
struct Fixture {
  // The metadata receives pointers to the two UMID members, so a fixture must stay where it was
  // built. Settings come last because Configure talks only to the root, which can pass them on
  // only to children it already has.
  explicit Fixture(uint32_t profile) : material(TestUmid(0x40)), file(TestUmid(0x80)) {
    metadata = new CHeaderMetadata(&root, &material, &file);
    root.AddChild(metadata);
    Configure(profile);
  }
  // May be called again on a live fixture. The next Write then follows the new profile, while the
  // sets and their instance identifiers stay the same objects.
  void Configure(uint32_t profile) {
    const CMXFCodingSettings settings = ProfileSettings(profile);
    root.SetCodingSettings(&settings);
  }
  // Serialises the metadata and not the root, so parsed offsets count from the first byte of the
  // header metadata and can be compared with GetTotalSize.
  std::vector<KlvItem> Write() { return ParseKlvs(Serialise(*metadata)); }

  UMID material;
  UMID file;
  CKLVObjectsContainer root{nullptr};
  CHeaderMetadata* metadata = nullptr;
};

// Returns the first set with this name, as a reference into the caller's vector, which has to
// outlive it. A missing name records a failure and yields the first set, so the test carries on
// with the wrong set instead of stopping. The vector must not be empty, since front() would then
// be undefined.
const KlvItem& Find(const std::vector<KlvItem>& sets, const std::string& name) {
  for (const KlvItem& set : sets) {
    if (set.name == name) return set;
  }
  ADD_FAILURE() << "no " << name;
  return sets.front();
}

TEST(HeaderMetadata, FreshOP1aHeaderInOrderAndFilledToTheGrid) {
  Fixture fixture(0);
  const std::vector<KlvItem> sets = fixture.Write();
  // This assertion is fatal because the checks below pick sets by position.
  ASSERT_EQ(Names(sets), (std::vector<std::string>{"PrimerPack", "PrefaceSet", "IdentificationSet",
                                                   "ContentStorageSet", "EssenceContainerDataSet",
                                                   "MaterialPackageSet", "FilePackageSet", "Filler"}));
  EXPECT_EQ(fixture.metadata->GetTotalSize() % 512, 0u);
  // The last item has to end exactly at the reported size, which ties the size calculation to the
  // bytes really written.
  EXPECT_EQ(sets.back().offset + sets.back().size, fixture.metadata->GetTotalSize());
  EXPECT_EQ(sets[0].size, 1864u);

  const KlvItem& storage = sets[3];
  EXPECT_EQ(storage.Tags(), (std::vector<uint16_t>{0x3C0A, 0x1901, 0x1902}));
  // References are the instance identifiers of the target sets. The material package is listed
  // before the file package, although the essence container data set is written ahead of both.
  EXPECT_EQ(BatchEntries(storage.Item(0x1901)),
            (std::vector<Bytes>{sets[5].InstanceUID(), sets[6].InstanceUID()}));
  EXPECT_EQ(BatchEntries(storage.Item(0x1902)), (std::vector<Bytes>{sets[4].InstanceUID()}));

  const KlvItem& data = sets[4];
  // Each item costs 4 bytes of tag and length plus its value: (4+16) + (4+32) + (4+4) + (4+4) =
  // 72.
  EXPECT_EQ(data.length, 72u);
  EXPECT_EQ(data.Tags(), (std::vector<uint16_t>{0x3C0A, 0x2701, 0x3F06, 0x3F07}));
  // The helper needs its namespace here, because the local alias Bytes hides it; plain Bytes(...)
  // would try to build a vector.
  EXPECT_EQ(data.Item(0x2701), hmtest::Bytes(fixture.file));
  EXPECT_EQ(BigEndian(data.Item(0x3F06)), 1u);
  EXPECT_EQ(BigEndian(data.Item(0x3F07)), 2u);

  EXPECT_EQ(sets[5].Item(0x4401), hmtest::Bytes(fixture.material));
  EXPECT_EQ(sets[6].Item(0x4401), hmtest::Bytes(fixture.file));
  EXPECT_EQ(*fixture.metadata->GetMaterialPackage()->GetSourcePackageUID(), fixture.file);
  EXPECT_FALSE(sets[1].HasItem(0x3B08));
}

// Profile 3 aligns to single bytes, so no gap can arise and the seven sets end with the file
// package, without a filler behind it.
TEST(HeaderMetadata, NoFillWithAOneByteGrid) {
  Fixture fixture(3);
  const std::vector<KlvItem> sets = fixture.Write();
  ASSERT_EQ(sets.size(), 7u);
  EXPECT_EQ(sets.back().name, "FilePackageSet");
  EXPECT_EQ(sets.back().offset + sets.back().size, fixture.metadata->GetTotalSize());
}

// A filler needs 20 bytes for its key and length alone. A gap of 20 is met by an empty filler,
// while a gap of 1 to 19 cannot hold one and is stretched by a whole grid: 7 missing bytes become
// a filler of 519.
TEST(HeaderMetadata, EveryGapBelowAFillItemGrowsByOneGrid) {
  // Each timecode track adds 311 bytes, which walks the end of the sets
  // through every position in the 512-byte grid.
  Fixture fixture(0);
  // Sized once and never grown, because each track keeps the pointer to its info and a
  // reallocation would leave it dangling. As 311 is odd, 512 steps of it visit each remainder of
  // 512, so short gaps are bound to turn up; the loop ends after three different ones.
  std::vector<MXFTrackInfo> tracks(512);
  std::set<uint64_t> short_gaps;
  for (uint32_t n = 0; n < tracks.size() && short_gaps.size() < 3; ++n) {
    // Identifiers must differ, since a package refuses a second track with an identifier it
    // already has.
    tracks[n].track_id = n;
    tracks[n].label = UL(mxf_ul_by_name("TimeCode12MData"));
    ASSERT_EQ(fixture.metadata->GetFilePackage()->AddTrack(&tracks[n]), 0);
    const std::vector<KlvItem> sets = fixture.Write();
    const uint64_t total = fixture.metadata->GetTotalSize();
    ASSERT_EQ(total % 512, 0u);
    const KlvItem& last = sets.back();
    ASSERT_EQ(last.offset + last.size, total);
    // The end of the real sets: the start of the filler if there is one, otherwise the total.
    const uint64_t used = last.name == "Filler" ? last.offset : total;
    // The outer remainder turns a full grid into no gap. With 1000 bytes used, 1000 % 512 is 488
    // and the gap is 24; with 1024 used, 512 - 0 becomes 0.
    const uint64_t gap = (512 - used % 512) % 512;
    if (gap != 0 && gap <= 20) {
      short_gaps.insert(gap);
      EXPECT_EQ(last.name, "Filler");
      EXPECT_EQ(last.size, gap == 20 ? 20 : gap + 512);
    }
  }
  // Without this the test would pass even if no short gap had ever been reached.
  EXPECT_FALSE(short_gaps.empty());
}

// Item 0x3B08 of the preface holds the instance identifier of the file package under profile 3.
// Switching the same object to profile 0 removes it, so the choice is made when writing and not
// when the sets are built.
TEST(HeaderMetadata, PrimaryPackageOnlyInOPAtom) {
  Fixture fixture(3);
  std::vector<KlvItem> sets = fixture.Write();
  EXPECT_EQ(Find(sets, "PrefaceSet").Item(0x3B08), Find(sets, "FilePackageSet").InstanceUID());
  fixture.Configure(0);
  sets = fixture.Write();
  EXPECT_FALSE(Find(sets, "PrefaceSet").HasItem(0x3B08));
}

TEST(HeaderMetadata, IdentificationFollowsTheSettingsInForce) {
  Fixture fixture(0);
  // Copied by value, because Find returns a reference into a temporary vector that is gone at the
  // end of this statement.
  const KlvItem before = Find(fixture.Write(), "IdentificationSet");
  fixture.Configure(3);
  const KlvItem after = Find(fixture.Write(), "IdentificationSet");
  EXPECT_EQ(before.Tags(), (std::vector<uint16_t>{0x3C0A, 0x3C09, 0x3C01, 0x3C02, 0x3C04, 0x3C05, 0x3C06}));
  // A four-character string takes 4 + 8 = 12 bytes and a sixteen-character one 4 + 32 = 36, so the
  // set grows from 108 to 156 bytes when the two longer strings come into force.
  EXPECT_EQ(before.length, 20u + 20 + 12 + 12 + 12 + 20 + 12);
  EXPECT_EQ(after.length, 20u + 20 + 36 + 36 + 12 + 20 + 12);
  EXPECT_EQ(before.Item(0x3C01), (Bytes{0, 'S', 0, 'O', 0, 'N', 0, 'Y'}));
  // Strings are big-endian UTF-16 in a field of fixed width. The nine characters fill 18 of the 32
  // bytes and the other 14 stay zero; only the odd positions are set, as the high byte of these
  // characters is 0.
  Bytes panasonic(32, 0);
  const std::string text = "Panasonic";
  for (size_t i = 0; i < text.size(); ++i) panasonic[2 * i + 1] = static_cast<uint8_t>(text[i]);
  EXPECT_EQ(after.Item(0x3C01), panasonic);
  EXPECT_EQ(after.Item(0x3C04), (Bytes{0, '2', 0, '.', 0, '0', 0, ' '}));
  EXPECT_EQ(before.Item(0x3C05), hmtest::Bytes(ProfileSettings(0).product_label));
  EXPECT_EQ(after.Item(0x3C05), hmtest::Bytes(ProfileSettings(3).product_label));
  // These three items survive the change of settings, so they belong to the set and are not made
  // anew for each write.
  for (uint16_t fixed : {0x3C0A, 0x3C09, 0x3C06}) EXPECT_EQ(before.Item(fixed), after.Item(fixed));
  EXPECT_NE(before.Item(0x3C0A), before.Item(0x3C09));
}

// Packages are appended as they come, duplicates included, while a repeated essence container data
// reference is dropped: two calls each leave two entries in 0x1901 and one in 0x1902.
TEST(HeaderMetadata, ReferencesAreAddedOnceWhereTheyMustBe) {
  CContentStorageSet storage(nullptr);
  const CMXFCodingSettings settings = ProfileSettings(0);
  // The set has no parent here, so it must be given its settings directly before it is written.
  storage.SetCodingSettings(&settings);
  const KlvItem empty = ParseKlvs(Serialise(storage))[0];
  // An empty batch is still written, as a count of 0 and an item size of 0, four bytes each.
  EXPECT_EQ(empty.Item(0x1901), Bytes(8, 0));
  EXPECT_EQ(empty.Item(0x1902), Bytes(8, 0));

  const MXF_UUID package;
  const MXF_UUID data;
  storage.AddPackage(package);
  storage.AddPackage(package);
  storage.AddEssenceContainerData(data);
  storage.AddEssenceContainerData(data);
  const KlvItem set = ParseKlvs(Serialise(storage))[0];
  EXPECT_EQ(BatchEntries(set.Item(0x1901)).size(), 2u);
  EXPECT_EQ(BatchEntries(set.Item(0x1902)).size(), 1u);
}

// A repeated label and a null label both leave the list as it was, so four calls give two entries,
// in the order they were first added.
TEST(HeaderMetadata, PrefaceListsEachEssenceContainerOnce) {
  Fixture fixture(0);
  CPrefaceSet* preface = dynamic_cast<CPrefaceSet*>(fixture.metadata->FindChildByName("PrefaceSet"));
  ASSERT_NE(preface, nullptr);
  preface->AddEssenceContainer(mxf_ul_by_name("MPEGESFrameWrap"));
  preface->AddEssenceContainer(mxf_ul_by_name("AES3_382_FrameWrap"));
  preface->AddEssenceContainer(mxf_ul_by_name("AES3_382_FrameWrap"));
  preface->AddEssenceContainer(nullptr);
  const std::vector<KlvItem> sets = fixture.Write();
  const KlvItem& set = Find(sets, "PrefaceSet");
  EXPECT_EQ(set.Tags(),
            (std::vector<uint16_t>{0x3C0A, 0x3B02, 0x3B05, 0x3B06, 0x3B03, 0x3B09, 0x3B0A, 0x3B0B}));
  EXPECT_EQ(BatchEntries(set.Item(0x3B0A)),
            (std::vector<Bytes>{Label("MPEGESFrameWrap"), Label("AES3_382_FrameWrap")}));
  // This batch is empty too, but states an item size of 16, unlike the empty batches of the
  // content storage set, which state 0.
  EXPECT_EQ(set.Item(0x3B0B), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x10}));
  EXPECT_EQ(set.Item(0x3B05), (Bytes{0x01, 0x02}));
  EXPECT_EQ(set.Item(0x3B09), Label("OperationalPattern"));
  EXPECT_EQ(BatchEntries(set.Item(0x3B06)),
            (std::vector<Bytes>{Find(sets, "IdentificationSet").InstanceUID()}));
  EXPECT_EQ(set.Item(0x3B03), Find(sets, "ContentStorageSet").InstanceUID());
  // The sum follows the order of the tags, 4 bytes of tag and length per item: the one-entry batch
  // takes 4+8+16 = 28, the two-entry batch 4+8+32 = 44, and the whole set 162.
  EXPECT_EQ(set.length, 20u + 12 + 6 + 28 + 20 + 20 + (12 + 32) + 12);
}

// The first name of a path is matched below the object that is asked, and each further name one
// level deeper. A name that is not found anywhere along the way gives null, even if later names
// exist elsewhere.
TEST(HeaderMetadata, DottedPathsReachTheSets) {
  Fixture fixture(0);
  MXFTrackInfo video;
  video.track_id = 2;
  video.label = UL(mxf_ul_by_name("MPEGESFrameWrap"));
  const MXFDescriptorRequest request = RequestFor(video);
  // Creates the multiple descriptor together with the MPEG descriptor in it, both of which the
  // longer paths need.
  ASSERT_EQ(fixture.metadata->GetFilePackage()->AddDescriptor(&request, true, true), 0);
  struct Case {
    const char* path;
    CKLVObject* expected;
  };
  CPackageSet* file = fixture.metadata->GetFilePackage();
  const Case cases[] = {
      {"HeaderMetadata", fixture.metadata},
      {"HeaderMetadata.MaterialPackageSet", fixture.metadata->GetMaterialPackage()},
      {"HeaderMetadata.FilePackageSet", file},
      {"HeaderMetadata.FilePackageSet.MultipleDescriptorSet", file->GetMultipleDescriptor()},
      {"HeaderMetadata.FilePackageSet.MultipleDescriptorSet.MPEGVideoDescriptor",
       file->GetMultipleDescriptor()->FindSubDescriptor("MPEGVideoDescriptor", 2)},
      {"HeaderMetadata.FilePackageSet.CDCIPictureDescriptor", nullptr},
      {"HeaderMetadata.Nothing.MultipleDescriptorSet", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(fixture.root.FindChildByPath(c.path), c.expected) << c.path;
  // A search by plain name goes deeper than direct children: the root holds only the metadata, yet
  // it finds the preface inside.
  EXPECT_EQ(fixture.root.FindChildByName("PrefaceSet"), fixture.metadata->GetPreface());
}

// The setters on the metadata change tracks and descriptors that are already there, so these are
// added first. Edit rate and duration reach the tracks of both packages; bit rate and GOP length
// end in the MPEG descriptor of the file package.
TEST(HeaderMetadata, UpdatesReachBothPackages) {
  Fixture fixture(0);
  MXFTrackInfo video;
  video.track_id = 2;
  video.label = UL(mxf_ul_by_name("MPEGESFrameWrap"));
  video.edit_rate_numerator = 25;
  video.edit_rate_denominator = 1;
  video.source_package_umid = fixture.file;
  const MXFDescriptorRequest request = RequestFor(video);
  ASSERT_EQ(fixture.metadata->GetFilePackage()->AddDescriptor(&request, true, true), 0);
  ASSERT_EQ(fixture.metadata->GetMaterialPackage()->AddTrack(&video), 0);
  ASSERT_EQ(fixture.metadata->GetFilePackage()->AddTrack(&video), 0);
  fixture.metadata->SetEditRate(50, 1);
  fixture.metadata->SetDuration(321);
  fixture.metadata->SetVideoBitRate(50000000, false);
  fixture.metadata->SetMaxGOP(6);
  const std::vector<KlvItem> sets = fixture.Write();
  int tracks = 0;
  for (const KlvItem& set : sets) {
    if (set.name == "TrackSet") {
      ++tracks;
      EXPECT_EQ(set.Item(0x4B01), (Bytes{0, 0, 0, 50, 0, 0, 0, 1}));
    }
    if (set.name == "SequenceSet" || set.name == "SourceClipSet") {
      EXPECT_EQ(BigEndian(set.Item(0x0202)), 321u);
    }
  }
  // Counting the track sets proves that the loop above met one in each package and did not pass
  // for lack of anything to check.
  EXPECT_EQ(tracks, 2);
  const KlvItem& mpeg = Find(sets, "MPEGVideoDescriptor");
  EXPECT_EQ(mpeg.Item(0x3201), Label("MPEG2_422P_HL_LongGOP"));
  EXPECT_EQ(BigEndian(mpeg.Item(0x8006)), 6u);
}

}  // namespace

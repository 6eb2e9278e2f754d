// Essence descriptors: MPEG-2 video, AES3 audio, DV (CDCI) picture and the
// multiple descriptor.
#include <gtest/gtest.h>

#include <algorithm>

#include "mxf/metadata/aes3_audio_descriptor.h"
#include "mxf/metadata/cdci_picture_descriptor.h"
#include "mxf/metadata/mpeg_video_descriptor.h"
#include "mxf/metadata/multiple_descriptor.h"
#include "mxf/klv/mxf_errors.h"
#include "mxf/klv/ul_dictionary.h"
#include "tests/mxf/support/local_set_reader.h"

namespace {

using namespace hmtest;
using Bytes = std::vector<uint8_t>;

// Writes a descriptor (and, for the multiple descriptor, its children).
std::vector<KlvItem> Written(CKLVObject& descriptor, uint32_t profile = 0) {
  // The descriptor gets the address of a local, so it is serialised before this function returns.
  const CMXFCodingSettings settings = ProfileSettings(profile);
  descriptor.SetCodingSettings(&settings);
  return ParseKlvs(Serialise(descriptor));
}

// For a descriptor that writes exactly one set. If nothing was written, an empty item comes back,
// so the test fails on its checks instead of reading past an empty vector.
KlvItem WrittenSet(CKLVObject& descriptor, uint32_t profile = 0) {
  std::vector<KlvItem> sets = Written(descriptor, profile);
  EXPECT_EQ(sets.size(), 1u);
  return sets.empty() ? KlvItem{} : sets[0];
}

// The length is not checked, so prefix and end have to add up to the 16 bytes of a label: 12 + 4
// for the MPEG codings, 13 + 3 for the DV ones.
Bytes LabelWithEnd(const Bytes& prefix, std::initializer_list<uint8_t> end) {
  Bytes label = prefix;
  label.insert(label.end(), end);
  return label;
}

const Bytes kPictureCodingPrefix = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x02};

TEST(HeaderDescriptors, AES3ItemsDependOnTheProfile) {
  struct Case {
    uint32_t profile;
    uint64_t value_length;
    std::vector<uint16_t> tags;
  };
  // Each item costs 4 bytes of tag and length plus its value. For profile 3 that is 20 + 12 + 12 +
  // 20 + 12 + 5 + 8 + 8 + 6 + 8 = 111. Profile 0 drops 0x3002 and adds 0x3006, 0x3D04, 0x3D10 and
  // 0x3D11, which makes 161. A new item changes both the tag list and the length.
  const Case cases[] = {
      {0,
       161,
       {0x3C0A, 0x3006, 0x3001, 0x3004, 0x3D03, 0x3D02, 0x3D04, 0x3D07, 0x3D01, 0x3D0A, 0x3D09, 0x3D10,
        0x3D11}},
      {3, 111, {0x3C0A, 0x3001, 0x3002, 0x3004, 0x3D03, 0x3D02, 0x3D07, 0x3D01, 0x3D0A, 0x3D09}},
  };
  for (const Case& c : cases) {
    CAES3AudioDescriptor descriptor(nullptr);
    descriptor.SetEssenceContainer(mxf_ul_by_name("AES3_382_FrameWrap"));
    const KlvItem set = WrittenSet(descriptor, c.profile);
    EXPECT_EQ(set.length, c.value_length);
    // The 20 extra bytes are the 16-byte key and the 4-byte BER length.
    EXPECT_EQ(set.size, c.value_length + 20);
    EXPECT_EQ(set.Tags(), c.tags);
    EXPECT_EQ(set.key, Label("AES3AudioDescriptor"));
    EXPECT_EQ(set.Item(0x3004), Label("AES3_382_FrameWrap"));
    // Rates are stored as numerator and denominator, high byte first: 0xBB80 is 48000, over 1.
    EXPECT_EQ(set.Item(0x3D03), (Bytes{0, 0, 0xBB, 0x80, 0, 0, 0, 1}));
    EXPECT_EQ(BigEndian(set.Item(0x3D02)), 1u);
    EXPECT_EQ(BigEndian(set.Item(0x3D07)), 1u);
    EXPECT_EQ(BigEndian(set.Item(0x3D01)), 16u);
    EXPECT_EQ(BigEndian(set.Item(0x3D0A)), 2u);
    EXPECT_EQ(BigEndian(set.Item(0x3D09)), 96000u);
    if (c.profile == 0) {
      // A batch starts with its entry count and entry size, 4 bytes each: here one entry of one
      // byte, with the value 1.
      EXPECT_EQ(set.Item(0x3D10), (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 1}));
      // The same batch form: one entry (byte 3) of 0x18 = 24 bytes (byte 7), whose first byte is
      // 0x85. The 8 header bytes and 24 data bytes make 32.
      Bytes channel_status(32, 0);
      channel_status[3] = 1;
      channel_status[7] = 0x18;
      channel_status[8] = 0x85;
      EXPECT_EQ(set.Item(0x3D11), channel_status);
    }
  }
}

TEST(HeaderDescriptors, AES3SampleFormatDescribesTheRealSampleSize) {
  struct Case {
    uint32_t rate, bits;
    uint16_t block_align;
    uint32_t bytes_per_second;
  };
  // Block align is the sample size rounded up to whole bytes, for one channel: 20 bits take 3
  // bytes, so 48000 samples a second need 144000 bytes. The quantisation item still reports 20,
  // not 24.
  for (const Case& c : {Case{48000, 24, 3, 144000}, Case{48000, 20, 3, 144000}, Case{48000, 16, 2, 96000},
                        Case{96000, 24, 3, 288000}}) {
    for (uint32_t profile : {0u, 3u}) {
      CAES3AudioDescriptor descriptor(nullptr);
      descriptor.SetEssenceContainer(mxf_ul_by_name("AES3_382_ClipWrap"));
      descriptor.SetSampleFormat(c.rate, c.bits);
      const KlvItem set = WrittenSet(descriptor, profile);
      EXPECT_EQ(BigEndian(set.Item(0x3D03), 0, 4), c.rate);
      EXPECT_EQ(BigEndian(set.Item(0x3D01)), c.bits);
      EXPECT_EQ(BigEndian(set.Item(0x3D0A)), c.block_align);
      EXPECT_EQ(BigEndian(set.Item(0x3D09)), c.bytes_per_second);
    }
  }
}

TEST(HeaderDescriptors, MPEGVideoDefaultsInTableOrder) {
  CMPEGVideoDescriptor descriptor(nullptr);
  // This call brings in the line map 0x320D. Without it the set would be 20 bytes shorter and the
  // tag list below would not match.
  descriptor.SetInterlaced(1);
  const KlvItem set = WrittenSet(descriptor);
  EXPECT_EQ(set.length, 386u);
  EXPECT_EQ(set.size, 406u);
  // The order is part of the check. Tags from 0x8000 up are dynamic in MXF: a reader learns their
  // meaning only from the primer pack.
  EXPECT_EQ(set.Tags(),
            (std::vector<uint16_t>{0x3C0A, 0x3006, 0x3001, 0x3004, 0x3215, 0x320C, 0x3203, 0x3202, 0x3216,
                                   0x3205, 0x3204, 0x3206, 0x3207, 0x3208, 0x3209, 0x320A, 0x320B, 0x3217,
                                   0x320E, 0x320D, 0x3210, 0x3211, 0x3213, 0x3214, 0x3212, 0x3201, 0x3301,
                                   0x3302, 0x3308, 0x3303, 0x330B, 0x3307, 0x3304, 0x3305, 0x3306, 0x8000,
                                   0x8001, 0x8002, 0x8003, 0x8004, 0x8005, 0x8006, 0x8007, 0x8008, 0x8009}));
  EXPECT_EQ(set.Item(0x3004), Label("MPEGESFrameWrap"));
  EXPECT_EQ(set.Item(0x3210), Label("ITU_R_BT_709_Gamma"));
  EXPECT_EQ(set.Item(0x3201), Label("MPEG2_MP_HL_LongGOP"));
  EXPECT_EQ(BigEndian(set.Item(0x3215)), 4u);
  EXPECT_EQ(BigEndian(set.Item(0x320C)), 1u);
  EXPECT_EQ(BigEndian(set.Item(0x3203)), 1440u);
  EXPECT_EQ(BigEndian(set.Item(0x3209)), 1440u);
  EXPECT_EQ(set.Item(0x320E), (Bytes{0, 0, 0, 16, 0, 0, 0, 9}));
  EXPECT_EQ(set.Item(0x320D), (Bytes{0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 21, 0, 0, 2, 0x48}));
  EXPECT_EQ(BigEndian(set.Item(0x3212)), 1u);
  EXPECT_EQ(BigEndian(set.Item(0x3301)), 8u);
  EXPECT_EQ(BigEndian(set.Item(0x3308)), 2u);
  EXPECT_EQ(BigEndian(set.Item(0x3303)), 0xFFu);
  EXPECT_EQ(BigEndian(set.Item(0x3304)), 16u);
  EXPECT_EQ(BigEndian(set.Item(0x3305)), 235u);
  EXPECT_EQ(BigEndian(set.Item(0x3306)), 225u);
  EXPECT_EQ(BigEndian(set.Item(0x8002)), 2u);
  EXPECT_EQ(set.Item(0x8007), (Bytes{0, 2}));
  EXPECT_EQ(BigEndian(set.Item(0x8009)), 0x44u);
}

TEST(HeaderDescriptors, MPEGVideoPictureSizes) {
  // The expected display width equals the width in every case, so cropping touches the height
  // alone.
  struct Case {
    uint32_t width, height;
    uint32_t display_width, display_height;
  };
  // Only the coded padding lines of 1088 and 544 line pictures are dropped.
  for (const Case& c : {Case{1920, 1080, 1920, 1080}, Case{1920, 1088, 1920, 1080},
                        Case{1920, 544, 1920, 540}, Case{1280, 720, 1280, 720}, Case{720, 576, 720, 576},
                        Case{720, 486, 720, 486}, Case{704, 480, 704, 480}, Case{1440, 1088, 1440, 1080}}) {
    CMPEGVideoDescriptor descriptor(nullptr);
    descriptor.SetWidth(c.width);
    descriptor.SetHeight(c.height);
    const KlvItem set = WrittenSet(descriptor);
    // Stored and sampled sizes keep the padding; only the display height loses it. 1088 lines are
    // shown as 1080 and 544 as 540, while 1080, 720, 576, 486 and 480 pass through unchanged.
    EXPECT_EQ(BigEndian(set.Item(0x3203)), c.width);
    EXPECT_EQ(BigEndian(set.Item(0x3205)), c.width);
    EXPECT_EQ(BigEndian(set.Item(0x3209)), c.display_width);
    EXPECT_EQ(BigEndian(set.Item(0x3202)), c.height);
    EXPECT_EQ(BigEndian(set.Item(0x3204)), c.height);
    EXPECT_EQ(BigEndian(set.Item(0x3208)), c.display_height);
    EXPECT_FALSE(set.HasItem(0x320D));  // no line map before SetInterlaced
  }
}

TEST(HeaderDescriptors, MPEGVideoProgressiveLineMap) {
  struct Case {
    uint32_t width;
    uint8_t first_line;
  };
  // The first line is 0x1A = 26 for a width of 1280 and 0x2A = 42 for 1920. The width is set
  // before SetInterlaced, and this test covers only that order.
  for (const Case& c : {Case{1280, 0x1A}, Case{1920, 0x2A}}) {
    CMPEGVideoDescriptor descriptor(nullptr);
    descriptor.SetWidth(c.width);
    descriptor.SetInterlaced(0);
    const CMXFCodingSettings settings = ProfileSettings(0);
    descriptor.SetCodingSettings(&settings);
    const Bytes bytes = Serialise(descriptor);
    // The whole item is looked for in the raw bytes: tag 0x320D, length 0x0010, then the batch.
    // The length of 16 is 8 bytes of batch header plus two 4-byte lines, the second of them 0
    // because a progressive frame has no second field.
    const Bytes item = {0x32, 0x0D, 0x00, 0x10, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, c.first_line, 0, 0, 0, 0};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), item.begin(), item.end()), bytes.end()) << c.width;
    const KlvItem set = ParseKlvs(bytes)[0];
    EXPECT_EQ(BigEndian(set.Item(0x320C)), 0u);
    EXPECT_EQ(BigEndian(set.Item(0x8002)), 1u);
  }
}

TEST(HeaderDescriptors, MPEGVideoBitRateChoosesThePictureCoding) {
  struct Case {
    uint32_t rate;
    bool flag;
    uint32_t height;
    uint32_t interlaced;
    Bytes coding;
  };
  // This is the label a new descriptor starts with, so a case that expects it shows that the bit
  // rate matched no rule.
  const Bytes kept = Label("MPEG2_MP_HL_LongGOP");
  const Bytes private_prefix = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0E, 0x02, 0x41, 0x02};
  // Rate, flag, height and interlacing decide together. 8750000 without the flag picks a private
  // coding for 544 progressive lines, but the same rate keeps the default when the picture is
  // interlaced or has 1088 lines. The flag works in both directions: 17500000 needs it false,
  // 12500000 needs it true.
  const Case cases[] = {
      {50000000, false, 1088, 1, LabelWithEnd(kPictureCodingPrefix, {0x01, 0x04, 0x03, 0x00})},
      {35000000, true, 1088, 1, LabelWithEnd(kPictureCodingPrefix, {0x01, 0x03, 0x03, 0x00})},
      {25000000, false, 1088, 1, kept},
      {25000000, true, 1088, 1, Label("MPEG2_MP_H14_LongGOP")},
      {8750000, false, 544, 0, LabelWithEnd(private_prefix, {0x01, 0x03, 0x03, 0x01})},
      {17500000, false, 544, 0, LabelWithEnd(private_prefix, {0x01, 0x03, 0x03, 0x01})},
      {17500000, true, 544, 0, kept},
      {8750000, false, 544, 1, kept},
      {8750000, false, 1088, 0, kept},
      {12500000, true, 544, 0, LabelWithEnd(private_prefix, {0x01, 0x05, 0x03, 0x01})},
      {12500000, false, 544, 0, kept},
      {1234567, true, 1088, 1, kept},
  };
  for (const Case& c : cases) {
    CMPEGVideoDescriptor descriptor(nullptr);
    // Height and interlacing are set before the bit rate because the coding choice depends on
    // them.
    descriptor.SetHeight(c.height);
    descriptor.SetInterlaced(c.interlaced);
    descriptor.SetBitRate(c.rate, c.flag);
    const KlvItem set = WrittenSet(descriptor);
    EXPECT_EQ(set.Item(0x3201), c.coding) << c.rate << " " << c.flag << " " << c.height;
    // The rate itself is stored even when it selects no coding, as with 1234567.
    EXPECT_EQ(BigEndian(set.Item(0x8008)), c.rate);
  }
}

TEST(HeaderDescriptors, MPEGVideoOlderEssenceContainerVersion) {
  CMPEGVideoDescriptor descriptor(nullptr);
  descriptor.SetEssenceContainerVersion();
  // The call swaps only the version of the container label; without it the descriptor carries
  // MPEGESFrameWrap, as the defaults test shows.
  EXPECT_EQ(WrittenSet(descriptor).Item(0x3004), Label("MPEGESFrameWrap_old"));
}

TEST(HeaderDescriptors, CDCIDefaults) {
  CDCIPictureDescriptor descriptor(nullptr);
  const KlvItem set = WrittenSet(descriptor, 3);
  EXPECT_EQ(set.length, 161u);
  EXPECT_EQ(set.size, 181u);
  EXPECT_EQ(set.key, Label("CDCIPictureDescriptor"));
  EXPECT_EQ(set.Tags(), (std::vector<uint16_t>{0x3C0A, 0x3001, 0x3002, 0x3004, 0x320C, 0x3203, 0x3202, 0x320E,
                                               0x320D, 0x3201, 0x3301, 0x3302, 0x3308}));
  EXPECT_EQ(set.Item(0x3004), (Bytes{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01,
                                     0x02, 0x02, 0x60, 0x02}));
  EXPECT_EQ(BigEndian(set.Item(0x3203)), 720u);
  EXPECT_EQ(set.Item(0x320D), (Bytes{0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 21, 0, 0, 2, 0x48}));
  // The MPEG-2 label is just the starting value, and SetDVFormat replaces it.
  EXPECT_EQ(set.Item(0x3201), Label("MPEG2_MP_HL_LongGOP"));
  EXPECT_EQ(BigEndian(set.Item(0x3308)), 1u);
}

TEST(HeaderDescriptors, CDCIFollowsTheDVFormat) {
  struct Case {
    uint32_t format, system;
    uint8_t coding_end[2];
    uint8_t container_byte;
  };
  // Each format has two codings, and the system chooses between them. For format 4, systems 37 and
  // 80 both give the second one, 0x08. For format 5, system 80 gives the first one, 0x05, and 37
  // the second, 0x06. Picture coding and container byte have to change together.
  const Case cases[] = {
      {1, 48, {0x01, 0x01}, 0x01}, {1, 37, {0x01, 0x02}, 0x02}, {2, 48, {0x02, 0x01}, 0x40},
      {2, 37, {0x02, 0x02}, 0x41}, {3, 48, {0x02, 0x03}, 0x50}, {3, 37, {0x02, 0x04}, 0x51},
      {4, 48, {0x02, 0x07}, 0x62}, {4, 37, {0x02, 0x08}, 0x63}, {4, 80, {0x02, 0x08}, 0x63},
      {5, 80, {0x02, 0x05}, 0x60}, {5, 37, {0x02, 0x06}, 0x61},
  };
  const Bytes dv_prefix = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x02, 0x02, 0x02};
  for (const Case& c : cases) {
    CDCIPictureDescriptor descriptor(nullptr);
    ASSERT_EQ(descriptor.SetDVFormat(c.format, c.system), 0);
    const KlvItem set = WrittenSet(descriptor, 3);
    EXPECT_EQ(set.Item(0x3201), LabelWithEnd(dv_prefix, {c.coding_end[0], c.coding_end[1], 0x00}))
        << c.format << " " << c.system;
    EXPECT_EQ(set.Item(0x3004)[14], c.container_byte) << c.format << " " << c.system;
  }
}

TEST(HeaderDescriptors, CDCIRefusesAnUnknownDVFormat) {
  // 0 and 6 lie just outside the known formats 1 to 5. A refused call must leave the picture
  // coding as it was.
  for (uint32_t format : {0u, 6u}) {
    CDCIPictureDescriptor descriptor(nullptr);
    EXPECT_EQ(descriptor.SetDVFormat(format, 37), kMXFBadArgument);
    EXPECT_EQ(WrittenSet(descriptor, 3).Item(0x3201), Label("MPEG2_MP_HL_LongGOP"));
  }
}

MXFDescriptorRequest Request(uint32_t track_id, const Bytes& label, uint32_t numerator,
                             uint32_t denominator) {
  MXFDescriptorRequest request;
  request.track_id = track_id;
  // UL receives a bare pointer without a size, so the label has to hold all 16 bytes.
  request.label = UL(label.data());
  request.edit_rate_numerator = numerator;
  request.edit_rate_denominator = denominator;
  return request;
}

TEST(HeaderDescriptors, MultipleDescriptorListsItsSubDescriptorsAndWritesThemAfter) {
  CMultipleDescriptor multiple(nullptr);
  const MXFDescriptorRequest requests[] = {Request(2, Label("MPEGESFrameWrap"), 30000, 1001),
                                           Request(3, Label("AES3_382_FrameWrap"), 30000, 1001),
                                           Request(4, Label("AES3_382_FrameWrap"), 30000, 1001)};
  for (const MXFDescriptorRequest& request : requests) ASSERT_EQ(multiple.AddSubDescriptor(&request), 0);
  const std::vector<KlvItem> sets = Written(multiple);
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[0].name, "MultipleDescriptorSet");
  EXPECT_EQ(sets[1].name, "MPEGVideoDescriptor");
  EXPECT_EQ(sets[2].name, "AES3AudioDescriptor");
  EXPECT_EQ(sets[3].name, "AES3AudioDescriptor");
  // The fixed 64 bytes are the instance UID (20), the edit rate (12), the container label (20) and
  // the head of the list item (4 + 8). Each sub-descriptor then adds a 16-byte reference.
  EXPECT_EQ(sets[0].length, 64u + 16 * 3);
  EXPECT_EQ(sets[0].Tags(), (std::vector<uint16_t>{0x3C0A, 0x3001, 0x3004, 0x3F01}));
  const Bytes list = sets[0].Item(0x3F01);
  ASSERT_EQ(list.size(), 56u);
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 8), (Bytes{0, 0, 0, 3, 0, 0, 0, 0x10}));
  // The list has to name the children in the order in which they are written after the parent.
  EXPECT_EQ(BatchEntries(list),
            (std::vector<Bytes>{sets[1].InstanceUID(), sets[2].InstanceUID(), sets[3].InstanceUID()}));
  // 0x7530 over 0x03E9 is 30000/1001.
  EXPECT_EQ(sets[0].Item(0x3001), (Bytes{0, 0, 0x75, 0x30, 0, 0, 0x03, 0xE9}));
  EXPECT_EQ(sets[0].Item(0x3004), Label("MultipleEC"));
  // Item 0x3006 ties a descriptor to its track by carrying the track id of the request.
  EXPECT_EQ(BigEndian(sets[1].Item(0x3006)), 2u);
  EXPECT_EQ(BigEndian(sets[3].Item(0x3006)), 4u);
  EXPECT_EQ(sets[3].Item(0x3004), Label("AES3_382_FrameWrap"));
  EXPECT_EQ(sets[3].Item(0x3001), (Bytes{0, 0, 0x75, 0x30, 0, 0, 0x03, 0xE9}));
  // The multiple descriptor occupies its own set and all its sub-descriptors.
  EXPECT_EQ(multiple.GetTotalSize(), sets[0].size + sets[1].size + sets[2].size + sets[3].size);

  // The namespace is spelled out because plain Bytes is the vector alias of this file.
  EXPECT_EQ(hmtest::Bytes(*multiple.FindSubDescriptor("AES3AudioDescriptor", 3)->GetInstanceUID()),
            sets[2].InstanceUID());
  // Kind and track id both have to match: the MPEG descriptor sits on track 2, so asking for it on
  // track 3 finds nothing.
  EXPECT_EQ(multiple.FindSubDescriptor("MPEGVideoDescriptor", 3), nullptr);
  EXPECT_EQ(multiple.FindSubDescriptor("AES3AudioDescriptor", 5), nullptr);
  EXPECT_NE(multiple.FindSubDescriptor("MPEGVideoDescriptor", 2), nullptr);
}

TEST(HeaderDescriptors, MultipleDescriptorMPEGDefaultsFromTheEditRate) {
  struct Case {
    uint32_t numerator, denominator;
    uint16_t max_gop;
    uint8_t signal_standard;
  };
  // 30000/1001 gets a maximum GOP of 15, the other rates 12. The signal standard is 5 for the
  // numerators 50000 and 60000 and 4 for the rest, and 50000 gives the same values over 1000 and
  // over 1001.
  for (const Case& c : {Case{30000, 1001, 15, 4}, Case{50000, 1000, 12, 5}, Case{50000, 1001, 12, 5},
                        Case{60000, 1001, 12, 5}, Case{25, 1, 12, 4}}) {
    CMultipleDescriptor multiple(nullptr);
    const MXFDescriptorRequest request = Request(1, Label("MPEGESFrameWrap_old"), c.numerator, c.denominator);
    ASSERT_EQ(multiple.AddSubDescriptor(&request), 0);
    const std::vector<KlvItem> sets = Written(multiple);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(BigEndian(sets[1].Item(0x8006)), c.max_gop) << c.numerator;
    EXPECT_EQ(BigEndian(sets[1].Item(0x3215)), c.signal_standard) << c.numerator;
    EXPECT_EQ(BigEndian(sets[0].Item(0x3001), 0, 4), c.numerator);
    EXPECT_EQ(BigEndian(sets[0].Item(0x3001), 4, 4), c.denominator);
  }
}

TEST(HeaderDescriptors, MultipleDescriptorKindsByLabel) {
  const Bytes dv = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                    0x0D, 0x01, 0x03, 0x01, 0x02, 0x02, 0x40, 0x01};
  CMultipleDescriptor multiple(nullptr);
  const MXFDescriptorRequest picture = Request(1, dv, 25, 1);
  // The sound gets 50/1 on purpose, so that the edit rate check below can tell whose rate was
  // used.
  const MXFDescriptorRequest sound = Request(2, Label("AES3_382_ClipWrap"), 50, 1);
  const MXFDescriptorRequest other = Request(3, Label("MultipleEC"), 25, 1);
  EXPECT_EQ(multiple.AddSubDescriptor(&picture), 0);
  EXPECT_EQ(multiple.AddSubDescriptor(&sound), 0);
  // A label that is neither picture nor sound is accepted with 0 but adds no descriptor, so three
  // successful calls leave only two children. A null request is refused.
  EXPECT_EQ(multiple.AddSubDescriptor(&other), 0);
  EXPECT_EQ(multiple.AddSubDescriptor(nullptr), kMXFBadArgument);
  const std::vector<KlvItem> sets = Written(multiple);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[1].name, "CDCIPictureDescriptor");
  EXPECT_EQ(sets[2].name, "AES3AudioDescriptor");
  EXPECT_EQ(BatchEntries(sets[0].Item(0x3F01)).size(), 2u);
  // The picture's rate is the file's; the sound's leaves it alone.
  EXPECT_EQ(sets[0].Item(0x3001), (Bytes{0, 0, 0, 25, 0, 0, 0, 1}));
  // The picture on track 1 was written, yet this lookup is expected to return null for its kind.
  EXPECT_EQ(multiple.FindSubDescriptor("CDCIPictureDescriptor", 1), nullptr);
}

TEST(HeaderDescriptors, MultipleDescriptorRefusesASecondDescriptorForOneTrack) {
  CMultipleDescriptor multiple(nullptr);
  const MXFDescriptorRequest first = Request(3, Label("AES3_382_FrameWrap"), 25, 1);
  const MXFDescriptorRequest second = Request(3, Label("AES3_382_FrameWrap"), 25, 1);
  ASSERT_EQ(multiple.AddSubDescriptor(&first), 0);
  CKLVObject* found = multiple.FindSubDescriptor("AES3AudioDescriptor", 3);
  EXPECT_EQ(multiple.AddSubDescriptor(&second), kMXFBadArgument);
  // The refused request must not replace or move the first descriptor: the same pointer comes
  // back, and the list below still has one entry.
  EXPECT_EQ(multiple.FindSubDescriptor("AES3AudioDescriptor", 3), found);
  const std::vector<KlvItem> sets = Written(multiple);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(BatchEntries(sets[0].Item(0x3F01)).size(), 1u);
}

TEST(HeaderDescriptors, MultipleDescriptorForwardsVideoSettings) {
  CMultipleDescriptor empty(nullptr);
  empty.SetWidth(1920);  // no MPEG video descriptor: nothing happens
  empty.SetBitRate(50000000, false);
  EXPECT_EQ(Written(empty).size(), 1u);

  CMultipleDescriptor multiple(nullptr);
  const MXFDescriptorRequest request = Request(2, Label("MPEGESFrameWrap"), 25, 1);
  ASSERT_EQ(multiple.AddSubDescriptor(&request), 0);
  // The setters reach the MPEG video child, so they have to come after AddSubDescriptor. Height
  // and interlacing go before the bit rate here too.
  multiple.SetWidth(1920);
  multiple.SetHeight(1088);
  multiple.SetInterlaced(1);
  multiple.SetBitRate(50000000, false);
  // 9 replaces the 12 that adding the descriptor at 25/1 had chosen.
  multiple.SetMaxGOP(9);
  // Index 0 is the multiple descriptor itself and index 1 its video child.
  const KlvItem video = Written(multiple)[1];
  EXPECT_EQ(BigEndian(video.Item(0x3203)), 1920u);
  EXPECT_EQ(BigEndian(video.Item(0x3208)), 1080u);
  EXPECT_EQ(BigEndian(video.Item(0x320C)), 1u);
  EXPECT_EQ(video.Item(0x3201), Label("MPEG2_422P_HL_LongGOP"));
  EXPECT_EQ(BigEndian(video.Item(0x8006)), 9u);
}

}  // namespace

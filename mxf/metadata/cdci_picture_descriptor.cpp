/*
 * Describes DV-based pictures and writes the description as a single local set. The constructor
 * starts from default labels, and SetDVFormat adapts them to a DV kind and system code through a
 * small table. It touches nothing but the two labels, so the caller still has to set the stored
 * height, sample rate and duration, which start at zero. WriteItems writes the same items in
 * either profile.
 */
#include "mxf/metadata/cdci_picture_descriptor.h"

#include "mxf/metadata/mpeg_video_descriptor.h"
#include "mxf/klv/mxf_errors.h"

namespace {

constexpr std::array<uint8_t, 16> kDVEssenceContainer = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                                         0x0D, 0x01, 0x03, 0x01, 0x02, 0x02, 0x60, 0x02};
constexpr std::array<uint8_t, 16> kDefaultPictureCoding = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                                                           0x04, 0x01, 0x02, 0x02, 0x01, 0x03, 0x03, 0x00};
// DV picture coding labels: this prefix, then the bytes of the format table.
constexpr std::array<uint8_t, 13> kDVCodingPrefix = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01,
                                                     0x01, 0x04, 0x01, 0x02, 0x02, 0x02};

struct DVFormatLabels {
  uint8_t coding[2];  // label bytes 14 and 15
  uint8_t container;  // essence container byte 14
};

// Per DV kind: {625/50 system 37 (for kind 4 also 720p50), other systems}.
constexpr DVFormatLabels kDVFormats[5][2] = {
    {{{0x01, 0x02}, 0x02}, {{0x01, 0x01}, 0x01}}, {{{0x02, 0x02}, 0x41}, {{0x02, 0x01}, 0x40}},
    {{{0x02, 0x04}, 0x51}, {{0x02, 0x03}, 0x50}}, {{{0x02, 0x08}, 0x63}, {{0x02, 0x07}, 0x62}},
    {{{0x02, 0x06}, 0x61}, {{0x02, 0x05}, 0x60}},
};

constexpr uint32_t kSystem625Lines = 37;
constexpr uint32_t kSystem720p50 = 80;

}  // namespace

CDCIPictureDescriptor::CDCIPictureDescriptor(CKLVObject* parent)
    : CLocalSet("CDCIPictureDescriptor", parent),
      essence_container(kDVEssenceContainer),
      picture_essence_coding(kDefaultPictureCoding) {}

int32_t CDCIPictureDescriptor::SetDVFormat(uint32_t format, uint32_t system) {
  if (format < 1 || format > 5) return kMXFBadArgument;
  // Code 80 counts as 50 Hz for kind 4 alone; with another kind it selects the second column. Kind
  // 4 with system 80 reads row 3, column 0: coding bytes 0x02, 0x08 and container byte 0x63.
  const bool fifty_hertz = system == kSystem625Lines || (format == 4 && system == kSystem720p50);
  const DVFormatLabels& labels = kDVFormats[format - 1][fifty_hertz ? 0 : 1];
  // The prefix fills indexes 0 to 12 and the table 13 and 14; index 15 stays zero from this
  // initialization.
  uint8_t coding[16] = {};
  std::copy(kDVCodingPrefix.begin(), kDVCodingPrefix.end(), coding);
  coding[13] = labels.coding[0];
  coding[14] = labels.coding[1];
  picture_essence_coding.Assign(coding);
  // Changes one byte in place, counted from 0, while the coding label above is replaced whole. The
  // other 15 bytes stay as the constructor or a caller left them.
  essence_container.SetByte(14, labels.container);
  return 0;
}

void CDCIPictureDescriptor::WriteItems(CLocalItems& items) const {
  items.Rational(0x3001, sample_rate_numerator, sample_rate_denominator);
  items.U64(0x3002, container_duration);
  items.Id(0x3004, essence_container);
  items.U8(0x320C, frame_layout);
  items.U32(0x3203, stored_width);
  items.U32(0x3202, stored_height);
  items.Rational(0x320E, aspect_ratio_numerator, aspect_ratio_denominator);
  mxf_write_video_line_map(items, video_line_map);
  items.Id(0x3201, picture_essence_coding);
  items.U32(0x3301, component_depth);
  items.U32(0x3302, horizontal_subsampling);
  items.U32(0x3308, vertical_subsampling);
}

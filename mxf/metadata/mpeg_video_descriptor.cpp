/*
 * Holds the picture and coding properties of an MPEG-2 video track and writes them as one
 * descriptor. The setters each update a group of fields that must agree, and some read what others
 * have stored: SetInterlaced reads the stored width, and SetBitRate reads the frame layout and
 * display height. The working order is therefore width, height, interlaced, bit rate. WriteItems
 * only copies the resulting fields out.
 */
#include "mxf/metadata/mpeg_video_descriptor.h"

#include "mxf/klv/base_stream.h"

namespace {

using Label = std::array<uint8_t, 16>;

constexpr Label k422PHighLevel = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                                  0x04, 0x01, 0x02, 0x02, 0x01, 0x04, 0x03, 0x00};
constexpr Label kMainProfileHighLevel = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                                         0x04, 0x01, 0x02, 0x02, 0x01, 0x03, 0x03, 0x00};
constexpr Label kMainProfileHigh1440 = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x08,
                                        0x04, 0x01, 0x02, 0x02, 0x01, 0x05, 0x03, 0x00};
// Private labels of the half-height progressive bit rates.
constexpr Label kHighLevelHalfHeight = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                                        0x0E, 0x02, 0x41, 0x02, 0x01, 0x03, 0x03, 0x01};
constexpr Label kHigh1440HalfHeight = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                                       0x0E, 0x02, 0x41, 0x02, 0x01, 0x05, 0x03, 0x01};

constexpr Label kEssenceContainer = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02,
                                     0x0D, 0x01, 0x03, 0x01, 0x02, 0x04, 0x60, 0x01};
constexpr Label kBT709Transfer = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                  0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00};

// The heights whose coded pictures carry 8 (per field 4) padding lines.
uint32_t DisplayHeightOf(uint32_t height) {
  // MPEG-2 codes whole macroblocks of 16 lines. 1080 is not a multiple of 16, so 1088 (68 * 16)
  // lines are coded; likewise 540 becomes 544 (34 * 16).
  if (height == 1088) return 1080;
  if (height == 544) return 540;
  return height;
}

}  // namespace

CMPEGVideoDescriptor::CMPEGVideoDescriptor(CKLVObject* parent)
    : CLocalSet("MPEGVideoDescriptor", parent),
      essence_container(kEssenceContainer),
      transfer_characteristic(kBT709Transfer),
      picture_essence_coding(kMainProfileHighLevel) {}

void CMPEGVideoDescriptor::SetWidth(uint32_t width) {
  stored_width = width;
  sampled_width = width;
  display_width = width;
}

void CMPEGVideoDescriptor::SetHeight(uint32_t height) {
  stored_height = height;
  sampled_height = height;
  display_height = DisplayHeightOf(height);
}

void CMPEGVideoDescriptor::SetInterlaced(uint32_t value) {
  interlaced = value;
  if (value != 0) {
    frame_layout = 1;
    video_line_map = {21, 584};
    coded_content_type = 2;
  } else {
    frame_layout = 0;
    // A progressive picture has no second field, so the second number is 0. The first depends on
    // stored_width: 1280 gives 26, any other width 42. Called before SetWidth, this would see the
    // default of 1440 and choose 42.
    video_line_map = {stored_width == 1280 ? 26u : 42u, 0};
    coded_content_type = 1;
  }
}

void CMPEGVideoDescriptor::SetBitRate(uint32_t rate, bool flag) {
  bit_rate = rate;
  // A rate that matches no branch, such as 25000000 without the flag, leaves the label as it was;
  // the constructor starts it at kMainProfileHighLevel.
  if (rate == 50000000) {
    picture_essence_coding = UL(k422PHighLevel);
  } else if (rate == 35000000) {
    picture_essence_coding = UL(kMainProfileHighLevel);
  } else if (rate == 25000000 && flag) {
    picture_essence_coding = UL(kMainProfileHigh1440);
  }
  // The half-height labels need a progressive layout and 540 display lines, which SetHeight(544)
  // gives. Then 17500000 without the flag selects kHighLevelHalfHeight, while at 1088 lines the
  // same rate returns below with the label unchanged.
  const bool half_height_progressive = frame_layout == 0 && display_height == 540;
  if (!half_height_progressive) return;
  if ((rate == 17500000 || rate == 8750000) && !flag) {
    picture_essence_coding = UL(kHighLevelHalfHeight);
  } else if (rate == 12500000 && flag) {
    picture_essence_coding = UL(kHigh1440HalfHeight);
  }
}

void mxf_write_video_line_map(CLocalItems& items, const std::array<uint32_t, 2>& lines) {
  uint8_t bytes[16] = {0, 0, 0, 2, 0, 0, 0, 4};
  for (size_t i = 0; i < 2; ++i) {
    for (size_t b = 0; b < 4; ++b) bytes[8 + 4 * i + b] = static_cast<uint8_t>(lines[i] >> (24 - 8 * b));
  }
  items.Bytes(0x320D, bytes, sizeof(bytes));
}

void CMPEGVideoDescriptor::WriteItems(CLocalItems& items) const {
  items.U32(0x3006, linked_track_id);
  items.Rational(0x3001, sample_rate_numerator, sample_rate_denominator);
  items.Id(0x3004, essence_container);
  items.U8(0x3215, signal_standard);
  items.U8(0x320C, frame_layout);
  items.U32(0x3203, stored_width);
  items.U32(0x3202, stored_height);
  // The offsets are signed; the cast keeps their two's complement bits, so -1 is written as FF FF
  // FF FF.
  items.U32(0x3216, static_cast<uint32_t>(stored_f2_offset));
  items.U32(0x3205, sampled_width);
  items.U32(0x3204, sampled_height);
  items.U32(0x3206, static_cast<uint32_t>(sampled_x_offset));
  items.U32(0x3207, static_cast<uint32_t>(sampled_y_offset));
  items.U32(0x3208, display_height);
  items.U32(0x3209, display_width);
  items.U32(0x320A, static_cast<uint32_t>(display_x_offset));
  items.U32(0x320B, static_cast<uint32_t>(display_y_offset));
  items.U32(0x3217, static_cast<uint32_t>(display_f2_offset));
  items.Rational(0x320E, aspect_ratio_numerator, aspect_ratio_denominator);
  // If SetInterlaced was never called there is no map, and the item is left out instead of being
  // written with zeros.
  if (video_line_map) mxf_write_video_line_map(items, *video_line_map);
  items.Id(0x3210, transfer_characteristic);
  items.U32(0x3211, image_alignment_offset);
  items.U32(0x3213, image_start_offset);
  items.U32(0x3214, image_end_offset);
  items.U8(0x3212, field_dominance);
  items.Id(0x3201, picture_essence_coding);
  items.U32(0x3301, component_depth);
  items.U32(0x3302, horizontal_subsampling);
  items.U32(0x3308, vertical_subsampling);
  items.U8(0x3303, color_siting);
  items.U8(0x330B, reversed_byte_order);
  items.U16(0x3307, padding_bits);
  items.U32(0x3304, black_reference_level);
  items.U32(0x3305, white_reference_level);
  items.U32(0x3306, color_range);
  // Tags from 0x8000 up are dynamic, so a reader needs the file's primer pack to resolve them.
  items.U8(0x8000, single_sequence);
  items.U8(0x8001, constant_b_frames);
  items.U8(0x8002, coded_content_type);
  items.U8(0x8003, low_delay);
  items.U8(0x8004, closed_gop);
  items.U8(0x8005, identical_gop);
  items.U16(0x8006, max_gop);
  items.U16(0x8007, b_picture_count);
  items.U32(0x8008, bit_rate);
  items.U8(0x8009, profile_and_level);
}

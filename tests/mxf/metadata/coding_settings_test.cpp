/*
 * Checks the settings that SetProfile fills in for profiles 0 and 3, among them alignments, header
 * sizes, labels and product strings. SetProfile can be called again on the same object, and an
 * unknown profile returns an error and leaves the earlier values in place. CopyTo hands the
 * strings over at their full padded length.
 */
#include "mxf/metadata/coding_settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mxf/klv/mxf_errors.h"
#include "mxf/klv/ul_dictionary.h"

namespace {

// Zero units are skipped, so padding does not show in the result and the tests check Size()
// separately: "Panasonic" needs 18 bytes but fills 32. A high byte other than 0 fails the test.
std::string Utf16Text(const UTFString& text) {
  std::string out;
  for (uint32_t i = 0; i + 1 < text.Size(); i += 2) {
    EXPECT_EQ(text.Data()[i], 0);
    if (text.Data()[i + 1] != 0) out += static_cast<char>(text.Data()[i + 1]);
  }
  return out;
}

TEST(CodingSettings, Profiles) {
  CMXFCodingSettings xdcam;
  ASSERT_EQ(xdcam.SetProfile(0, false), 0);
  EXPECT_EQ(xdcam.kag, 512u);
  EXPECT_EQ(xdcam.key_length, 16);
  EXPECT_EQ(xdcam.ber_length_size, 4);
  EXPECT_EQ(xdcam.local_item_header_size, 4);
  EXPECT_EQ(xdcam.random_index_pack, 1u);
  EXPECT_EQ(xdcam.picture_element_alignment, 2048u);
  EXPECT_EQ(xdcam.other_element_alignment, 512u);
  EXPECT_EQ(std::memcmp(xdcam.operational_pattern.Data(), mxf_ul_by_name("OperationalPattern"), 16), 0);
  EXPECT_EQ(Utf16Text(xdcam.company_name), "SONY");
  EXPECT_EQ(xdcam.company_name.Size(), 8u);
  EXPECT_EQ(Utf16Text(xdcam.product_name), "Opt ");
  EXPECT_EQ(Utf16Text(xdcam.product_version), "1.20");
  EXPECT_EQ(xdcam.product_label.Data()[13], 0x7E);

  CMXFCodingSettings p2;
  ASSERT_EQ(p2.SetProfile(3, true), 0);
  EXPECT_EQ(p2.kag, 1u);
  EXPECT_EQ(p2.random_index_pack, 0u);
  EXPECT_EQ(p2.picture_element_alignment, 1u);
  EXPECT_EQ(p2.operational_pattern.Data()[13], 0x03);
  EXPECT_EQ(Utf16Text(p2.company_name), "Panasonic");
  EXPECT_EQ(p2.company_name.Size(), 32u);
  EXPECT_EQ(Utf16Text(p2.product_name), "P2       ");
  EXPECT_EQ(p2.product_version.Size(), 8u);
  EXPECT_EQ(p2.product_label.Data()[15], 0x01);
  ASSERT_EQ(p2.SetProfile(3, false), 0);
  EXPECT_EQ(p2.operational_pattern.Data()[13], 0x02);
}

TEST(CodingSettings, UnknownProfileChangesNothing) {
  CMXFCodingSettings settings;
  ASSERT_EQ(settings.SetProfile(0, false), 0);
  // Starting from profile 0 makes a partial change visible: kag has to stay 512.
  EXPECT_EQ(settings.SetProfile(7, false), kMXFBadProfile);
  EXPECT_EQ(settings.kag, 512u);
  EXPECT_EQ(settings.profile, 0u);
}

TEST(CodingSettings, CopyToCopiesStringsWithTheirLength) {
  CMXFCodingSettings source;
  ASSERT_EQ(source.SetProfile(3, false), 0);
  CMXFCodingSettings copy;
  source.CopyTo(&copy);
  EXPECT_EQ(copy.company_name, source.company_name);
  EXPECT_EQ(copy.company_name.Size(), 32u);
  EXPECT_EQ(copy.kag, 1u);
}

}  // namespace

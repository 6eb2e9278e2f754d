/*
 * Fills the coding settings for one of two profiles and copies them between owners. SetProfile
 * sets alignments, header sizes, operational pattern and product identification together, so they
 * always match the chosen profile. KLV objects keep their own copy of the settings, so a later
 * SetProfile on the source does not reach them until the settings are passed on again.
 */
#include "mxf/metadata/coding_settings.h"

#include "mxf/klv/mxf_errors.h"

namespace {

constexpr std::array<uint8_t, 16> kOP1a = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                           0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00};
constexpr std::array<uint8_t, 16> kOPAtomVariant = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02,
                                                    0x0D, 0x01, 0x02, 0x01, 0x10, 0x03, 0x00, 0x00};
constexpr std::array<uint8_t, 16> kOPAtom = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02,
                                             0x0D, 0x01, 0x02, 0x01, 0x10, 0x02, 0x00, 0x00};
constexpr std::array<uint8_t, 16> kXdcamProduct = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                                                   0x0E, 0x06, 0x01, 0x20, 0x02, 0x7E, 0x02, 0x00};
constexpr std::array<uint8_t, 16> kP2Product = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x09,
                                                0x0E, 0x0E, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01};

}  // namespace

int32_t CMXFCodingSettings::SetProfile(uint32_t new_profile, bool atom_variant) {
  // Checked before the first assignment, so a refused profile leaves the settings unchanged.
  if (new_profile != kProfileOP1a && new_profile != kProfileOPAtom) return kMXFBadProfile;
  const bool op1a = new_profile == kProfileOP1a;
  profile = new_profile;
  kag = op1a ? 512 : 1;
  local_item_header_size = 4;
  key_length = 16;
  // Overwrites a length size chosen earlier, so a different one has to be set after this call.
  ber_length_size = 4;
  // The variant flag matters in the OP-Atom profile alone; OP1a ignores it.
  operational_pattern = Identifier<16u>(op1a ? kOP1a : atom_variant ? kOPAtomVariant : kOPAtom);
  random_index_pack = op1a ? 1 : 0;
  picture_element_alignment = op1a ? 2048 : 1;
  other_element_alignment = op1a ? 512 : 1;
  // Starts from new strings, so no text from an earlier profile is left when SetAscii runs.
  company_name = UTFString();
  product_name = UTFString();
  product_version = UTFString();
  if (op1a) {
    company_name.SetAscii("SONY", 8);
    product_name.SetAscii("Opt ", 8);
    product_version.SetAscii("1.20", 8);
  } else {
    company_name.SetAscii("Panasonic", 32);
    product_name.SetAscii("P2       ", 32);
    product_version.SetAscii("2.0 ", 8);
  }
  product_label = Identifier<16u>(op1a ? kXdcamProduct : kP2Product);
  return 0;
}

void CMXFCodingSettings::CopyTo(CMXFCodingSettings* destination) const {
  if (destination != nullptr) *destination = *this;
}

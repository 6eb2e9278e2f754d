// MPEG-4 visual headers, the SL packet header and the time state on
// hand-made bits laid out by the ISO/IEC 14496-2 and 14496-1 syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/elementary/mpeg4/mpeg4_headers.h"
#include "tests/parsing/mpeg4/mpeg4_test_bits.h"

namespace {

using namespace SPL_MPEG4;
using namespace test_mpeg4;

TEST(MPEG4Headers, LayerFieldsAndTimeIncrementBits) {
  LayerFields fields;
  fields.resolution = 30000;
  fields.fixedIncrement = 1001;
  fields.aspect = 15;
  fields.parWidth = 64;
  fields.parHeight = 45;
  fields.volControl = fields.vbv = true;
  fields.width = 720;
  fields.height = 576;
  fields.interlaced = true;
  fields.partitioned = fields.reversible = true;
  const Bytes bytes = Layer(fields);
  MPEG4HdrVidObjLayer layer;
  ASSERT_TRUE(layer.Parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
  // The increment runs from 0 to 29999, which needs 15 bits: 2^14 is 16384 and 2^15 is 32768. The
  // fixed increment checked next is read with this width.
  EXPECT_EQ(layer.timeIncrementBits, 15u);
  EXPECT_EQ(layer.fixed_vop_time_increment, 1001u);
  EXPECT_EQ(layer.vop_time_increment_resolution, 30000);
  EXPECT_EQ(layer.aspect_ratio_info, 15);
  EXPECT_EQ(layer.par_width, 64);
  EXPECT_EQ(layer.par_height, 45);
  EXPECT_EQ(layer.chroma_format, 1);
  EXPECT_EQ(layer.low_delay, 1);
  EXPECT_EQ(layer.video_object_layer_width, 720u);
  EXPECT_EQ(layer.video_object_layer_height, 576u);
  EXPECT_EQ(layer.interlaced, 1);
  EXPECT_EQ(layer.data_partitioned, 1);
  EXPECT_EQ(layer.reversible_vlc, 1);
  EXPECT_EQ(layer.video_object_layer_verid, 1);

  // A VOP of that layer reads a 15-bit increment.
  const Bytes plane = Plane({.type = 1, .seconds = 2, .increment = 20000, .incrementBits = 15, .rounding = 1, .interlaced = true});
  MPEG4HdrVidObjPlane vop;
  // The plane cannot be read alone: the width of its increment and the presence of later fields
  // depend on the layer. The incrementBits given to the builder must equal the layer's
  // timeIncrementBits.
  ASSERT_TRUE(vop.ParseWith(plane.data(), static_cast<uint32_t>(plane.size()), layer));
  EXPECT_EQ(vop.codingType, VOP_P);
  EXPECT_EQ(vop.modulo_time_base, 2u);
  EXPECT_EQ(vop.vop_time_increment, 20000u);
  EXPECT_EQ(vop.vop_rounding_type, 1);
  EXPECT_EQ(vop.intra_dc_vlc_thr, 5);
  // This field is in the plane because the layer is interlaced.
  EXPECT_EQ(vop.top_field_first, 1);

  struct BitsCase {
    int resolution;
    uint32_t bits;
  };
  // The width follows the largest increment, which is the resolution minus one: 16 needs four bits
  // for 15, while 17 needs five for 16. A resolution of 1 still takes one bit.
  for (BitsCase c : {BitsCase{16, 4}, {17, 5}, {25, 5}, {1, 1}, {2, 1}, {65535, 16}}) {
    LayerFields s;
    s.resolution = c.resolution;
    // An increment of 1 fits the narrowest width of one bit, so the same value works for every
    // case.
    s.fixedIncrement = 1;
    const Bytes b = Layer(s);
    ASSERT_TRUE(layer.Parse(b.data(), static_cast<uint32_t>(b.size()))) << c.resolution;
    EXPECT_EQ(layer.timeIncrementBits, c.bits) << c.resolution;
    EXPECT_EQ(layer.fixed_vop_time_increment, 1u) << c.resolution;
  }
}

TEST(MPEG4Headers, LayerStructuresAreReadSoTheFlagsAfterThemHoldTheirValues) {
  // The last three members describe the plane that goes with the layer: its coding type and how
  // many bits the layer's options add to it.
  struct Case {
    const char* what;
    LayerFields fields;
    int planeType;
    int complexityBits;
    int idBits;
  };
  std::vector<Case> cases;
  // Sets two flags that lie behind the optional structures. If a structure is read with the wrong
  // length, the flags after it are taken from shifted bits. setUp runs last, so a case may still
  // change them.
  const auto add = [&](const char* what, auto&& setUp, int planeType = 0, int complexityBits = 0, int idBits = 0) {
    LayerFields fields;
    fields.resyncDisable = true;
    fields.partitioned = true;
    setUp(fields);
    cases.push_back({what, fields, planeType, complexityBits, idBits});
  };
  add("static sprite", [](LayerFields& s) { s.sprite = 1; s.spritePoints = 3; });
  // Sprite mode 2 is used with verid 2, and with plane type 3, the sprite plane.
  add("GMC", [](LayerFields& s) { s.verid = 2; s.sprite = 2; s.spritePoints = 2; s.quarterSample = true; }, 3);
  add("short intra matrix", [](LayerFields& s) { s.quantType = true; s.intraMatrixValues = 5; });
  add("full intra matrix", [](LayerFields& s) { s.quantType = true; s.intraMatrixValues = 64; });
  // I: 6 shape + 5 texture measures of 8 bits and vlc_bits of 4; method 1 adds sadct.
  add("complexity I", [](LayerFields& s) { s.complexity = 0; }, 0, 6 * 8 + 5 * 8 + 4);
  add("complexity P", [](LayerFields& s) { s.complexity = 1; }, 1, 6 * 8 + 5 * 8 + 4 + 7 * 8 + 16);
  // Here it is 92 + 56 + 8 = 156 bits.
  add("complexity B", [](LayerFields& s) { s.complexity = 0; }, 2, 6 * 8 + 5 * 8 + 4 + 7 * 8 + 8);
  add("newpred", [](LayerFields& s) { s.verid = 2; s.newpred = true; s.reducedResolution = true; }, 1, 0, 8);
  add("scalability", [](LayerFields& s) { s.scalability = true; });
  for (const Case& c : cases) {
    const Bytes bytes = Layer(c.fields);
    MPEG4HdrVidObjLayer layer;
    ASSERT_TRUE(layer.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.what;
    EXPECT_EQ(layer.resync_marker_disable, 1) << c.what;
    EXPECT_EQ(layer.data_partitioned, 1) << c.what;
    // The flag stays 0 behind two that are 1, so a run of ones read by mistake is noticed as well.
    EXPECT_EQ(layer.reversible_vlc, 0) << c.what;
    EXPECT_EQ(layer.sprite_enable, c.fields.sprite) << c.what;
    EXPECT_EQ(layer.quarter_sample, c.fields.quarterSample) << c.what;
    EXPECT_EQ(layer.newpred_enable, c.fields.newpred) << c.what;
    EXPECT_EQ(layer.scalability, c.fields.scalability) << c.what;
    EXPECT_EQ(layer.no_of_sprite_warping_points, c.fields.spritePoints) << c.what;

    // The VOP finds intra_dc_vlc_thr behind whatever the layer adds.
    PlaneFields plane;
    plane.type = c.planeType;
    // The rounding type is present in P planes and in sprite planes of a layer with sprite mode 2.
    // For the others -1 tells the builder to leave it out, and the parser reports the same value
    // for a field that was absent.
    plane.rounding = (c.planeType == 1 || (c.planeType == 3 && c.fields.sprite == 2)) ? 0 : -1;
    plane.complexityBits = c.complexityBits;
    plane.newpredIdBits = c.idBits != 0;
    plane.idBits = c.idBits;
    plane.reduced = c.fields.reducedResolution && (c.planeType == 0 || c.planeType == 1);
    plane.dcThreshold = 6;
    const Bytes vop = Plane(plane);
    MPEG4HdrVidObjPlane parsed;
    ASSERT_TRUE(parsed.ParseWith(vop.data(), static_cast<uint32_t>(vop.size()), layer)) << c.what;
    // The threshold lies behind the bits the layer adds, so it comes out as 6 only if the parser
    // skipped exactly as many as were written.
    EXPECT_EQ(parsed.intra_dc_vlc_thr, 6) << c.what;
    EXPECT_EQ(parsed.vop_rounding_type, plane.rounding) << c.what;
  }
}

TEST(MPEG4Headers, LayersThatCannotBeReadAreRefused) {
  struct Case {
    const char* what;
    LayerFields fields;
  };
  // Each layer has one feature that cannot be read. Those with a verid of 2 need it so that the
  // value under test is reached in the newer syntax.
  LayerFields binary, grayscale, marker, reservedSprite, reservedMethod;
  binary.shape = 2;
  grayscale.shape = 3;
  grayscale.verid = 2;
  marker.marker = 0;
  reservedSprite.verid = 2;
  reservedSprite.sprite = 3;
  reservedMethod.complexity = 2;
  MPEG4HdrVidObjLayer layer;
  for (const Case& c : {Case{"binary only", binary}, Case{"grayscale", grayscale}, Case{"marker", marker},
                        Case{"reserved sprite", reservedSprite}, Case{"reserved estimation", reservedMethod}}) {
    const Bytes bytes = Layer(c.fields);
    EXPECT_FALSE(layer.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.what;
    EXPECT_FALSE(layer.IsValid()) << c.what;
  }
  // Cut anywhere before its last field.
  const Bytes whole = Layer(LayerFields{});
  // The longest piece tried lacks two bytes; the one that lacks a single byte is left out.
  for (size_t size = 0; size + 1 < whole.size(); ++size) {
    const Bytes piece(whole.begin(), whole.begin() + static_cast<long>(size));
    EXPECT_FALSE(layer.Parse(piece.data(), static_cast<uint32_t>(piece.size()))) << size;
  }
  // Layer start codes run from 0x20 to 0x2F, so 0x30 is the first value past them.
  const Bytes notALayer = {0, 0, 1, 0x30, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(layer.Parse(notALayer.data(), static_cast<uint32_t>(notALayer.size())));
}

TEST(MPEG4Headers, PlaneOfUncodedAndBPlanes) {
  const Bytes layerBytes = Layer(LayerFields{});
  MPEG4HdrVidObjLayer layer;
  ASSERT_TRUE(layer.Parse(layerBytes.data(), static_cast<uint32_t>(layerBytes.size())));
  // The same object is parsed into again and again, which makes it visible whether fields are kept
  // or reset.
  MPEG4HdrVidObjPlane plane;
  const Bytes p = Plane({.type = 1, .increment = 7, .rounding = 0, .dcThreshold = 2});
  ASSERT_TRUE(plane.ParseWith(p.data(), static_cast<uint32_t>(p.size()), layer));
  EXPECT_EQ(plane.vop_rounding_type, 0);
  // Not coded: the fields after vop_coded stay as they were.
  const Bytes uncoded = Plane({.type = 1, .increment = 8, .coded = false, .rounding = 1});
  ASSERT_TRUE(plane.ParseWith(uncoded.data(), static_cast<uint32_t>(uncoded.size()), layer));
  EXPECT_EQ(plane.vop_coded, 0);
  // The increment comes before vop_coded, so it is updated to 8 although the plane is not coded.
  // Rounding 0 and threshold 2 are still those of the plane before.
  EXPECT_EQ(plane.vop_time_increment, 8u);
  EXPECT_EQ(plane.vop_rounding_type, 0);
  EXPECT_EQ(plane.intra_dc_vlc_thr, 2);
  const Bytes b = Plane({.type = 2, .increment = 9, .rounding = -1, .dcThreshold = 3});
  ASSERT_TRUE(plane.ParseWith(b.data(), static_cast<uint32_t>(b.size()), layer));
  EXPECT_EQ(plane.codingType, VOP_B);
  // A coded B plane has no rounding type, and the 0 left from earlier must be replaced by -1.
  EXPECT_EQ(plane.vop_rounding_type, -1);
  EXPECT_EQ(plane.intra_dc_vlc_thr, 3);

  // Without a layer the width of the increment is unknown, so the plain Parse refuses. A layer
  // that was never parsed is no help either.
  EXPECT_FALSE(plane.Parse(b.data(), static_cast<uint32_t>(b.size())));
  EXPECT_FALSE(plane.ParseWith(b.data(), static_cast<uint32_t>(b.size()), MPEG4HdrVidObjLayer{}));
  // The coding type is the first two bits behind the start code, so it can be read without a
  // layer.
  ASSERT_TRUE(plane.ParseCodingType(b.data(), static_cast<uint32_t>(b.size())));
  EXPECT_EQ(plane.vop_coding_type, 2);
  // A zero marker before the increment.
  Bytes broken = p;
  // Byte 4 starts with two bits of coding type and the zero that ends modulo_time_base. The mask
  // 0xEF clears the next bit, the marker.
  broken[4] &= 0xEF;
  EXPECT_FALSE(plane.ParseWith(broken.data(), static_cast<uint32_t>(broken.size()), layer));
}

TEST(MPEG4Headers, SequenceObjectGovUserDataAndVideoObject) {
  const Bytes sequence = {0, 0, 1, 0xB0, 0xF5};
  MPEG4HdrVisObjSeqStart seq;
  ASSERT_TRUE(seq.Parse(sequence.data(), 5));
  EXPECT_EQ(seq.profile_and_level_indication, 0xF5);
  EXPECT_FALSE(seq.Parse(sequence.data(), 4));

  // The leading 1 says that the 4-bit version and 3-bit priority follow. Without it the type would
  // come next.
  const Bytes object = Bits().Code(0xB5).Put(1, 1).Put(5, 4).Put(3, 3).Put(1, 4).Done();
  MPEG4HdrVisObjStart visual;
  ASSERT_TRUE(visual.Parse(object.data(), static_cast<uint32_t>(object.size())));
  EXPECT_EQ(visual.visual_object_verid, 5);
  EXPECT_EQ(visual.visual_object_priority, 3);
  EXPECT_EQ(visual.visual_object_type, 1);

  MPEG4HdrGOV gov;
  const Bytes good = Bits().Code(0xB3).Put(10, 5).Put(11, 6).Put(1, 1).Put(12, 6).Put(1, 1).Put(0, 1).Done();
  ASSERT_TRUE(gov.Parse(good.data(), static_cast<uint32_t>(good.size())));
  EXPECT_EQ(gov.time_code_hours, 10);
  EXPECT_EQ(gov.time_code_minutes, 11);
  EXPECT_EQ(gov.time_code_seconds, 12);
  EXPECT_EQ(gov.closed_gov, 1);
  // Differs from the good header in the marker between minutes and seconds and nowhere else.
  const Bytes noMarker = Bits().Code(0xB3).Put(10, 5).Put(11, 6).Put(0, 1).Put(12, 6).Put(1, 1).Put(0, 1).Done();
  EXPECT_FALSE(gov.Parse(noMarker.data(), static_cast<uint32_t>(noMarker.size())));

  // Four start codes, read at offsets 0, 4, 8 and 12. 0x00 and 0x1F are the ends of the video
  // object range, and 0x20 already belongs to layers.
  const Bytes startCodes = {0, 0, 1, 0x00, 0, 0, 1, 0x1F, 0, 0, 1, 0x20, 0, 0, 1, 0xB2};
  MPEG4HdrVidObj vo;
  MPEG4HdrUD ud;
  EXPECT_TRUE(vo.Parse(startCodes.data(), 4));
  EXPECT_TRUE(vo.Parse(startCodes.data() + 4, 4));
  EXPECT_FALSE(vo.Parse(startCodes.data() + 8, 4));
  EXPECT_FALSE(vo.Parse(startCodes.data(), 3));
  EXPECT_TRUE(ud.Parse(startCodes.data() + 12, 4));
  EXPECT_FALSE(ud.Parse(startCodes.data() + 12, 3));
}

// Sets the named flags through member pointers. Field lengths are left for the caller, and valid
// is set by hand because ParseWith refuses a configuration without it.
MPEG4DescriptorSLConfig Config(std::initializer_list<uint8_t MPEG4DescriptorSLConfig::*> flags) {
  MPEG4DescriptorSLConfig config;
  for (auto flag : flags) config.*flag = 1;
  config.valid = 1;
  return config;
}

TEST(MPEG4Headers, SyncLayerHeader) {
  using C = MPEG4DescriptorSLConfig;
  C config = Config({&C::useAccessUnitStartFlag, &C::useTimeStampsFlag});
  config.timeStampLength = 32;
  const Bytes header = {0xE2, 0x46, 0x8A, 0xCF, 0x13, 0x57, 0x9B, 0xDE, 0x00};
  MPEG4HdrSyncLayer sl;
  ASSERT_TRUE(sl.ParseWith(header.data(), 9, config));
  // The access unit start and two stamp flags take three bits and the stamps 64, so 67 bits are
  // rounded up to nine bytes. The stamps are shifted by three bits against the byte borders.
  EXPECT_EQ(sl.headerLength, 9u);  // 67 bits
  EXPECT_EQ(sl.decodingTimeStamp, 0x12345678u);
  EXPECT_EQ(sl.compositionTimeStamp, 0x9ABCDEF0u);
  // The header may not be longer than the packet.
  EXPECT_FALSE(sl.ParseWith(header.data(), 8, config));
  EXPECT_FALSE(sl.Parse(header.data(), 9));
  EXPECT_FALSE(sl.ParseWith(header.data(), 9, C{}));

  // Wide fields: a 33-bit stamp and a 42-bit clock reference.
  C wide = Config({&C::useAccessUnitStartFlag, &C::useTimeStampsFlag});
  wide.timeStampLength = 33;
  wide.OCRLength = 42;
  // A non-zero OCRLength adds a flag and the reference between the start flag and the stamp flags.
  // The sum is 1 + 1 + 42 + 1 + 1 + 33 = 79 bits, ten bytes.
  const Bytes wideBytes = Bits().Put(1, 1).Put(1, 1).Put(0x2AAAAAAAAAAull, 42).Put(1, 1).Put(0, 1).Put(0x1FFFFFFFFull, 33).Done();
  ASSERT_TRUE(sl.ParseWith(wideBytes.data(), static_cast<uint32_t>(wideBytes.size()), wide));
  EXPECT_EQ(sl.objectClockReference, 0x2AAAAAAAAAAull);
  EXPECT_EQ(sl.decodingTimeStamp, 0x1FFFFFFFFull);
  EXPECT_EQ(sl.headerLength, 10u);

  // Idle and padding end the header early.
  C padding = Config({&C::useAccessUnitStartFlag, &C::usePaddingFlag, &C::useTimeStampsFlag});
  padding.timeStampLength = 32;
  const Bytes padded = {0x40};  // start 0, padding 1, paddingBits 0
  ASSERT_TRUE(sl.ParseWith(padded.data(), 1, padding));
  EXPECT_EQ(sl.paddingFlag, 1);
  // The header ends after five bits: start, padding and the three of paddingBits. The time stamp
  // flags are not read although the configuration uses them.
  EXPECT_EQ(sl.headerLength, 1u);
  EXPECT_FALSE(sl.ParseWith(padded.data(), 0, padding));
}

TEST(MPEG4Headers, TimeStateUnwraps) {
  MPEG4TimeState state;
  std::vector<int64_t> results;
  for (int32_t value : {990, 995, 5, 998}) results.push_back(state.Unwrap(value, 1000));
  // The step from 995 to 5 is taken as ten forward across the wrap, giving 1005. From there 998 is
  // seven back, not 993 forward, so a result can be smaller than the one before.
  EXPECT_EQ(results, (std::vector<int64_t>{990, 995, 1005, 998}));
  state.Reset();
  EXPECT_EQ(state.GetLastValue(), MPEG4TimeState::kUnset);
  // With no last value to compare with, the first value is returned unchanged.
  EXPECT_EQ(state.Unwrap(7, 1000), 7);
  // A 32-bit counter: the step is taken modulo 2^32.
  state.Reset();
  state.Unwrap(INT32_MAX, 1 << 30);
  // Modulo 2^32 the step from INT32_MAX to INT32_MIN is +1. Taken as a plain difference it would
  // be a drop of nearly 2^32 and look like a wrap, and the modulus of 2^30 would be added.
  EXPECT_EQ(state.Unwrap(INT32_MIN, 1 << 30), int64_t{INT32_MIN});
}

}  // namespace

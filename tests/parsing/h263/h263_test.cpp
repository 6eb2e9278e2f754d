// H.263 picture headers, stream and detector on hand-made bits laid out by
// the ITU-T H.263 syntax.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/elementary/h263/h263_parser.h"
#include "tests/parsing/mpeg4/mpeg4_test_bits.h"

namespace {

using namespace SPL_H263;
using test_mpeg4::Bits;
using test_parsing::Bytes;
using test_parsing::Join;

// PSC, TR and the first PTYPE bits.
Bits Start(uint8_t tr, uint8_t sourceFormat) {
  // The fields add up to 38 bits, so the source format ends six bits into the fifth byte. The
  // value 2 in two bits is the fixed marker 10, and callers append whatever follows the source
  // format.
  return Bits().Put(0x20, 22).Put(tr, 8).Put(2, 2).Put(0, 3).Put(sourceFormat, 3);
}

// The coding type bit is 0 for an intra picture and 1 for an inter picture, hence the negation.
// PSBI exists in the bits just when CPM is set. The closing 0xAAAA alternates ones and zeros, so
// it cannot form the long zero run of a start code.
Bytes Baseline(uint8_t sourceFormat, bool intra, bool cpm = false) {
  Bits b = Start(0, sourceFormat).Put(!intra, 1).Put(0, 4).Put(10, 5).Put(cpm, 1);
  if (cpm) b.Put(2, 2);
  return b.Put(0, 1).Put(0xAAAA, 16).Done();  // PEI, then macroblock bits
}

// The defaults switch on each optional part that Extended can write, so a test changes just the
// fields it wants different or absent.
struct Plus {
  int ufep = 1;
  int format = SF_Custom;
  bool customPCF = true;
  int pictureType = 0;
  bool cpm = true;
  int par = 15;
  int width = 320, height = 240;
  int clockCode = 1, clockDivisor = 127;
};

// The order of the puts is the order in the bitstream, and several parts exist only if an earlier
// field announces them. Moving a put or loosening a condition shifts all the bits behind it.
Bytes Extended(const Plus& p) {
  Bits b = Start(5, SF_Extended).Put(p.ufep, 3);
  // OPPTYPE takes 3 + 1 + 10 + 4 = 18 bits and is present only for UFEP 1. The pattern 0x155 sets
  // every second one of the ten flags.
  if (p.ufep == 1) b.Put(p.format, 3).Put(p.customPCF, 1).Put(0x155, 10).Put(8, 4);  // flags, 1, 000
  b.Put(p.pictureType, 3).Put(0, 3).Put(1, 3);  // RPR, RRU, rounding, 00, 1
  b.Put(p.cpm, 1);
  if (p.cpm) b.Put(3, 2);
  if (p.ufep == 1 && p.format == SF_Custom) {
    // Width is coded as a quarter minus one, height as a plain quarter: 320x240 gives 79 and 60,
    // with a marker bit of 1 between them. Both sizes must be multiples of 4, since the division
    // drops the rest.
    b.Put(p.par, 4).Put(p.width / 4 - 1, 9).Put(1, 1).Put(p.height / 4, 9);
    if (p.par == 15) b.Put(16, 8).Put(11, 8);
  }
  // This depends on the clock flag and not on the source format, so a standard format can carry a
  // custom clock too.
  if (p.ufep == 1 && p.customPCF) b.Put(p.clockCode, 1).Put(p.clockDivisor, 7);
  return b.Put(0xAAAA, 16).Done();
}

TEST(H263Picture, BaselineHeaders) {
  const Bytes qcif = {0x00, 0x00, 0x80, 0x02, 0x08, 0x50, 0x00};  // TR 0, QCIF, I, PQUANT 10
  H263HdrPicture header;
  ASSERT_TRUE(header.Parse(qcif.data(), static_cast<uint32_t>(qcif.size())));
  EXPECT_EQ(header.source_format, SF_QCIF);
  EXPECT_EQ(header.pictureType, PT_I);
  EXPECT_EQ(header.GetWidth(), 176u);
  EXPECT_EQ(header.GetHeight(), 144u);
  const Bytes p = Baseline(SF_16CIF, false, true);
  ASSERT_TRUE(header.Parse(p.data(), static_cast<uint32_t>(p.size())));
  EXPECT_EQ(header.pictureType, PT_P);
  EXPECT_EQ(header.CPM, 1);
  EXPECT_EQ(header.PSBI, 2);
  EXPECT_EQ(header.GetWidth(), 1408u);
  // Zero is no valid source format, and SF_Custom is accepted in OPPTYPE but refused here in the
  // baseline PTYPE.
  for (uint8_t refused : {uint8_t{0}, uint8_t{SF_Custom}}) {
    const Bytes b = Baseline(refused, true);
    EXPECT_FALSE(header.Parse(b.data(), static_cast<uint32_t>(b.size()))) << int{refused};
  }
  Bytes wrongMarker = qcif;
  wrongMarker[3] = 0x01;  // PTYPE starts 01
  EXPECT_FALSE(header.Parse(wrongMarker.data(), static_cast<uint32_t>(wrongMarker.size())));
  // Five bytes are 40 bits, which reach just past the coding type bit, so even a start code with a
  // readable source format is not enough.
  EXPECT_FALSE(header.Parse(qcif.data(), 4));
  EXPECT_FALSE(header.Parse(qcif.data(), 5));  // cut before PQUANT and CPM
}

TEST(H263Picture, PlusTypeWithCustomFormatAndClock) {
  H263HdrPicture header;
  // CPM and PSBI come before the custom format.
  const Bytes custom = Extended(Plus{});
  ASSERT_TRUE(header.Parse(custom.data(), static_cast<uint32_t>(custom.size())));
  EXPECT_EQ(header.TR, 5);
  EXPECT_EQ(header.UFEP, 1);
  EXPECT_EQ(header.opptypeSourceFormat, SF_Custom);
  EXPECT_EQ(header.customPCF, 1);
  EXPECT_EQ(header.CPM, 1);
  EXPECT_EQ(header.PSBI, 3);
  EXPECT_EQ(header.GetWidth(), 320u);
  EXPECT_EQ(header.GetHeight(), 240u);
  EXPECT_EQ(header.pixelAspectRatioCode, 15);
  EXPECT_EQ(header.par_width, 16);
  EXPECT_EQ(header.par_height, 11);
  EXPECT_EQ(header.clockConversionCode, 1);
  EXPECT_EQ(header.clockDivisor, 127);
  EXPECT_EQ(header.pictureType, PT_I);

  // The custom clock follows its own flag, also with a standard format.
  Plus cifClock;
  cifClock.format = SF_CIF;
  cifClock.clockDivisor = 60;
  const Bytes standard = Extended(cifClock);
  ASSERT_TRUE(header.Parse(standard.data(), static_cast<uint32_t>(standard.size())));
  EXPECT_EQ(header.GetWidth(), 352u);
  EXPECT_EQ(header.clockDivisor, 60);
  // The same header object held code 15 after the first parse, so the zero shows that a field
  // absent from the new picture is cleared.
  EXPECT_EQ(header.pixelAspectRatioCode, 0);

  Plus square;
  square.par = 2;
  square.customPCF = false;
  square.cpm = false;
  square.width = 640;
  square.height = 480;
  const Bytes noEpar = Extended(square);
  ASSERT_TRUE(header.Parse(noEpar.data(), static_cast<uint32_t>(noEpar.size())));
  EXPECT_EQ(header.GetWidth(), 640u);
  EXPECT_EQ(header.GetHeight(), 480u);
  // Aspect ratio code 2 is not 15, so no extended width and height follow. The clock divisor 60 of
  // the previous parse must be gone as well.
  EXPECT_EQ(header.par_width, 0);
  EXPECT_EQ(header.clockDivisor, 0);

  // UFEP 0: no OPPTYPE, but MPPTYPE (a B picture here).
  Plus update;
  update.ufep = 0;
  update.pictureType = 3;
  const Bytes b = Extended(update);
  ASSERT_TRUE(header.Parse(b.data(), static_cast<uint32_t>(b.size())));
  EXPECT_EQ(header.pictureType, PT_B);
  EXPECT_EQ(header.opptypeSourceFormat, 0);
  // Without OPPTYPE this picture states no size, and the 640 parsed before must not be carried
  // over.
  EXPECT_EQ(header.GetWidth(), 0u);
}

TEST(H263Detector, ModesAndSourceFormats) {
  const Bytes two = Join({Baseline(SF_QCIF, true), Baseline(SF_QCIF, false), Bytes(16, 0x55)});
  H263StreamDescriptor detector;
  for (int mode : {0, 1, 2}) {
    EXPECT_TRUE(detector.Detect(two.data(), static_cast<uint32_t>(two.size()), mode)) << mode;
    // The header size runs from the first start code up to the second one, which here is the whole
    // first picture.
    EXPECT_EQ(detector.GetHeaderSize(), Baseline(SF_QCIF, true).size());
  }
  const Bytes mixed = Join({Baseline(SF_QCIF, true), Baseline(SF_CIF, false), Bytes(16, 0x55)});
  // Both headers are valid alone, but the second changes from QCIF to CIF, and that contradiction
  // makes the detector refuse.
  EXPECT_FALSE(detector.Detect(mixed.data(), static_cast<uint32_t>(mixed.size()), 0));
  EXPECT_FALSE(detector.IsDetected());  // though the probe before succeeded
  const Bytes late = Join({Bytes{0x12, 0x34}, two});
  // Mode 0 wants the header at the very first byte, while mode 1 searches past the two leading
  // bytes.
  EXPECT_FALSE(detector.Detect(late.data(), static_cast<uint32_t>(late.size()), 0));
  EXPECT_TRUE(detector.Detect(late.data(), static_cast<uint32_t>(late.size()), 1));
  // A lone header: enough unless mode 1.
  const Bytes lone = Join({Baseline(SF_QCIF, true), Bytes(16, 0x55)});
  EXPECT_TRUE(detector.Detect(lone.data(), static_cast<uint32_t>(lone.size()), 0));
  EXPECT_FALSE(detector.Detect(lone.data(), static_cast<uint32_t>(lone.size()), 1));
  EXPECT_FALSE(detector.Detect(nullptr, 100, 0));
}

TEST(H263Stream, ReportsEveryPicture) {
  const Bytes stream = Join({Baseline(SF_QCIF, true), Baseline(SF_QCIF, false), Baseline(SF_QCIF, false),
                             Bytes(16, 0x55)});
  H263ParserProcessor processor;
  // The cast in the callback relies on the listener being attached to an H263Stream. It copies the
  // picture type out at once, so the vector shows the order and number of events.
  struct Counter : SPL::StreamStateListener {
    void OnStateChanged(SPL::StreamStateHelper* helper) override {
      auto* s = static_cast<H263Stream*>(helper);
      types.push_back(H263Stream::HeaderOf<H263HdrPicture>(s->GetCurrentEvent())->pictureType);
    }
    std::vector<uint32_t> types;
  } counter;
  processor.GetStream().AddListener(&counter);
  processor.Process(0, stream.data(), static_cast<uint32_t>(stream.size()), 1);
  EXPECT_EQ(counter.types, (std::vector<uint32_t>{PT_I, PT_P, PT_P}));
}

}  // namespace

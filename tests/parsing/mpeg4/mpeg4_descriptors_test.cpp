// MPEG-4 systems descriptors on hand-made bytes laid out by the ISO/IEC
// 14496-1 syntax: each reads to its fields and writes back byte for byte,
// and short, overlong or unfitting descriptors fail instead of over-reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/elementary/mpeg4/mpeg4_descriptors.h"
#include "tests/parsing/support/byte_builder.h"

namespace {

using namespace SPL_MPEG4;
using test_parsing::Bytes;
using test_parsing::Join;

// Tag, one-byte length, body.
Bytes Descriptor(uint8_t tag, const Bytes& body) {
  // The length is cast to one byte, so a body may have at most 255 bytes; 256 would be written as
  // length 0.
  return Join({{tag, static_cast<uint8_t>(body.size())}, body});
}

// Tag 6, length 1 and the predefined value 2. ES() uses it when no other sync layer configuration
// is given.
const Bytes kSLPredefined2 = {0x06, 0x01, 0x02};
// Predefined 1 with its two 32-bit start time stamps (time stamps unused).
const Bytes kSLPredefined1 = Descriptor(6, {0x01, 0, 0, 0x03, 0xE8, 0, 0, 0x07, 0xD0});
// Custom: AU start and end, random access, time stamps, durations; 90 kHz
// stamps of 33 bits, 16-bit AU length, 5-bit AU sequence numbers.
const Bytes kSLCustom = Descriptor(6, {0x00, 0xE5, 0x00, 0x01, 0x5F, 0x90, 0, 0, 0, 0, 33, 0, 16, 0, 0x02, 0x83,
                                       0x00, 0x01, 0x5F, 0x90, 0x0E, 0x10, 0x0E, 0x10});
// Custom without time stamps: 33-bit start stamps, a 40-bit clock reference.
const Bytes kSLStartStamps = Descriptor(6, {0x00, 0x80, 0, 0, 0x03, 0xE8, 0, 0, 0, 0, 33, 40, 0, 0, 0x00, 0x03,
                                            0x91, 0xA2, 0xB3, 0xC4, 0x80, 0x00, 0x00, 0x00, 0x40});
// In bits 00010 0100 0010 and three zeros: object type 2, frequency index 4, channel configuration
// 2.
const Bytes kAudioConfig = {0x12, 0x10};  // AAC LC, 44100 Hz, two channels
// AVC High profile: one SPS, one PPS and the high-profile extension.
const Bytes kAVCRecord = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x04, 0x67, 0x64, 0x00, 0x1F, 0x01,
                          0x00, 0x03, 0x68, 0xEE, 0x3C, 0xFD, 0xF8, 0xF8, 0x00};

// The body opens with 13 fixed bytes: object type, stream type, a 3-byte buffer size and two
// 4-byte bit rates. The stream type sits above two low bits, the last of them set, so type 5 is
// written as 0x15. An empty specificInfo leaves a complete descriptor.
Bytes DecoderConfig(uint8_t objectType, uint8_t streamType, const Bytes& specificInfo) {
  return Descriptor(4, Join({{objectType, static_cast<uint8_t>(streamType << 2 | 1), 0x00, 0x18, 0x00, 0x00,
                               0x01, 0xF4, 0x00, 0x00, 0x01, 0xF0, 0x00},
                              specificInfo}));
}

// ES_ID 1 depending on ES 2, with a URL, OCR stream 5 and priority 3.
const Bytes kESFull = Descriptor(3, Join({{0x00, 0x01, 0xE3, 0x00, 0x02, 0x03, 'a', 'b', 'c', 0x00, 0x05},
                                          DecoderConfig(0x40, 5, Descriptor(5, kAudioConfig)),
                                          kSLPredefined2}));
// The zero after the id clears the three flags and the priority, so the decoder configuration
// follows at once. With the default sync layer the descriptor takes 2 + 3 + 39 + 3 = 47 bytes, a
// size the length tests below rely on.
Bytes ES(uint16_t id, const Bytes& slConfig = kSLPredefined2) {
  return Descriptor(3, Join({{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x00},
                             DecoderConfig(0x21, 4, Descriptor(5, kAVCRecord)), slConfig}));
}

// Writes into a buffer larger than needed and trims it to the writer's position, so the result
// compares directly with the source bytes. A failed write is recorded but does not end the test.
template <typename D>
Bytes WriteBack(const D& descriptor, size_t capacity = 4096) {
  Bytes out(capacity);
  SPL::BitstreamWriter writer(out.data(), static_cast<uint32_t>(out.size()));
  EXPECT_TRUE(descriptor.Write(writer));
  out.resize(writer.GetPosition());
  return out;
}

// Requires that the descriptor accounts for the whole input, not just that it parses. The checks
// are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
template <typename D>
D ParseWhole(const Bytes& bytes) {
  D descriptor;
  uint32_t consumed = 0;
  EXPECT_TRUE(descriptor.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed));
  EXPECT_EQ(consumed, bytes.size());
  return descriptor;
}

// Covers the three forms of the configuration: custom with its fields spelled out, and predefined
// 1 and 2, whose settings follow from a single byte.
TEST(MPEG4Descriptors, SLConfigsReadAndWriteBack) {
  const auto custom = ParseWhole<MPEG4DescriptorSLConfig>(kSLCustom);
  EXPECT_EQ(custom.useAccessUnitStartFlag, 1);
  EXPECT_EQ(custom.useAccessUnitEndFlag, 1);
  EXPECT_EQ(custom.useRandomAccessPointFlag, 1);
  EXPECT_EQ(custom.useTimeStampsFlag, 1);
  EXPECT_EQ(custom.durationFlag, 1);
  EXPECT_EQ(custom.timeStampResolution, 90000u);
  EXPECT_EQ(custom.timeStampLength, 33);
  EXPECT_EQ(custom.AU_Length, 16);
  // The bytes 0x02 0x83 are 0000 00101 00000 11: a 4-bit length of 0, this 5-bit length of 5,
  // another of 0 and two reserved bits.
  EXPECT_EQ(custom.AU_seqNumLength, 5);
  EXPECT_EQ(custom.timeScale, 90000u);
  // 3600 ticks of the 90000 time scale are 0.04 seconds, one frame at 25 per second.
  EXPECT_EQ(custom.accessUnitDuration, 3600);
  EXPECT_EQ(custom.compositionUnitDuration, 3600);

  // Start stamps wider than 32 bits are read whole.
  const auto stamps = ParseWhole<MPEG4DescriptorSLConfig>(kSLStartStamps);
  EXPECT_EQ(stamps.OCRLength, 40);
  // The 33 bits are 0x91A2B3C4 and the top bit of 0x80: twice 0x91A2B3C4 plus 1 is 0x123456789.
  // The second stamp begins in the middle of that byte and ends in the second bit of 0x40, which
  // makes it 1.
  EXPECT_EQ(stamps.startDecodingTimeStamp, 0x123456789u);
  EXPECT_EQ(stamps.startCompositionTimeStamp, 1u);

  // Length 32 and resolution 1000 are implied by predefined value 1. The bytes carry just the two
  // start stamps, 0x3E8 and 0x7D0.
  const auto null = ParseWhole<MPEG4DescriptorSLConfig>(kSLPredefined1);
  EXPECT_EQ(null.timeStampLength, 32);
  EXPECT_EQ(null.timeStampResolution, 1000u);
  EXPECT_EQ(null.useAccessUnitStartFlag, 0);
  EXPECT_EQ(null.startDecodingTimeStamp, 1000u);
  EXPECT_EQ(null.startCompositionTimeStamp, 2000u);

  // Three bytes make a whole descriptor.
  const auto stampsOnly = ParseWhole<MPEG4DescriptorSLConfig>(kSLPredefined2);
  EXPECT_EQ(stampsOnly.useTimeStampsFlag, 1);
  EXPECT_EQ(stampsOnly.timeStampLength, 0);

  // The predefined forms must come back in their short form, not expanded into the custom fields
  // they imply.
  for (const Bytes& vector : {kSLCustom, kSLStartStamps, kSLPredefined1, kSLPredefined2}) {
    EXPECT_EQ(WriteBack(ParseWhole<MPEG4DescriptorSLConfig>(vector)), vector);
  }
}

// A time stamp or clock reference may be up to 64 bits wide, the most the 64-bit fields can take.
TEST(MPEG4Descriptors, SLConfigRefusesWhatTheHeaderCouldNotHold) {
  Bytes wide = kSLStartStamps;
  MPEG4DescriptorSLConfig config;
  uint32_t consumed = 0;
  for (uint32_t index : {12u, 13u}) {  // timeStampLength, OCRLength
    for (uint8_t length : {64, 65, 255}) {
      // Starts again from the original, so that the length set in an earlier round does not carry
      // over.
      wide = kSLStartStamps;
      wide[index] = length;
      // Two stamps of 64 bits need 16 bytes where the original has 9. The zeros make room for
      // these and for the 17 bytes of 65-bit stamps, so 65 is refused for its width and not for
      // lack of data.
      wide = Join({wide, Bytes(32, 0)});
      // The length byte must cover the added zeros, or they would lie outside the descriptor: 27 +
      // 32 - 2 = 57.
      wide[1] = static_cast<uint8_t>(wide.size() - 2);
      EXPECT_EQ(config.Parse(wide.data(), static_cast<uint32_t>(wide.size()), &consumed), length <= 64)
          << index << " " << int{length};
    }
  }
  const Bytes reserved = {0x06, 0x01, 0x03};
  EXPECT_FALSE(config.Parse(reserved.data(), 3, &consumed));
  // Fields cut off by the descriptor's own length.
  Bytes cut = kSLCustom;
  // The body has 24 bytes. With 20 it ends behind the time scale, so both durations are outside
  // the descriptor although their bytes are still in the buffer.
  cut[1] = 20;
  EXPECT_FALSE(config.Parse(cut.data(), static_cast<uint32_t>(cut.size()), &consumed));
}

TEST(MPEG4Descriptors, DecoderConfigWithAudioConfigReadsAndWritesItOnce) {
  // Object type 0x40 with stream type 5 is what makes the specific information read as an audio
  // configuration.
  const Bytes bytes = DecoderConfig(0x40, 5, Descriptor(5, kAudioConfig));
  const auto config = ParseWhole<MPEG4DescriptorDecoderConfig>(bytes);
  EXPECT_EQ(config.objectTypeIndication, 0x40);
  EXPECT_EQ(config.streamType, 5);
  EXPECT_EQ(config.bufferSizeDB, 0x1800u);
  EXPECT_EQ(config.maxBitrate, 0x1F400u);
  EXPECT_EQ(config.avgBitrate, 0x1F000u);
  const auto& info = config.decoderSpecificInfo;
  ASSERT_TRUE(info.IsValid());
  ASSERT_TRUE(info.audioConfig.valid);
  EXPECT_EQ(info.audioConfig.audioObjectType, 2);
  EXPECT_EQ(info.audioConfig.samplingFrequencyIndex, 4);
  EXPECT_EQ(info.audioConfig.samplingFrequency, 44100u);
  EXPECT_EQ(info.audioConfig.channelConfiguration, 2);
  EXPECT_EQ(WriteBack(config), bytes);

  // An explicit frequency and an escaped object type.
  const Bytes explicitRate = {0xFC, 0x1E, 0x00, 0xBB, 0x80, 0x20};  // type 32+32, 24000 Hz, 1 ch
  MPEG4ConfigAudioSpecific audio;
  ASSERT_TRUE(audio.Parse(explicitRate.data(), static_cast<uint32_t>(explicitRate.size())));
  // The first five bits are 31, the escape value, and the next six, 100000, are added to 32.
  EXPECT_EQ(audio.audioObjectType, 64);
  EXPECT_EQ(audio.samplingFrequencyIndex, 15);
  // Index 15 says that a 24-bit frequency follows in place of a table index, here 0x005DC0. It
  // starts at the last bit of the second byte.
  EXPECT_EQ(audio.samplingFrequency, 24000u);
  EXPECT_EQ(audio.channelConfiguration, 1);
  // A configuration made from fields alone is written as its fields.
  MPEG4ConfigAudioSpecific fields;
  fields.audioObjectType = 2;
  fields.samplingFrequencyIndex = 3;
  fields.channelConfiguration = 6;
  // Nothing was parsed here, so the flag has to be set by hand. The frequency itself can stay
  // unset, as index 3 is not the explicit one.
  fields.valid = 1;
  Bytes out(8);
  SPL::BitstreamWriter writer(out.data(), 8);
  ASSERT_TRUE(fields.Write(writer));
  out.resize(writer.GetPosition());
  // The bits are 00010 0011 0110 and three zeros, that is 0001 0001 1011 0000.
  EXPECT_EQ(out, (Bytes{0x11, 0xB0}));

  // Length 13: no decoder-specific information.
  const Bytes bare = Descriptor(4, Bytes(bytes.begin() + 2, bytes.begin() + 15));
  // The slice holds the 13 fixed bytes and nothing more. The missing part is reported as invalid,
  // and writing back must not add an empty descriptor for it.
  EXPECT_FALSE(ParseWhole<MPEG4DescriptorDecoderConfig>(bare).decoderSpecificInfo.IsValid());
  EXPECT_EQ(WriteBack(ParseWhole<MPEG4DescriptorDecoderConfig>(bare)), bare);
}

TEST(MPEG4Descriptors, AVCRecordKeepsItsParameterSetsAndTail) {
  // Object type 0x21 with stream type 4 selects the AVC reading of the same tag 5 descriptor.
  const Bytes bytes = DecoderConfig(0x21, 4, Descriptor(5, kAVCRecord));
  const auto config = ParseWhole<MPEG4DescriptorDecoderConfig>(bytes);
  const auto& avc = config.decoderSpecificInfo.avcConfig;
  ASSERT_TRUE(avc.valid);
  EXPECT_EQ(avc.AVCProfileIndication, 100);
  EXPECT_EQ(avc.AVCLevelIndication, 31);
  // The low two bits of 0xFF; the set count below is the low five bits of 0xE1.
  EXPECT_EQ(avc.lengthSizeMinusOne, 3);
  EXPECT_EQ(avc.numOfSequenceParameterSets, 1);
  EXPECT_EQ(avc.numOfPictureParameterSets, 1);
  EXPECT_EQ(avc.sequenceParameterSets[0].length, 4u);
  EXPECT_EQ(avc.sequenceParameterSets[0].data[0], 0x67);
  EXPECT_EQ(avc.pictureParameterSets[0].length, 3u);
  // The kept bytes include the four behind the picture parameter set, 0xFD 0xF8 0xF8 0x00, which
  // is how the write below can reproduce them.
  EXPECT_EQ(avc.bytes, kAVCRecord);
  EXPECT_EQ(WriteBack(config), bytes);
}

// A record of the given set counts and sizes.
Bytes AVCRecord(int spsCount, size_t spsSize, int ppsCount, uint8_t reserved = 0xFF) {
  // The sequence set count shares its byte with three reserved one bits, so spsCount must stay
  // below 32.
  Bytes record = {0x01, 0x42, 0xC0, 0x1E, reserved, static_cast<uint8_t>(0xE0 | spsCount)};
  // A two-byte length, high byte first, then bytes counting up from the given one. A size of 257
  // becomes 0x01 0x01.
  const auto set = [](size_t size, uint8_t first) {
    Bytes out = {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(first + i));
    return out;
  };
  for (int i = 0; i < spsCount; ++i) record = Join({record, set(spsSize, 0x67)});
  // The picture set count has a whole byte, so counts such as 200 can be expressed.
  record.push_back(static_cast<uint8_t>(ppsCount));
  for (int i = 0; i < ppsCount; ++i) record = Join({record, set(2, 0x68)});
  return record;
}

TEST(MPEG4Descriptors, AVCRecordsThatDoNotFitAreRefusedAndKeptAsBytes) {
  // One object serves the whole test. It holds a valid record before the refused ones, so the
  // checks of valid below also show that a failed parse clears the flag.
  MPEG4ConfigAVCSpecific avc;
  const Bytes four = AVCRecord(4, 3, 1);
  ASSERT_TRUE(avc.Parse(four.data(), static_cast<uint32_t>(four.size())));
  EXPECT_EQ(avc.numOfSequenceParameterSets, 4);
  EXPECT_EQ(avc.sequenceParameterSets[3].length, 3u);

  // 32 picture sets are the most that are accepted; the first case below has one more.
  const Bytes fullSlots = AVCRecord(1, 3, 32);
  EXPECT_TRUE(avc.Parse(fullSlots.data(), static_cast<uint32_t>(fullSlots.size())));
  struct Case {
    const char* what;
    Bytes record;
  };
  // The record of four sets has 31 bytes, the last five being the picture set count and its one
  // set. Dropping six therefore also takes the final byte of the fourth sequence set. The value
  // 0x7F clears a reserved bit but leaves the low two bits at 3.
  for (const Case& c : {Case{"33 PPS", AVCRecord(1, 3, 33)}, Case{"200 PPS", AVCRecord(1, 3, 200)},
                        Case{"SPS of 257 bytes", AVCRecord(1, 257, 1)}, Case{"reserved bits", AVCRecord(1, 3, 1, 0x7F)},
                        Case{"SPS past the end", Bytes(four.begin(), four.end() - 6)},
                        Case{"no PPS count", Bytes(four.begin(), four.end() - 3)}}) {
    EXPECT_FALSE(avc.Parse(c.record.data(), static_cast<uint32_t>(c.record.size()))) << c.what;
    EXPECT_FALSE(avc.valid) << c.what;
    // The descriptor stays valid and writes the record back as it came.
    if (c.record.size() > 250) continue;
    // The records of 812 and 270 bytes were skipped above, as their size does not go into the
    // one-byte length of this descriptor.
    const Bytes info = Descriptor(5, c.record);
    MPEG4DescriptorDecoderSpecificInfo specific;
    uint32_t consumed = 0;
    // The last two arguments are the object and stream type. The descriptor does not carry them
    // itself, so the caller has to pass what the decoder configuration said.
    ASSERT_TRUE(specific.Parse(info.data(), static_cast<uint32_t>(info.size()), &consumed, 0x21, 4)) << c.what;
    EXPECT_FALSE(specific.avcConfig.valid);
    EXPECT_EQ(WriteBack(specific), info) << c.what;
  }
}

TEST(MPEG4Descriptors, ESDescriptorKeepsEveryFieldAndWritesBack) {
  const auto es = ParseWhole<MPEG4DescriptorES>(kESFull);
  // The flag byte 0xE3 behind the id is 1 1 1 00011: dependence, URL and OCR flags and priority 3.
  // The optional fields then follow in the order of those flags.
  EXPECT_EQ(es.ES_ID, 1);
  EXPECT_EQ(es.streamDependenceFlag, 1);
  EXPECT_EQ(es.dependsOn_ES_ID, 2);
  EXPECT_EQ(es.URL_Flag, 1);
  EXPECT_EQ(es.URLstring, "abc");
  EXPECT_EQ(es.OCRstreamFlag, 1);
  EXPECT_EQ(es.OCR_ES_Id, 5);
  EXPECT_EQ(es.streamPriority, 3);
  EXPECT_TRUE(es.decoderConfig.IsValid());
  EXPECT_EQ(es.decoderConfig.decoderSpecificInfo.audioConfig.samplingFrequency, 44100u);
  EXPECT_TRUE(es.slConfig.IsValid());
  EXPECT_EQ(es.slConfig.useTimeStampsFlag, 1);
  EXPECT_EQ(WriteBack(es), kESFull);
  // A 26-byte custom configuration replaces the 3-byte one, so the enclosing length has to follow
  // the size of the part it holds.
  EXPECT_EQ(WriteBack(ParseWhole<MPEG4DescriptorES>(ES(7, kSLCustom))), ES(7, kSLCustom));
}

TEST(MPEG4Descriptors, ObjectDescriptorsReadAndWriteBack) {
  const Bytes od = Descriptor(1, Join({{0x48, 0xDF}, ES(0x101), ES(0x102)}));
  const auto parsed = ParseWhole<MPEG4DescriptorOD>(od);
  // The bytes 0x48 0xDF are 0100100011 0 11111: ten bits of id, the URL flag and reserved bits.
  EXPECT_EQ(parsed.ObjectDescriptorID, 0x123);
  EXPECT_EQ(parsed.URL_Flag, 0);
  ASSERT_EQ(parsed.esDescriptors.size(), 2u);
  EXPECT_EQ(parsed.esDescriptors.back().ES_ID, 0x102);
  EXPECT_EQ(WriteBack(parsed), od);

  const Bytes iod = Descriptor(29, Join({{0x10, 0x01}, Descriptor(2, Join({{0x00, 0x5F, 0xFF, 0xFF, 0xFE, 0xFE, 0x21},
                                                                           ES(0x101), ES(0x102, kSLCustom)}))}));
  const auto initial = ParseWhole<MPEG4DescriptorIOD>(iod);
  EXPECT_EQ(initial.Scope_of_IOD_label, 0x10);
  EXPECT_EQ(initial.IOD_label, 0x01);
  // The inner bytes 0x00 0x5F give the id 0000000001, URL flag 0 and the inline flag 1. The scope
  // and label belong to the outer descriptor with tag 29.
  EXPECT_EQ(initial.ObjectDescriptorID, 1);
  EXPECT_EQ(initial.includeInlineProfileLevelFlag, 1);
  EXPECT_EQ(initial.ODProfileLevelIndication, 0xFF);
  EXPECT_EQ(initial.audioProfileLevelIndication, 0xFE);
  EXPECT_EQ(initial.graphicsProfileLevelIndication, 0x21);
  ASSERT_EQ(initial.esDescriptors.size(), 2u);
  // The search goes by ES_ID, and a missing id yields null, as checked for 0x103. The second
  // stream is the one with the custom configuration, which tells the two apart.
  ASSERT_NE(initial.FindESDescriptor(0x102), nullptr);
  EXPECT_EQ(initial.FindESDescriptor(0x102)->slConfig.timeStampLength, 33);
  EXPECT_EQ(initial.FindESDescriptor(0x103), nullptr);
  EXPECT_EQ(WriteBack(initial), iod);

  // With a URL there are no profile levels.
  const Bytes url = Descriptor(29, Join({{0x10, 0x01}, Descriptor(2, {0x00, 0xAF, 0x04, 'h', 't', 't', 'p'})}));
  const auto linked = ParseWhole<MPEG4DescriptorIOD>(url);
  // The bytes 0x00 0xAF give id 2 with the URL flag set, so a length byte of 4 and the string take
  // the place of the levels.
  EXPECT_EQ(linked.ObjectDescriptorID, 2);
  EXPECT_EQ(linked.URLstring, "http");
  EXPECT_EQ(WriteBack(linked), url);
}

TEST(MPEG4Descriptors, IODNeedsItsFixedBytesAndWalksOnlyItself) {
  const Bytes iod = Descriptor(29, Join({{0x10, 0x01}, Descriptor(2, Join({{0x00, 0x5F, 1, 2, 3, 4, 5}, ES(1)}))}));
  // A sibling ES descriptor after the IOD is not taken into it.
  const Bytes withSibling = Join({iod, ES(2)});
  MPEG4DescriptorIOD parsed;
  uint32_t consumed = 0;
  ASSERT_TRUE(parsed.Parse(withSibling.data(), static_cast<uint32_t>(withSibling.size()), &consumed));
  // Parsing stops at the outer length, so a caller that steps on by consumed arrives at the
  // sibling.
  EXPECT_EQ(consumed, iod.size());
  EXPECT_EQ(parsed.esDescriptors.size(), 1u);
  // Every IOD shorter than its 13 fixed bytes fails, whatever follows it.
  for (uint8_t length = 0; length < 11; ++length) {
    // The outer length is rewritten to the shortened body, while ES(3) puts more bytes behind it.
    // A reader that looked at the buffer size alone would take its missing fields from there.
    Bytes shortIod = Join({Descriptor(29, Bytes(iod.begin() + 2, iod.begin() + 2 + length)), ES(3)});
    EXPECT_FALSE(parsed.Parse(shortIod.data(), static_cast<uint32_t>(shortIod.size()), &consumed)) << int{length};
  }
  Bytes wrongInnerTag = iod;
  // Index 4 is the inner tag, behind the outer tag, its length and the two label bytes. 3 is the
  // tag of an ES descriptor.
  wrongInnerTag[4] = 3;
  EXPECT_FALSE(parsed.Parse(wrongInnerTag.data(), static_cast<uint32_t>(wrongInnerTag.size()), &consumed));
}

TEST(MPEG4Descriptors, LengthsBeyondTheDataAndShortBodiesFail) {
  uint32_t consumed = 0;
  // One vector for each of the four parsers below, with tags 3, 4, 6 and 1.
  const std::vector<Bytes> vectors = {kESFull, DecoderConfig(0x40, 5, Descriptor(5, kAudioConfig)), kSLCustom,
                                      Descriptor(1, Join({{0x48, 0xDF}, ES(1)}))};
  for (const Bytes& vector : vectors) {
    for (size_t cut = 0; cut < vector.size(); ++cut) {
      // Every piece is a vector of its own, so the rest of the descriptor does not stand behind
      // it. The full size is not tried, since that one would parse.
      const Bytes piece(vector.begin(), vector.begin() + static_cast<long>(cut));
      MPEG4DescriptorES es;
      MPEG4DescriptorOD od;
      MPEG4DescriptorDecoderConfig decoderConfig;
      MPEG4DescriptorSLConfig slConfig;
      const auto size = static_cast<uint32_t>(piece.size());
      EXPECT_FALSE(es.Parse(piece.data(), size, &consumed) || od.Parse(piece.data(), size, &consumed) ||
                   decoderConfig.Parse(piece.data(), size, &consumed) ||
                   slConfig.Parse(piece.data(), size, &consumed))
          << "tag " << int{vector[0]} << " cut at " << cut;
    }
  }
  // Bodies shorter than their fixed fields.
  MPEG4DescriptorES es;
  MPEG4DescriptorOD od;
  // The last body sets the dependence flag with 0x80, which calls for a two-byte id where one byte
  // is left. As ES(9) follows, the bytes to over-read do exist, and the body length has to stop
  // the parser.
  for (const Bytes& body : {Bytes{}, Bytes{0x00}, Bytes{0x00, 0x01}, Bytes{0x00, 0x01, 0x80, 0x00}}) {
    const Bytes bytes = Join({Descriptor(3, body), ES(9)});
    EXPECT_FALSE(es.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed)) << body.size();
  }
  // The last body has the URL flag set in 0xFF and announces five characters but holds one.
  for (const Bytes& body : {Bytes{}, Bytes{0x48}, Bytes{0x48, 0xFF, 0x05, 'a'}}) {
    const Bytes bytes = Join({Descriptor(1, body), ES(9)});
    EXPECT_FALSE(od.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed)) << body.size();
  }
}

TEST(MPEG4Descriptors, WritesFailWhenTheLengthOrTheBufferDoesNotHold) {
  MPEG4DescriptorDecoderSpecificInfo info;
  // Both flags are needed for a descriptor built by hand: one for the descriptor, one for the
  // generic bytes it is to write.
  info.valid = 1;
  info.genericConfig.valid = 1;
  info.genericConfig.bytes.assign(255, 0xAB);
  Bytes out(1024);
  SPL::BitstreamWriter fits(out.data(), 1024);
  EXPECT_TRUE(info.Write(fits));
  // Tag, length and 255 bytes, the largest body a one-byte length can state.
  EXPECT_EQ(fits.GetPosition(), 257u);
  info.genericConfig.bytes.push_back(0xAB);
  SPL::BitstreamWriter tooLong(out.data(), 1024);
  EXPECT_FALSE(info.Write(tooLong));

  // An OD whose ES descriptors together pass 255 bytes.
  const auto od = ParseWhole<MPEG4DescriptorOD>(Descriptor(1, Join({{0x48, 0xDF}, ES(1), ES(2), ES(3)})));
  MPEG4DescriptorOD big = od;
  // The three new ids are added to the three present, which makes the body 2 + 6 * 47 = 284 bytes.
  big.Update(ParseWhole<MPEG4DescriptorOD>(Descriptor(1, Join({{0x48, 0xDF}, ES(4), ES(5), ES(6)}))));
  ASSERT_EQ(big.esDescriptors.size(), 6u);
  SPL::BitstreamWriter overLength(out.data(), 1024);
  // The buffer has room for 1024 bytes, so it is the length that fails.
  EXPECT_FALSE(big.Write(overLength));

  // Every buffer shorter than the descriptor.
  const Bytes whole = WriteBack(od);
  for (size_t capacity = 0; capacity < whole.size(); ++capacity) {
    // One byte more than the writer is told about, so that the vector is not empty at capacity 0
    // and data() points to storage.
    Bytes small(capacity + 1);
    SPL::BitstreamWriter writer(small.data(), static_cast<uint32_t>(capacity));
    EXPECT_FALSE(od.Write(writer)) << capacity;
  }
}

TEST(MPEG4Descriptors, ObjectDescriptorUpdateReplacesOrAdds) {
  auto od = ParseWhole<MPEG4DescriptorOD>(Descriptor(1, Join({{0x48, 0xDF}, ES(1), ES(2)})));
  const auto update = ParseWhole<MPEG4DescriptorOD>(Descriptor(1, Join({{0x48, 0xDF}, ES(2, kSLCustom), ES(3)})));
  // ES 2 is known and is replaced where it stands; ES 3 is new and goes to the end. The order of
  // the list is therefore kept, and the steps of the iterator below depend on it.
  od.Update(update);
  ASSERT_EQ(od.esDescriptors.size(), 3u);
  auto it = od.esDescriptors.begin();
  EXPECT_EQ(it->ES_ID, 1);
  EXPECT_EQ((++it)->ES_ID, 2);
  // The original ES 2 had length 0 from the predefined configuration, so 33 shows that the whole
  // entry was exchanged.
  EXPECT_EQ(it->slConfig.timeStampLength, 33);
  EXPECT_EQ((++it)->ES_ID, 3);
}

// Records what the walk over a descriptor list reports through the callbacks of the base class.
class ESCollector : public MPEG4DescriptorParser {
 public:
  void OnES(const MPEG4DescriptorES& descriptor) override { ids.push_back(descriptor.ES_ID); }
  void OnSLConfig(const MPEG4DescriptorSLConfig&) override { ++slConfigs; }
  std::vector<uint16_t> ids;
  int slConfigs = 0;
};

TEST(MPEG4Descriptors, WalkSkipsUnknownAndBrokenDescriptors) {
  const Bytes broken = Descriptor(3, {0x00});  // an ES body too short
  // The unknown tag 0x40 and the broken descriptor are stepped over by their length bytes, so ES 2
  // behind them is still found. The final 0x03 is a tag without a length.
  const Bytes list = Join({ES(1), Descriptor(0x40, {1, 2, 3, 4, 5}), broken, ES(2), kSLPredefined2, {0x03}});
  ESCollector collector;
  collector.ParseDescriptors(list.data(), static_cast<uint32_t>(list.size()));
  EXPECT_EQ(collector.ids, (std::vector<uint16_t>{1, 2}));
  // Both ES descriptors contain a configuration too, but the walk reports just the one that stands
  // in the list itself.
  EXPECT_EQ(collector.slConfigs, 1);
  // A length byte past the end of the list ends the walk.
  const Bytes overlong = Join({ES(1), {0x03, 0xF0, 0x00}});
  // The second descriptor claims 0xF0, that is 240 bytes, with one left. There is no next position
  // to step to.
  ESCollector cut;
  cut.ParseDescriptors(overlong.data(), static_cast<uint32_t>(overlong.size()));
  EXPECT_EQ(cut.ids, (std::vector<uint16_t>{1}));
}

}  // namespace

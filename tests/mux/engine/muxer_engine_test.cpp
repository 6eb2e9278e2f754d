// The engine's set-up (clip names, identifiers) and its byte counting.
#include "mux/engine/muxer_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mux/engine/muxer.h"
#include "mxf/file/block_pool.h"
#include "tests/mux/support/mux_jobs.h"

namespace {

// At most six characters of the name are copied, without a terminator; the zeroed settings supply
// it. A null umid leaves the identifier all zero.
mxf_muxer_settings p2_settings(uint16_t clip_number, const char* name, const uint8_t* umid) {
  mxf_muxer_settings settings{};
  settings.muxer_type = kMuxerTypeP2Dvcpro;
  settings.clip_number = clip_number;
  std::memcpy(settings.clip_name, name, strnlen(name, 6));
  if (umid != nullptr) std::memcpy(settings.umid, umid, sizeof(settings.umid));
  return settings;
}

// The owner has no engine factory because the engine is built here directly. It takes its settings
// from the owner, so they must be set before Init. EXPECT_EQ is used since ASSERT_EQ cannot stand
// in a function that returns a value.
std::string clip_name_of(const mxf_muxer_settings& settings) {
  CMuxer owner(nullptr);
  owner.set_settings(&settings);
  CMuxerEngine engine(owner);
  EXPECT_EQ(engine.Init(), 0);
  return engine.clip_name();
}

TEST(MuxerEngineSetUp, P2ClipNameFromTheMaterialNumber) {
  uint8_t umid[32] = {0x06, 0x0E, 0x2B, 0x34};
  // Material number words whose exclusive-or is 1300: 1300 mod 1291 = 9.
  umid[16] = 0x14;
  // The two bytes form a word with the low byte first: 0x0514 = 5 x 256 + 20 = 1300.
  umid[17] = 0x05;
  // Clip number 7 is padded to four digits, "0007", and the remainder 9 to two base 36 digits,
  // "09".
  EXPECT_EQ(clip_name_of(p2_settings(7, "", umid)), "000709");
  // 11 is "b" in base 36.
  umid[16] = 11;
  umid[17] = 0;
  EXPECT_EQ(clip_name_of(p2_settings(7, "", umid)), "00070b");
  // 1290 = 35 x 36 + 30.
  umid[16] = 0x0A;
  umid[17] = 0x05;
  // The word 0x050A is 1290, the largest remainder possible, with digits 35 = "z" and 30 = "u". A
  // clip number of five digits is not cut, so this name has seven characters.
  EXPECT_EQ(clip_name_of(p2_settings(65535, "", umid)), "65535zu");
}

TEST(MuxerEngineSetUp, P2ClipNameGivenIsKeptWhole) {
  EXPECT_EQ(clip_name_of(p2_settings(1, "ABC123", nullptr)), "ABC123");
  // A short name is neither padded nor completed with the clip number.
  EXPECT_EQ(clip_name_of(p2_settings(1, "AB", nullptr)), "AB");
}

TEST(MuxerEngineSetUp, P2MaterialUmidIsTheCallersUnlessItsFirstByteIsZero) {
  test::DeterministicIds ids;
  uint8_t umid[32];
  // The bytes run from 1 to 32, so the first one is not zero and the identifier counts as given.
  for (int i = 0; i < 32; ++i) umid[i] = static_cast<uint8_t>(i + 1);
  const mxf_muxer_settings given = p2_settings(1, "", umid);
  CMuxer owner(nullptr);
  owner.set_settings(&given);
  CMuxerEngine engine(owner);
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(std::memcmp(engine.material_umid().Data(), umid, 32), 0);

  // Only the first byte changes. The other 31 still hold the caller's values, which shows that
  // this byte alone decides.
  umid[0] = 0;
  const mxf_muxer_settings ignored = p2_settings(1, "", umid);
  owner.set_settings(&ignored);
  CMuxerEngine made(owner);
  ASSERT_EQ(made.Init(), 0);
  EXPECT_NE(std::memcmp(made.material_umid().Data(), umid, 32), 0);
  EXPECT_EQ(made.material_umid().Data()[10], 13);  // the clip's material type
}

TEST(MuxerEngineBytes, ReleasingMoreThanWasTakenDoesNotWrapTheCount) {
  CMuxer muxer(mxf_make_muxer_engine);
  const mxf_muxer_settings settings = p2_settings(1, "CLIP", nullptr);
  ASSERT_EQ(muxer.set_settings(&settings), 0);
  ASSERT_EQ(muxer.init(), 0);
  // Header and index bytes leave as output without having come in.
  auto* request = new mxf_output_request{};
  request->size = 1000;
  request->data = AcquireBlock(1000);
  std::memset(request->data, 0, 1000);
  request->offset_low = MXF_APPEND_OFFSET_LOW;
  request->offset_high = MXF_APPEND_OFFSET_HIGH;
  ASSERT_EQ(muxer.append_output(request), 0);
  // Nothing has come in yet and 1000 bytes leave, so the count must stop at 0. Otherwise the 16
  // bytes added below would give 16 - 1000 in unsigned arithmetic, and the state would show a huge
  // backlog.
  ASSERT_EQ(muxer.release_output_sample(), 0);
  uint8_t bytes[16] = {};
  uint32_t stream = 10000;
  mxf_sample_record sample{bytes, sizeof(bytes), nullptr, 0};
  ASSERT_EQ(muxer.add_sample(&stream, &sample), 0);
  EXPECT_EQ(muxer.get_state(), kMuxerAccepting);  // not a backlog of 2^64 - 984 bytes
}

TEST(MuxerEngineStreams, AStreamThatNeverShowsAKnownFormatIsRefused) {
  CMuxer muxer(mxf_make_muxer_engine);
  const mxf_muxer_settings settings = p2_settings(1, "CLIP", nullptr);
  ASSERT_EQ(muxer.set_settings(&settings), 0);
  ASSERT_EQ(muxer.init(), 0);
  ASSERT_EQ(muxer.set_stream_count(2), 0);
  ASSERT_EQ(muxer.add_stream(10000, 0), 0);
  ASSERT_EQ(muxer.add_stream(10001, 1), 0);
  // An empty stream ends: nothing can ever be made of it.
  uint32_t empty = 10000;
  EXPECT_EQ(muxer.end_of_stream(&empty), kMuxStreamNotRecognised);
  // Bytes are gathered as far as the stream is looked for, then refused.
  std::vector<uint8_t> junk(kStreamSearchBytes - 1, 0x5A);
  // The buffer is one byte short of the search limit, so the first call is still accepted although
  // no format was found.
  uint32_t stream = 10001;
  mxf_sample_record sample{junk.data(), static_cast<uint32_t>(junk.size()), nullptr, 0};
  EXPECT_EQ(muxer.add_sample(&stream, &sample), 0);
  // The same sample is sent again cut to its first byte. That brings the total to exactly
  // kStreamSearchBytes, where the search gives up.
  sample.size = 1;
  EXPECT_EQ(muxer.add_sample(&stream, &sample), kMuxStreamNotRecognised);
}

}  // namespace

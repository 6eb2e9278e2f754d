// A whole job writing through a host's file writer that was sent the
// index-collection codes: the files equal those of the same job without
// the codes, with the mode off and with the mode on but suppressed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "mux/bufstreams/file_index_collection.h"
#include "mux/bufstreams/patch_bufstream.h"
#include "selvit/selvit.h"
#include "tests/common/test_support.h"
#include "tests/mux/support/host_callbacks.h"
#include "tests/mux/support/mux_jobs.h"

namespace {

enum class Codes { kNone, kModeOff, kSuppressed };

void send_codes(bufstream* bs, Codes codes) {
  if (codes == Codes::kNone) return;
  if (codes == Codes::kSuppressed) {
    ASSERT_EQ(bs->aux(bs, 0, BS_INDEX_SUPPRESS, nullptr, 0), 0u);
    ASSERT_EQ(bs->aux(bs, 0, BS_INDEX_START, nullptr, 0), 0u);
  }
  uint32_t entry[3] = {0, 3600, 1};
  bs->aux(bs, 0, BS_INDEX_ADD_ENTRY, entry, sizeof(entry));
  bs->aux(bs, 0, BS_INDEX_MARK_COUNT, nullptr, 0);
  bs->aux(bs, 0, BS_INDEX_NEW_TABLE, nullptr, 0);
  uint32_t value[2] = {0, 9};
  bs->aux(bs, 0, BS_INDEX_TABLE_ADD, value, sizeof(value));
  bs->aux(bs, 3, BS_INDEX_STORE_ARG, nullptr, 0);
  bs->aux(bs, 0, BS_INDEX_SET_FLAG, nullptr, 0);
}

// A pull job over one input into a file writer the test owns (patched at
// close by its own wrapper, as the library does for its file outputs).
std::vector<uint8_t> run_job(int preset, const std::string& input, const std::string& output, Codes codes) {
  test::DeterministicIds ids;
  test::host_log() = {};
  mxf_m_settings settings;
  mxfMuxDefaults(&settings, preset);
  mxf_mux_handle* handle = mxfMuxNew(test::host_lookup, &settings);
  EXPECT_NE(handle, nullptr);
  if (handle == nullptr) return {};
  bufstream* file = file_bufstream_open_write(output.c_str(), 0x40000, nullptr);
  EXPECT_NE(file, nullptr);
  send_codes(file, codes);
  bufstream* patcher = bseek_init_file_buf(file, nullptr);
  EXPECT_NE(patcher, nullptr);
  EXPECT_EQ(mxfMuxAddInputFile(handle, 0, input.c_str()), 0);
  EXPECT_EQ(mxfMuxAddOutputFileBS(handle, 0, patcher), 0);
  EXPECT_EQ(mxfMux(handle), 0) << (test::host_log().errors.empty() ? "" : test::host_log().errors[0]);
  EXPECT_EQ(mxfMuxDone(handle, 0), 0);
  mxfMuxFree(handle);
  bufstream_close(&file, 0);
  EXPECT_EQ(patch_bufstream_finish(patcher, 0), 0);
  bufstream_close(&patcher, 0);
  return test::read_file(output);
}

struct JobCase {
  int preset;
  const char* input;
};

class IndexCodesJob : public ::testing::TestWithParam<JobCase> {};

TEST_P(IndexCodesJob, FilesAreByteIdenticalToAJobWithoutTheCodes) {
  const JobCase& c = GetParam();
  const std::string input = test::corpus_path(c.input);
  const std::string dir = test::scratch_dir();
  const std::vector<uint8_t> plain = run_job(c.preset, input, dir + "/plain.mxf", Codes::kNone);
  ASSERT_GT(plain.size(), 100000u);
  EXPECT_EQ(run_job(c.preset, input, dir + "/off.mxf", Codes::kModeOff), plain);
  EXPECT_EQ(run_job(c.preset, input, dir + "/suppressed.mxf", Codes::kSuppressed), plain);
}

INSTANTIATE_TEST_SUITE_P(Profiles, IndexCodesJob,
                         ::testing::Values(JobCase{test::kPresetXdcamHd, "mpeg2/mp_hl_1080i25.m2v"},
                                           JobCase{test::kPresetP2, "dv/dv50_pal_4x3.dv"}),
                         [](const ::testing::TestParamInfo<JobCase>& info) {
                           return info.param.preset == test::kPresetP2 ? std::string("P2")
                                                                       : std::string("XdcamHd");
                         });

}  // namespace

// The multiplexer C API: presets, settings check, handles, callbacks and slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mux/api/mux_handle.h"
#include "selvit/selvit.h"
#include "tests/common/test_support.h"
#include "tests/mux/support/fake_engine.h"
#include "tests/mux/support/host_callbacks.h"

namespace {

using test::host_log;
using test::host_lookup;

// Runs the multiplexer's C API against a fake engine and records what the host callbacks see. Two
// tables drive the preset and settings checks, which need no handle. The handle tests share a
// fixture that clears the host log first and afterwards frees the current handle and expects every
// host block back. Within them a handle is created, given inputs and outputs, and inspected
// through its internal record; no job is started here. Failures are judged by return value and by
// the exact messages logged. The last test compiles the public header as C.
struct PresetCase {
  int code;
  uint32_t profile;
  uint32_t mplex_type;
  const char* name;
};

class Presets : public ::testing::TestWithParam<PresetCase> {};

TEST_P(Presets, FillProfileAndTypeOverAZeroedRecord) {
  const PresetCase& c = GetParam();
  mxf_m_settings settings;
  // A non-zero fill makes any byte the preset leaves untouched show up in the memcmp below,
  // padding included.
  std::memset(&settings, 0x5A, sizeof(settings));
  EXPECT_STREQ(mxfMuxDefaults(&settings, c.code), c.name);
  EXPECT_EQ(settings.profile, c.profile);
  EXPECT_EQ(settings.mplex_type, c.mplex_type);
  // Apart from these two values the whole record must be zero, so a preset that sets a further
  // field fails here.
  mxf_m_settings expected{};
  expected.profile = c.profile;
  expected.mplex_type = c.mplex_type;
  EXPECT_EQ(std::memcmp(&settings, &expected, sizeof(settings)), 0);
}

constexpr const char* kImx = "Sony XDCAM IMX, MXF Muxer";
constexpr const char* kHd = "Sony XDCAM HD, MXF Muxer";
constexpr const char* kDvcpro = "Panasonic P2 DVCPRO, MXF Muxer";
constexpr const char* kAvci = "Panasonic P2 AVC-I, MXF Muxer";
constexpr const char* kDefault = "Default, MXF Muxer";

// Runs of codes are tested at both ends and just outside: 28 and 31 give IMX while 27 gives the
// default, and 32 and 40 give HD while 41 gives the default. The same holds for 0x10003 against
// 0x10004, 0x10105 against 0x10106 and 0x10116 against 0x10117. An unknown or negative code is not
// an error; it gets type 32 under the default name.
INSTANTIATE_TEST_SUITE_P(
    Table, Presets,
    ::testing::Values(PresetCase{28, 0, 28, kImx}, PresetCase{31, 0, 28, kImx},
                      PresetCase{0x10000, 0, 28, kImx}, PresetCase{0x10003, 0, 28, kImx},
                      PresetCase{32, 0, 32, kHd}, PresetCase{40, 0, 32, kHd}, PresetCase{0x10100, 0, 32, kHd},
                      PresetCase{0x10105, 0, 32, kHd}, PresetCase{0x10110, 0, 32, kHd},
                      PresetCase{0x10116, 0, 32, kHd}, PresetCase{100, 3, 100, kDvcpro},
                      PresetCase{0x11000, 3, 100, kDvcpro}, PresetCase{0x11001, 3, 100, kDvcpro},
                      PresetCase{101, 3, 101, kAvci}, PresetCase{0x11002, 3, 101, kAvci},
                      PresetCase{0, 0, 32, kDefault}, PresetCase{27, 0, 32, kDefault},
                      PresetCase{41, 0, 32, kDefault}, PresetCase{0x10004, 0, 32, kDefault},
                      PresetCase{0x10106, 0, 32, kDefault}, PresetCase{0x10117, 0, 32, kDefault},
                      PresetCase{0x11003, 0, 32, kDefault}, PresetCase{-1, 0, 32, kDefault},
                      PresetCase{-0x10000, 0, 32, kDefault}));

TEST(PresetsNull, NullRecordGivesNull) {
  EXPECT_EQ(mxfMuxDefaults(nullptr, 32), nullptr);
}

struct CheckCase {
  uint32_t profile;
  uint32_t mplex_type;
  const char* message;  // nullptr: valid
};

class SettingsCheck : public ::testing::TestWithParam<CheckCase> {};

// The expected vector holds a single message, so the check has to stop at the first rule broken
// instead of listing them all.
TEST_P(SettingsCheck, ReportsTheFirstFailingRule) {
  const CheckCase& c = GetParam();
  // The log is shared by all tests, and this suite has no fixture to clear it, so errors of an
  // earlier case would be counted here.
  host_log() = {};
  mxf_m_settings settings{};
  settings.profile = c.profile;
  settings.mplex_type = c.mplex_type;
  EXPECT_EQ(mxfMuxChkSettings(test::errors_only_lookup, &settings), c.message == nullptr ? 0 : 1);
  if (c.message == nullptr) {
    EXPECT_TRUE(host_log().errors.empty());
  } else {
    EXPECT_EQ(host_log().errors, std::vector<std::string>{c.message});
  }
}

// The pair {7, 28} fixes the order of the rules: profile 7 is invalid too, yet the type message
// M433 wins. Type 5 passes with either profile, so not every unlisted type is refused, while 99
// is.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsCheck,
    ::testing::Values(CheckCase{0, 32, nullptr}, CheckCase{3, 100, nullptr}, CheckCase{3, 5, nullptr},
                      CheckCase{0, 5, nullptr},
                      CheckCase{0, 28, "M433:Mux type XDCAM IMX, XDCAM DV or P2 AVCI not yet supported"},
                      CheckCase{0, 99, "M433:Mux type XDCAM IMX, XDCAM DV or P2 AVCI not yet supported"},
                      CheckCase{3, 101, "M433:Mux type XDCAM IMX, XDCAM DV or P2 AVCI not yet supported"},
                      CheckCase{7, 28, "M433:Mux type XDCAM IMX, XDCAM DV or P2 AVCI not yet supported"},
                      CheckCase{1, 32, "M426:Invalid format type (1), must be 0 or 3"},
                      CheckCase{3, 32, "M426:Invalid combination of profile (3) and mplex_type 32"},
                      CheckCase{0, 100, "M426:Invalid combination of profile (0) and mplex_type 100"}));

TEST(SettingsCheckNull, NullRecordAndNullLookup) {
  host_log() = {};
  EXPECT_EQ(mxfMuxChkSettings(test::errors_only_lookup, nullptr), 1);
  EXPECT_EQ(host_log().errors, std::vector<std::string>{"M428:Invalid mxf_m_settings parameter"});
  // With neither record nor lookup, the check still needs something to call for its message; the
  // result stays 1.
  EXPECT_EQ(mxfMuxChkSettings(nullptr, nullptr), 1);  // quiet default err_printf
}

// Tests that free the handle themselves must set handle_ back to null, or TearDown frees it a
// second time.
class MuxApi : public ::testing::Test {
 protected:
  void SetUp() override { host_log() = {}; }
  void TearDown() override {
    mxfMuxFree(handle_);
    // Counts blocks taken through the host's malloc and not yet returned, so each test in this
    // fixture is also a leak check.
    EXPECT_EQ(host_log().live_blocks, 0);
  }
  // Keeps the new handle in handle_ for TearDown. A second call overwrites the pointer, so the
  // previous handle must be freed first. On failure handle_ becomes null, which mxfMuxFree
  // accepts.
  mxf_mux_handle* make(uint32_t profile = 0, uint32_t mplex_type = 32) {
    mxf_m_settings settings{};
    settings.profile = profile;
    settings.mplex_type = mplex_type;
    handle_ = mxfMuxNew(host_lookup, &settings);
    return handle_;
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the handle is freed
  // while the fake engine still exists.
  test::ScopedFakeEngine engine_;
  mxf_mux_handle* handle_ = nullptr;
};

TEST_F(MuxApi, NewRefusesMissingOrUnsupportedSettings) {
  EXPECT_EQ(mxfMuxNew(host_lookup, nullptr), nullptr);
  // A missing record is refused without a message, unlike in mxfMuxChkSettings, which reports M428
  // for it.
  EXPECT_TRUE(host_log().errors.empty());
  mxf_m_settings settings{};
  mxfMuxDefaults(&settings, 28);  // the IMX preset does not pass the check
  EXPECT_EQ(mxfMuxNew(host_lookup, &settings), nullptr);
  mxfMuxDefaults(&settings, 101);
  EXPECT_EQ(mxfMuxNew(host_lookup, &settings), nullptr);
  // One message for each of the two presets; the null call before them added none.
  EXPECT_EQ(host_log().errors.size(), 2u);
  // The settings are checked before any memory is taken, so a refusal has nothing to release.
  EXPECT_EQ(host_log().allocations, 0);
}

// The handle already exists when the engine's init fails, so it has to be undone: the engines
// destroyed must match those created, and TearDown checks the host's blocks.
TEST_F(MuxApi, NewReportsAFailingInitAndFreesEverything) {
  test::fake_engine_log().init_result = -29;
  EXPECT_EQ(make(), nullptr);
  EXPECT_EQ(host_log().errors, std::vector<std::string>{"M404:init failed, code -29"});
  EXPECT_EQ(test::fake_engine_log().destroyed, test::fake_engine_log().created);
}

TEST_F(MuxApi, NewWithoutAnEngineFails) {
  // The setter returns the factory it replaces. It is put back before the expectations, so that a
  // failing one cannot leave later code without an engine.
  MuxerEngineFactory fake = mxf_set_engine_factory(nullptr);
  EXPECT_EQ(make(), nullptr);
  mxf_set_engine_factory(fake);
  EXPECT_EQ(host_log().errors, std::vector<std::string>{"M404:init failed, code -29"});
}

TEST_F(MuxApi, HandleAllocationFailureIsSilent) {
  // Allocations are numbered from 0, so this fails the very first one, the handle itself.
  host_log().fail_allocation_at = 0;
  EXPECT_EQ(make(), nullptr);
  EXPECT_TRUE(host_log().errors.empty());
}

TEST_F(MuxApi, CallbacksComeFromTheLookupOrTheirDefaults) {
  ASSERT_NE(make(), nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(handle_->malloc_fn), host_lookup("malloc"));
  EXPECT_EQ(reinterpret_cast<void*>(handle_->free_fn), host_lookup("free"));
  EXPECT_EQ(reinterpret_cast<void*>(handle_->err_printf), host_lookup("err_printf"));
  EXPECT_EQ(reinterpret_cast<void*>(handle_->prg_printf), host_lookup("prg_printf"));
  EXPECT_EQ(reinterpret_cast<void*>(handle_->wrn_printf), host_lookup("wrn_printf"));
  EXPECT_EQ(reinterpret_cast<void*>(handle_->inf_printf), host_lookup("inf_printf"));
  EXPECT_EQ(reinterpret_cast<void*>(handle_->yield), host_lookup("yield"));

  mxf_m_settings settings{};
  // Neither lookup supplies malloc, yield or the quiet printers. Calling each of them shows that a
  // default function stands in for a missing entry, not a null pointer.
  for (mxf_callback_lookup lookup :
       {mxf_callback_lookup{nullptr}, mxf_callback_lookup{test::errors_only_lookup}}) {
    // Kept out of handle_, which still holds the first handle for TearDown; each of these is freed
    // at the end of its pass.
    mxf_mux_handle* plain = mxfMuxNew(lookup, &settings);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(reinterpret_cast<void*>(plain->malloc_fn), host_lookup("malloc"));
    EXPECT_EQ(plain->yield(), 0);
    plain->prg_printf(0, "quiet %d", 1);
    plain->wrn_printf("quiet");
    plain->inf_printf("quiet");
    plain->err_printf("%s", "reaches the host only through its lookup");
    mxfMuxFree(plain);
  }
  // Two handles printed an error, but only the one built with errors_only_lookup has the host's
  // err_printf; the null lookup's default drops its text.
  EXPECT_EQ(host_log().errors.size(), 1u);
}

struct TypeCase {
  uint32_t profile;
  uint32_t mplex_type;
  uint32_t index;
};

TEST_F(MuxApi, MuxerSettingsCarryTypeIndexClipAndCallerWords) {
  // The index follows the type, not the profile: {3, 5} has the profile of the DVCPRO row and
  // still maps to XDCAM HD, as does the unlisted type 7.
  const TypeCase types[] = {{0, 32, kMuxerTypeXdcamHd},
                            {3, 100, kMuxerTypeP2Dvcpro},
                            {3, 5, kMuxerTypeXdcamHd},
                            {0, 7, kMuxerTypeXdcamHd}};
  for (const TypeCase& c : types) {
    mxf_m_settings settings{};
    settings.profile = c.profile;
    settings.mplex_type = c.mplex_type;
    mxf_mux_handle* handle = mxfMuxNew(host_lookup, &settings);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->muxer_settings.muxer_type, c.index) << c.profile << "/" << c.mplex_type;
    mxf_muxer_settings inside{};
    // Reads the record back from the engine, to show that init received the same bytes the handle
    // keeps.
    ASSERT_EQ(handle->muxer->get_settings(&inside), 0);
    EXPECT_EQ(std::memcmp(&inside, &handle->muxer_settings, sizeof(inside)), 0);
    mxfMuxFree(handle);
  }

  uint32_t umid[8];
  // Gives each word its own value, 0x01020304 for the first and 0x02040608 for the second, so
  // swapped or repeated words are noticed. The largest, 0x08101820, still fits.
  for (uint32_t i = 0; i < 8; ++i) umid[i] = 0x01020304u * (i + 1);
  mxf_m_settings settings{};
  settings.clip_name = "ABCDEFGH";
  settings.clip_number = 0x12345;
  settings.umid = umid;
  settings.flags = MXF_FLAG_DROP_FRAME | MXF_FLAG_MPEG2_LABEL_V1 | 0x2;
  settings.start_timecode = 90000;
  settings.picture_track_value = 1;
  settings.sound_track_value1 = 2;
  settings.sound_track_value2 = 3;
  // Assigned inside the assertion so that TearDown frees the handle even if a later check ends the
  // test.
  ASSERT_NE(handle_ = mxfMuxNew(host_lookup, &settings), nullptr);
  const mxf_muxer_settings& m = handle_->muxer_settings;
  // Eight characters are cut to six and a terminator. The explicit length 7 makes the comparison
  // include that final zero, which a plain C string comparison would not show.
  EXPECT_EQ(std::string(m.clip_name, 7), std::string("ABCDEF\0", 7));
  // Only the low 16 bits are kept: 0x12345 becomes 0x2345.
  EXPECT_EQ(m.clip_number, 0x2345);
  EXPECT_EQ(std::memcmp(m.umid, umid, 32), 0);
  EXPECT_EQ(m.drop_frame, 1u);
  EXPECT_EQ(m.mpeg2_label_v1, 1u);
  EXPECT_EQ(m.start_timecode, 90000u);
  EXPECT_EQ(m.picture_track_value, 1u);
  EXPECT_EQ(m.sound_track_value1, 2u);
  EXPECT_EQ(m.sound_track_value2, 3u);
  // Equal bytes mean equal pointers: this copy still refers to the caller's clip_name and umid,
  // whereas muxer_settings was compared by content above.
  EXPECT_EQ(std::memcmp(&handle_->settings, &settings, sizeof(settings)), 0);

  settings = {};
  settings.clip_name = "ABC";
  mxf_mux_handle* shorter = mxfMuxNew(host_lookup, &settings);
  ASSERT_NE(shorter, nullptr);
  // The unused tail of a short name must be zero, not left over from memory.
  EXPECT_EQ(std::string(shorter->muxer_settings.clip_name, 7), std::string("ABC\0\0\0\0", 7));
  EXPECT_EQ(shorter->muxer_settings.drop_frame, 0u);
  uint8_t zeros[32] = {};
  // A null umid is accepted and gives 32 zero bytes.
  EXPECT_EQ(std::memcmp(shorter->muxer_settings.umid, zeros, 32), 0);
  mxfMuxFree(shorter);
}

// Without a handle there is no err_printf to reach, so the result 1 is the sole sign of failure.
TEST_F(MuxApi, NullHandleFailsSilently) {
  bufstream bs{};
  EXPECT_EQ(mxfMuxAddInputFile(nullptr, 0, "x"), 1);
  EXPECT_EQ(mxfMuxAddInputFileBS(nullptr, 0, &bs), 1);
  EXPECT_EQ(mxfMuxAddInputStream(nullptr, 0, &bs), 1);
  EXPECT_EQ(mxfMuxAddOutputFile(nullptr, 0, "x"), 1);
  EXPECT_EQ(mxfMuxAddOutputFileBS(nullptr, 0, &bs), 1);
  EXPECT_EQ(mxfMuxAddOutputStream(nullptr, 0, &bs), 1);
  mxfMuxFree(nullptr);
  EXPECT_TRUE(host_log().errors.empty());
}

TEST_F(MuxApi, AddArgumentErrors) {
  ASSERT_NE(make(), nullptr);
  std::string missing = test::scratch_dir() + "/missing/file.m2v";
  struct Case {
    int result;
    std::string message;
  };
  // The calls run while the array is being initialised, and a braced list is evaluated left to
  // right. Message i in the log therefore belongs to case i, and reordering the rows keeps that
  // true.
  const Case cases[] = {
      {mxfMuxAddInputFile(handle_, 0, nullptr), "M405:Invalid input filename parameter"},
      {mxfMuxAddInputFile(handle_, 0, ""), "M405:Invalid input filename parameter"},
      {mxfMuxAddInputFileBS(handle_, 0, nullptr), "M406:Invalid input bufstream parameter"},
      {mxfMuxAddInputStream(handle_, 0, nullptr), "M413:Invalid input stream parameter"},
      {mxfMuxAddInputFile(handle_, 0, missing.c_str()),
       "M425:Unable to open input file " + missing + ": No such file or directory"},
      {mxfMuxAddOutputFile(handle_, 0, nullptr), "M405:Invalid output filename parameter"},
      {mxfMuxAddOutputFile(handle_, 0, ""), "M405:Invalid output filename parameter"},
      {mxfMuxAddOutputFileBS(handle_, 0, nullptr), "M406:Invalid output bufstream parameter"},
      {mxfMuxAddOutputStream(handle_, 0, nullptr), "M413:Invalid output stream parameter"},
      {mxfMuxAddOutputFile(handle_, 0, missing.c_str()),
       "M425:Unable to open output file " + missing + ": No such file or directory"},
  };
  // Must be fatal: the loop below indexes the log by case number and would read past its end if a
  // message were missing.
  ASSERT_EQ(host_log().errors.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].result, 1) << i;
    EXPECT_EQ(host_log().errors[i], cases[i].message);
  }
  EXPECT_EQ(handle_->input_count, 0);
  EXPECT_EQ(handle_->output_count, 0);
  EXPECT_EQ(host_log().live_blocks, 1);  // the handle alone: failed adds freed their slots
}

TEST_F(MuxApi, ThirtyTwoInputsAndOutputsThenM423) {
  ASSERT_NE(make(), nullptr);
  // One record more than the 32 slots, so the last can be offered to a full handle.
  bufstream inputs[33]{};
  bufstream outputs[33]{};
  for (int i = 0; i < 32; ++i) {
    // Even slots take the file-like call and odd ones the pushed call, so both kinds share one
    // numbering and one limit.
    ASSERT_EQ(i % 2 == 0 ? mxfMuxAddInputFileBS(handle_, 0, &inputs[i])
                         : mxfMuxAddInputStream(handle_, 0, &inputs[i]),
              0);
    ASSERT_EQ(mxfMuxAddOutputFileBS(handle_, 0, &outputs[i]), 0);
  }
  EXPECT_EQ(mxfMuxAddInputFileBS(handle_, 0, &inputs[32]), 1);
  EXPECT_EQ(mxfMuxAddOutputFileBS(handle_, 0, &outputs[32]), 1);
  EXPECT_EQ(host_log().errors, (std::vector<std::string>{"M423:Maximum input streams have been added",
                                                         "M423:Maximum output streams have been added"}));
  EXPECT_EQ(handle_->input_count, 32);
  EXPECT_EQ(handle_->output_count, 32);
  // Counts inputs alone; the 32 outputs do not add to it.
  EXPECT_EQ(handle_->stream_count, 32u);
  for (int i = 0; i < 32; ++i) {
    const mxf_input_slot* slot = handle_->inputs[i];
    EXPECT_EQ(slot->stream, &inputs[i]);
    EXPECT_EQ(slot->stream_id, 10000u + i);
    EXPECT_EQ(slot->owner, handle_);
    // Set for streams added with the BS call and clear for pushed ones, although the host supplied
    // both.
    EXPECT_EQ(slot->caller_owned, i % 2 == 0 ? 1u : 0u);
    EXPECT_EQ(inputs[i].context, i % 2 == 0 ? nullptr : slot);  // pushed inputs point at their slot
    EXPECT_EQ(handle_->outputs[i]->stream, &outputs[i]);
    EXPECT_EQ(handle_->outputs[i]->caller_owned, 1u);
  }
  // The pushed inputs do not raise this flag; it concerns outputs added with
  // mxfMuxAddOutputStream.
  EXPECT_EQ(handle_->push_output, 0);
  // The library closes pushed inputs when freed: free it while they exist.
  mxfMuxFree(handle_);
  // Leaves TearDown a null handle, as the stream arrays are gone by the time it runs.
  handle_ = nullptr;
}

TEST_F(MuxApi, FailedSlotAllocationReportsItsSize) {
  ASSERT_NE(make(), nullptr);
  bufstream bs{};
  // The count so far is the number of the next allocation, so the slot requested by the following
  // call is the one that fails.
  host_log().fail_allocation_at = host_log().allocations;
  EXPECT_EQ(mxfMuxAddInputFileBS(handle_, 0, &bs), 1);
  // Read afresh, since the previous call has used up its attempt.
  host_log().fail_allocation_at = host_log().allocations;
  EXPECT_EQ(mxfMuxAddOutputStream(handle_, 0, &bs), 1);
  EXPECT_EQ(host_log().errors,
            (std::vector<std::string>{"M424:Unable to allocate " + std::to_string(sizeof(mxf_input_slot)) +
                                          " bytes for input stream",
                                      "M424:Unable to allocate " + std::to_string(sizeof(mxf_output_slot)) +
                                          " bytes for output stream"}));
  // The handle stays usable.
  EXPECT_EQ(mxfMuxAddInputFileBS(handle_, 0, &bs), 0);
  // The failed add consumed neither a slot nor a stream number: the first successful input still
  // gets 10000.
  EXPECT_EQ(handle_->inputs[0]->stream_id, 10000u);
}

struct WavNameCase {
  const char* name;
  uint32_t profile;
  uint32_t mplex_type;
  bool wav;
};

TEST_F(MuxApi, WavInputsAreRecognisedByACaseSensitiveSubstring) {
  std::string dir = test::scratch_dir();
  // The text .wav may stand anywhere in the name, so a.wav.bak and a.wave count, while a.WAV does
  // not.
  const WavNameCase cases[] = {{"a.wav", 0, 32, true},  {"a.WAV", 0, 32, false},  {"a.wav.bak", 0, 32, true},
                               {"a.wave", 0, 32, true}, {"a.wav", 3, 100, true}, {"a.mxf", 0, 32, false}};
  for (const WavNameCase& c : cases) {
    std::string path = dir + "/" + c.name;
    test::write_file(path, {0});
    mxf_mux_handle* handle = make(c.profile, c.mplex_type);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(mxfMuxAddInputFile(handle, 0, path.c_str()), 0);
    EXPECT_EQ(handle->inputs[0]->is_wav, c.wav ? 1 : 0) << c.name;
    EXPECT_EQ(handle->wav_input, c.wav ? 1 : 0) << c.name;
    EXPECT_STREQ(handle->inputs[0]->file_name, path.c_str());  // kept to name the input
    EXPECT_EQ(handle->inputs[0]->caller_owned, 0u);
    mxfMuxFree(handle);
    // The handle was freed one line above; without this, a failed assertion in the next pass or
    // TearDown would free it again.
    handle_ = nullptr;
  }
  EXPECT_EQ(host_log().live_blocks, 0);
}

TEST_F(MuxApi, WavNameTooLongForTheSlotIsRefused) {
  ASSERT_NE(make(), nullptr);
  // The run of letters alone fills the slot's name buffer, so the name cannot fit with its suffix
  // and terminator. It is refused rather than cut, with the message used for an empty name.
  std::string name = std::string(kSlotNameSize, 'a') + ".wav";
  EXPECT_EQ(mxfMuxAddInputFile(handle_, 0, name.c_str()), 1);
  EXPECT_EQ(host_log().errors, std::vector<std::string>{"M405:Invalid input filename parameter"});
  // A refused input must not leave the handle marked as having a WAV input.
  EXPECT_EQ(handle_->wav_input, 0);
}

TEST_F(MuxApi, FileOutputsGetAPatchingWrapperAndStreamsSetThePushFlag) {
  ASSERT_NE(make(), nullptr);
  std::string path = test::scratch_dir() + "/out.mxf";
  ASSERT_EQ(mxfMuxAddOutputFile(handle_, 0, path.c_str()), 0);
  EXPECT_NE(handle_->outputs[0]->stream, nullptr);
  // A file the library opens itself gets a patcher; the pushed stream below has none.
  EXPECT_NE(handle_->outputs[0]->patcher, nullptr);
  EXPECT_EQ(handle_->outputs[0]->caller_owned, 0u);
  EXPECT_EQ(handle_->push_output, 0);
  bufstream pushed{};
  ASSERT_EQ(mxfMuxAddOutputStream(handle_, 0, &pushed), 0);
  // One pushed output sets the flag for the whole handle, even beside a file output.
  EXPECT_EQ(handle_->push_output, 1);
  EXPECT_EQ(handle_->outputs[1]->caller_owned, 0u);
  EXPECT_EQ(handle_->outputs[1]->patcher, nullptr);
  EXPECT_EQ(test::read_file(path).size(), 0u);  // created at once
}

TEST_F(MuxApi, NewAddFreeWithACountingAllocatorLeaksNothing) {
  ASSERT_NE(make(), nullptr);
  std::string dir = test::scratch_dir();
  test::write_file(dir + "/in.m2v", {0, 0, 1, 0xB3});
  test::write_file(dir + "/in.wav", {0});
  // Serves as both an input and an output; caller-owned in both roles, it remains the test's own
  // after the handle is freed.
  bufstream host_stream{};
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, (dir + "/in.m2v").c_str()), 0);
  ASSERT_EQ(mxfMuxAddInputFile(handle_, 0, (dir + "/in.wav").c_str()), 0);
  ASSERT_EQ(mxfMuxAddInputFileBS(handle_, 0, &host_stream), 0);
  ASSERT_EQ(mxfMuxAddOutputFile(handle_, 0, (dir + "/out.mxf").c_str()), 0);
  ASSERT_EQ(mxfMuxAddOutputFileBS(handle_, 0, &host_stream), 0);
  // The handle, three input slots and two output slots. The opened files add nothing to the host's
  // count.
  EXPECT_EQ(host_log().live_blocks, 1 + 3 + 2);
  mxfMuxFree(handle_);
  handle_ = nullptr;
  EXPECT_EQ(host_log().live_blocks, 0);
  // The host's count does not cover the engine, so its lifetime is checked separately.
  EXPECT_EQ(test::fake_engine_log().destroyed, test::fake_engine_log().created);
  EXPECT_TRUE(host_log().errors.empty());
}

TEST(PublicHeader, CompilesAsC) {
  if (!test::have_tool("cc")) GTEST_SKIP() << "no C compiler";
  std::string dir = test::scratch_dir();
  // Taking sizeof of the three records forces the header to define them fully, as a forward
  // declaration would not compile.
  std::string source =
      "#include \"selvit/selvit.h\"\n"
      "static void* lookup(const char* name) { (void)name; return 0; }\n"
      "int main(void) {\n"
      "  mxf_m_settings s; mxf_mux_handle* h;\n"
      "  mxfMuxDefaults(&s, 32);\n"
      "  h = mxfMuxNew(lookup, &s);\n"
      "  mxfMuxFree(h);\n"
      "  return (int)sizeof(bufstream) + (int)sizeof(mxf_output_request) + (int)sizeof(mxf_patch_record);\n"
      "}\n";
  test::write_file(dir + "/use.c", std::vector<uint8_t>(source.begin(), source.end()));
  // Warnings count as errors under strict C99, so a C++-only construct in the header fails the
  // test. With -c nothing is linked or run, so no library is needed, and 2>&1 puts the compiler's
  // messages into the output shown on failure.
  auto result = test::run_command(
      "cc -std=c99 -Wall -Wextra -Werror -pedantic -I" + test::shell_quote(test::source_path("include")) +
      " -c " + test::shell_quote(dir + "/use.c") + " -o " + test::shell_quote(dir + "/use.o") + " 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
}

}  // namespace

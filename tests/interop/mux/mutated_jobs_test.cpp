// Whole jobs over damaged real inputs (cut at random points, garbage spliced
// in, ranges repeated, bits flipped; DV, MPEG-2 and WAV; both profiles;
// pulled and pushed): every job ends with 0, or with 1 and a message, and
// every file it leaves passes mxf2raw's strict reading and holds what its
// header says.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/common/file_bytes_check.h"
#include "tests/common/test_support.h"
#include "tests/mux/support/mux_jobs.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Damage { kCut, kGarbage, kRepeat, kFlips };

// Edits the bytes in place and draws every position, length and value from the caller's generator,
// so the result depends on all draws made before the call.
void damage(Bytes& bytes, Damage kind, std::mt19937& random) {
  // The limit itself can come up, so for 10 bytes the result is 0 to 10: a cut may keep everything
  // and an insertion may land at the very end. With an empty buffer the modulus is 1, not 0.
  auto at = [&](size_t limit) { return static_cast<size_t>(random() % (limit + 1)); };
  switch (kind) {
    case Damage::kCut:
      bytes.resize(at(bytes.size()));
      break;
    case Damage::kGarbage: {
      Bytes garbage(1 + random() % 50000);
      for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at(bytes.size())), garbage.begin(), garbage.end());
      break;
    }
    case Damage::kRepeat: {
      const size_t from = at(bytes.size());
      // Clamped to what is left after the start: with 1000 bytes, a start of 900 and a draw of
      // 5000, 100 bytes are repeated. A start at the very end repeats nothing.
      const size_t length = std::min<size_t>(bytes.size() - from, 1 + random() % 200000);
      // A separate copy is needed because a vector may not insert a range of its own elements;
      // growing could move them mid-insert.
      const Bytes range(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                        bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at(bytes.size())), range.begin(), range.end());
      break;
    }
    case Damage::kFlips:
      // The emptiness test guards the modulus. Two flips may hit the same bit and cancel out.
      for (int i = 0; i < 40 && !bytes.empty(); ++i) bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      break;
  }
}

struct Profile {
  const char* name;
  int preset;
  const char* video;
  // With 1, picture and sound share the file; with more, file 0 holds the picture and file k the
  // WAV's channel k - 1.
  int outputs;
  uint8_t frame_rate_code;
};

constexpr Profile kProfiles[] = {
    {"P2", test::kPresetP2, "dv/dv25_pal_420_4x3.dv", 3, 3},
    {"XdcamHd", test::kPresetXdcamHd, "mpeg2/422p_hl_720p50.m2v", 1, 6},
};

TEST(MutatedJobs, EndWithAMessageAndLeaveOnlyCompleteFiles) {
  const Damage kinds[] = {Damage::kCut, Damage::kGarbage, Damage::kRepeat, Damage::kFlips};
  const Bytes wav = test::read_file(test::corpus_path("wav/plain_16bit_2ch.wav"));
  // The fixed seed makes runs repeatable, but the damage and the push sizes share this one
  // sequence, so adding, removing or reordering a case changes the ones after it.
  std::mt19937 random(2024);
  int run = 0;
  for (const Profile& profile : kProfiles) {
    const Bytes video = test::read_file(test::corpus_path(profile.video));
    for (const Damage kind : kinds) {
      for (const bool damage_wav : {false, true}) {
        for (const bool push : {false, true}) {
          SCOPED_TRACE(std::string(profile.name) + " damage " + std::to_string(static_cast<int>(kind)) +
                       (damage_wav ? " to the WAV" : " to the video") + (push ? ", pushed" : ", pulled"));
          // A directory per case, 0 to 31, keeps the existence check below from finding an earlier
          // case's output.
          const std::string dir = test::scratch_dir() + "/" + std::to_string(run++);
          std::filesystem::create_directories(dir);
          Bytes damaged_video = video;
          Bytes damaged_wav = wav;
          damage(damage_wav ? damaged_wav : damaged_video, kind, random);
          const std::vector<std::string> inputs{dir + "/in.video", dir + "/in.wav"};
          test::write_file(inputs[0], damaged_video);
          test::write_file(inputs[1], damaged_wav);
          std::vector<std::string> outputs;
          for (int k = 0; k < profile.outputs; ++k) outputs.push_back(dir + "/out" + std::to_string(k) + ".mxf");
          const test::JobResult job =
              push ? test::run_push_job(profile.preset, inputs, outputs, profile.frame_rate_code,
                                        [&random] { return 1 + random() % 100000; })
                   : test::run_pull_job(profile.preset, inputs, outputs);
          EXPECT_TRUE(job.result == 0 || job.result == 1) << job.result;
          EXPECT_TRUE(job.done_result == 0 || job.done_result == 1) << job.done_result;
          if (job.result != 0 || job.done_result != 0) {
            EXPECT_FALSE(job.errors.empty());
            // Searching backwards from position 0 can match only there, so this demands a leading
            // M; an empty message fails too.
            for (const std::string& error : job.errors) EXPECT_EQ(error.rfind('M', 0), 0u) << error;
          }
          // Every file's KLVs and partitions hold; a failed job's files over
          // inputs cut short also hold the inputs' first pictures and sound
          // (other damage leaves bytes out or adds silence where it tells so).
          const bool compare = kind == Damage::kCut && (job.result != 0 || job.done_result != 0);
          for (size_t k = 0; k < outputs.size(); ++k) {
            // A missing output is accepted whatever the job's result.
            if (!std::filesystem::exists(outputs[k])) continue;
            test::expect_mxf2raw_accepts(outputs[k]);
            test::FileSources sources;
            // The sources are the damaged copies the job read, not the corpus originals.
            if (compare && (k == 0 || profile.outputs == 1)) sources.video = inputs[0];
            if (compare && (k != 0 || profile.outputs == 1)) sources.wav = inputs[1];
            if (profile.outputs > 1 && k != 0) sources.wav_channel = static_cast<int>(k) - 1;
            test::expect_file_bytes_true(outputs[k], sources);
          }
        }
      }
    }
  }
}

}  // namespace

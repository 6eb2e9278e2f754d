// Edit units through the MXF file writer: a 1080i 50 Mb/s picture and eight
// 24-bit sound elements per frame, the write requests taken and dropped.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "mxf/klv/base_stream.h"
#include "mxf/file/block_pool.h"
#include "mxf/file/edit_unit.h"
#include "mxf/file/engine_services.h"
#include "mxf/file/mxf_file.h"
#include "mxf/metadata/stream_description.h"
#include "mxf/klv/ul_dictionary.h"
#include "mxf/klv/unique_ids.h"

namespace {

// Keeps the writer running without a disk: it frees what it is given and answers size queries from
// a running total, so the time measured is spent building edit units rather than storing them.
class DroppingEngine : public IMXFEngineServices {
 public:
  uint64_t GetOutputBytes(uint32_t) override { return bytes; }
  uint64_t GetTrackBytes(uint32_t) override { return 0; }
  // Takes ownership of the request and its data array, so both are freed here. Only requests with
  // a negative offset_high add to the total; the others are dropped uncounted and leave
  // GetOutputBytes unchanged.
  int32_t QueueOutput(mxf_output_request* request) override {
    if (request->offset_high < 0) bytes += request->size;
    delete[] request->data;
    delete request;
    return 0;
  }
  // One picture and kSoundTracks sound tracks: 1 + 8 = 9. Change it together with kSoundTracks.
  uint32_t GetStreamCountValue() override { return 9; }
  bool GetLegacyLayoutFlag() override { return false; }
  uint32_t GetVideoFrameSize() override { return 0; }
  uint32_t GetSoundSampleSize() override { return 0; }
  uint64_t bytes = 0;
};

constexpr uint32_t kPictureBytes = 208000;
// 1602 samples of 3 bytes, 4806 bytes an element.
constexpr uint32_t kSoundBytes = 1602 * 3;
constexpr uint8_t kSoundTracks = 8;

// Called inside the timed loop, so taking the block and filling it count towards each edit unit's
// time.
BlockPtr Block(uint32_t size) {
  BlockPtr data(AcquireBlock(size));
  std::memset(data.get(), 0x5A, size);
  return data;
}

void BM_WriteEditUnits(benchmark::State& state) {
  DroppingEngine engine;
  CBaseStream stream;
  const UMID material = mxf_make_umid_from_uuid(nullptr, 0);
  const UMID file_umid = mxf_make_umid_from_uuid(nullptr, 0);
  CMXFFile file(&engine);
  if (file.Open(0, CMXFFile::kModeWrite, &material, &file_umid, false) != 0) state.SkipWithError("open");
  file.SetByteStream(&stream);
  MXFStreamDescription video;
  video.horizontal_size = 1920;
  video.vertical_size = 1080;
  video.chroma_format = 2;
  video.profile = 6;
  video.level = 4;
  MXFStreamDescription sound;
  sound.bits_per_sample = 24;
  MXFTrackInfo track;
  track.edit_rate_numerator = 30000;
  track.edit_rate_denominator = 1001;
  track.essence_flag = 1;
  track.label = UL(mxf_ul_by_name("MPEGESFrameWrap"));
  track.track_key_base = 10;
  track.stream_description = &video;
  file.AddTrack(&track);
  // The same record is used again for sound: the edit rate and essence_flag set for the picture
  // carry over.
  track.label = UL(mxf_ul_by_name("AES3_382_FrameWrap"));
  track.track_key_base = 20;
  track.stream_description = &sound;
  for (uint8_t k = 0; k < kSoundTracks; ++k) file.AddTrack(&track);
  if (file.WriteHeader() != 0) state.SkipWithError("header");

  uint32_t frame = 0;
  for (auto _ : state) {
    CEditUnit edit_unit(nullptr);
    edit_unit.SetCodingSettings(file.GetCodingSettings());
    edit_unit.AddElement(mxf_ul_by_name("PictureData"), Block(kPictureBytes), kPictureBytes, 0);
    for (uint8_t k = 0; k < kSoundTracks; ++k)
      edit_unit.AddElement(mxf_ul_by_name("SoundData"), Block(kSoundBytes), kSoundBytes, kSoundTracks);
    const bool key = frame % 15 == 0;
    if (key) file.CheckBodyPartition();
    // Built after the elements are added, as it needs their size, and before WriteEditUnit, so the
    // essence byte count does not yet include this unit.
    const MXFIndexEntry entry{0, 0, static_cast<uint8_t>(key ? 0xC0 : 0x22), file.GetEssenceBytes(),
                              edit_unit.GetElementsSize(0)};
    file.AddIndexEntry(&entry);
    if (file.WriteEditUnit(&edit_unit, frame++, 1) != 0) state.SkipWithError("edit unit");
  }
  file.Close();
  state.SetItemsProcessed(state.iterations());
  // A total for the whole run, read after Close and including counted bytes queued outside the
  // loop, hence not multiplied by the iterations.
  state.SetBytesProcessed(static_cast<int64_t>(engine.bytes));
}
BENCHMARK(BM_WriteEditUnits)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

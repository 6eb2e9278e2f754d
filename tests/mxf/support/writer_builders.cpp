/*
 * Sets up what a test needs to write an MXF file and runs one frame's calls in a fixed order. A
 * Writer opens its file on a RequestHost and ties it to a byte stream and an output. Tracks are
 * added next, packages are built from the file's coding settings, and WriteFrame hands each
 * package over with its index entry. Failed adds are recorded through EXPECT and do not stop the
 * building, while the codes of Open and WriteFrame are left for the test to check.
 */
#include "writer_builders.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mxf/klv/ul_dictionary.h"
#include "mxf/klv/unique_ids.h"

namespace mxftest {

MXFTrackInfo MakeTrack(const char* label_name, uint8_t key_base, uint32_t numerator, uint32_t denominator,
                       const MXFStreamDescription* stream, bool essence) {
  MXFTrackInfo track;
  track.label = UL(mxf_ul_by_name(label_name));
  track.track_key_base = key_base;
  track.edit_rate_numerator = numerator;
  track.edit_rate_denominator = denominator;
  track.stream_description = stream;
  track.essence_flag = essence ? 1 : 0;
  return track;
}

MXFTrackInfo MakeDVTrack(uint32_t numerator, uint32_t denominator, const MXFStreamDescription* stream,
                         bool essence) {
  static constexpr uint8_t kDVLabel[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                           0x0D, 0x01, 0x03, 0x01, 0x02, 0x02, 0x7F, 0x01};
  // The label found by this name is overwritten on the next line; only the other fields of
  // MakeTrack's result are kept.
  MXFTrackInfo track = MakeTrack("AES3_382_ClipWrap", kVideoKeyBase, numerator, denominator, stream, essence);
  track.label = UL(kDVLabel);
  return track;
}

// Each UMID comes from a call of its own, so the material and the file never share one. The null
// stream makes the main constructor use the writer's own.
Writer::Writer(RequestHost& host, uint32_t profile, uint32_t output_index)
    : Writer(host, profile, output_index,
             profile == 3 ? mxf_make_umid(5, 13, 2) : mxf_make_umid_from_uuid(nullptr, 0),
             profile == 3 ? mxf_make_umid(5, 3, 2) : mxf_make_umid_from_uuid(nullptr, 0), nullptr) {}

Writer::Writer(RequestHost& host, uint32_t profile, uint32_t output_index, const UMID& material,
               const UMID& file_id, CBaseStream* shared_stream)
    : material_umid(material), file_umid(file_id), file(&host) {
  // Open gets the addresses of the members, not of the parameters, which may be temporaries that
  // die with the constructor call.
  open_result = file.Open(profile, CMXFFile::kModeWrite, &material_umid, &file_umid, false);
  file.SetByteStream(shared_stream != nullptr ? shared_stream : &stream);
  file.SetOutputIndex(output_index);
}

void AddOP1aTracks(Writer& writer, RequestHost& host, uint32_t numerator, uint32_t denominator,
                   uint32_t sound_tracks, const MXFStreamDescription& video,
                   const MXFStreamDescription& sound) {
  // The timecode track is not counted: two sound tracks give 3 although four tracks are added.
  host.stream_count = 1 + sound_tracks;
  MXFTrackInfo timecode =
      MakeTrack("TimeCode12MData", kTimecodeKeyBase, numerator, denominator, nullptr, false);
  EXPECT_EQ(writer.file.AddTrack(&timecode), 0);
  const MXFTrackInfo picture =
      MakeTrack("MPEGESFrameWrap", kVideoKeyBase, numerator, denominator, &video, true);
  EXPECT_EQ(writer.file.AddTrack(&picture), 0);
  for (uint32_t k = 0; k < sound_tracks; ++k) {
    const MXFTrackInfo track =
        MakeTrack("AES3_382_FrameWrap", kSoundKeyBase, numerator, denominator, &sound, true);
    EXPECT_EQ(writer.file.AddTrack(&track), 0);
  }
}

std::unique_ptr<CEditUnit> MakeEditUnit(const CMXFFile& file, const std::vector<uint8_t>& picture,
                                        const std::vector<std::vector<uint8_t>>& sounds) {
  auto edit_unit = std::make_unique<CEditUnit>(nullptr);
  edit_unit->SetCodingSettings(file.GetCodingSettings());
  auto copy = [](const std::vector<uint8_t>& bytes) {
    return CopyToBlock(bytes.data(), bytes.size());
  };
  if (!picture.empty()) {
    EXPECT_EQ(edit_unit->AddElement(mxf_ul_by_name("PictureData"), copy(picture),
                                    static_cast<uint32_t>(picture.size()), 0),
              0);
  }
  for (const std::vector<uint8_t>& sound : sounds) {
    // The last argument is the number of sounds, not the index of this one: with two sounds both
    // elements pass 2.
    EXPECT_EQ(edit_unit->AddElement(mxf_ul_by_name("SoundData"), copy(sound),
                                    static_cast<uint32_t>(sound.size()), static_cast<uint8_t>(sounds.size())),
              0);
  }
  return edit_unit;
}

int32_t WriteFrame(CMXFFile& file, CEditUnit& edit_unit, MXFIndexEntry entry, bool key_frame,
                   uint32_t frame_count) {
  int32_t result = 0;
  if (key_frame) result = file.CheckBodyPartition();
  // Read after the partition check and before the edit unit is written, so the offset is where
  // this frame starts. The entry is a copy; the caller's stays unchanged.
  entry.stream_offset = file.GetEssenceBytes();
  entry.slice_offset = edit_unit.GetElementsSize(0);
  if (result >= 0) result = file.AddIndexEntry(&entry);
  if (result >= 0) result = file.WriteEditUnit(&edit_unit, frame_count, 0);
  return result;
}

}  // namespace mxftest

/*
 * Builds complete header metadata for two kinds of file and returns it as bytes. Each builder
 * describes its tracks in a list, adds them to the material and file packages, adds descriptors
 * made from the same track records, then looks those descriptors up by path to fill in the picture
 * and sound details. Edit rate, durations and essence containers are set before the tree is
 * serialised, since the bytes are a snapshot taken at the end.
 */
#include "header_builders.h"

#include <gtest/gtest.h>

#include <string>

#include "local_set_reader.h"
#include "mxf/metadata/aes3_audio_descriptor.h"
#include "mxf/metadata/cdci_picture_descriptor.h"
#include "mxf/metadata/header_metadata.h"
#include "mxf/metadata/mpeg_video_descriptor.h"
#include "mxf/metadata/multiple_descriptor.h"
#include "mxf/metadata/package_set.h"
#include "mxf/metadata/preface_set.h"
#include "mxf/klv/ul_dictionary.h"
#include "mxf/klv/unique_ids.h"

namespace hmtest {

namespace {

MXFTrackInfo Track(uint32_t id, uint32_t number, const char* label, uint32_t numerator, uint32_t denominator,
                   const UMID& file_umid) {
  MXFTrackInfo info;
  info.track_id = id;
  info.track_number = number;
  info.edit_rate_numerator = numerator;
  info.edit_rate_denominator = denominator;
  info.label = UL(mxf_ul_by_name(label));
  info.source_package_umid = file_umid;
  return info;
}

// One file's header metadata, inside a parent as its partition holds it.
struct File {
  // The metadata object receives the addresses of the two UMID members, so a File should stay
  // where it was built and not be copied. The UMIDs are declared before the partition, which means
  // they are initialised first and destroyed after it.
  File(uint32_t profile, const UMID& material_umid, const UMID& file_umid)
      : material(material_umid), file(file_umid) {
    metadata = new CHeaderMetadata(&partition, &material, &file);
    partition.AddChild(metadata);
    CMXFCodingSettings settings;
    EXPECT_EQ(settings.SetProfile(profile, false), 0);
    partition.SetCodingSettings(&settings);
  }
  CKLVObject* Path(const char* path) { return partition.FindChildByPath(path); }
  // Gives null when the path leads nowhere or to an object of another class.
  CPackageSet* Package(const char* name) {
    return dynamic_cast<CPackageSet*>(Path((std::string("HeaderMetadata.") + name).c_str()));
  }
  CPrefaceSet* Preface() { return dynamic_cast<CPrefaceSet*>(partition.FindChildByName("PrefaceSet")); }

  UMID material;
  UMID file;
  CKLVObjectsContainer partition{nullptr};
  CHeaderMetadata* metadata = nullptr;
  std::vector<MXFTrackInfo> tracks;
};

}  // namespace

std::vector<uint8_t> BuildXdcamHeader(uint64_t duration) {
  const UMID material = mxf_make_umid_from_uuid(nullptr, 0);
  const UMID file_umid = mxf_make_umid_from_uuid(nullptr, 0);
  File file(0, material, file_umid);
  file.tracks.reserve(6);
  file.tracks.push_back(Track(1, 0, "TimeCode12MData", 30000, 1001, file_umid));
  file.tracks.back().start_timecode = 107892;
  file.tracks.push_back(Track(2, 0x15010500, "MPEGESFrameWrap", 30000, 1001, file_umid));
  // Sound tracks get ids 3 to 6 and numbers 0x16040300 to 0x16040303. The descriptor loop further
  // down searches by the same ids, so the two ranges must change together.
  for (uint32_t k = 0; k < 4; ++k) {
    file.tracks.push_back(Track(3 + k, 0x16040300 + k, "AES3_382_FrameWrap", 30000, 1001, file_umid));
  }
  CPackageSet* material_package = file.Package("MaterialPackageSet");
  CPackageSet* file_package = file.Package("FilePackageSet");
  // The list is complete by now. The loop hands out addresses of its elements, which a later
  // push_back beyond the reserved size would invalidate.
  for (MXFTrackInfo& track : file.tracks) {
    // Track number 0 marks the timecode track, which carries no essence: it joins both packages
    // but gets no descriptor here and no essence container below.
    if (track.track_number != 0) {
      const MXFDescriptorRequest request = RequestFor(track);
      EXPECT_EQ(file_package->AddDescriptor(&request, true, true), 0);
    }
    EXPECT_EQ(material_package->AddTrack(&track), 0);
    EXPECT_EQ(file_package->AddTrack(&track), 0);
  }
  // The path exists only once the loop above has added the descriptors. With several essence
  // tracks they sit under a multiple descriptor, a level that the single-track P2 file does not
  // have.
  auto* video = dynamic_cast<CMPEGVideoDescriptor*>(
      file.Path("HeaderMetadata.FilePackageSet.MultipleDescriptorSet.MPEGVideoDescriptor"));
  EXPECT_NE(video, nullptr);
  // EXPECT_NE records the failure but carries on, and ASSERT_NE cannot be used in a function that
  // returns a value, so the null case leaves by hand with an empty result.
  if (video == nullptr) return {};
  video->SetHeight(544);
  video->SetWidth(1920);
  video->SetInterlaced(1);
  video->SetBitRate(50000000, true);
  video->profile_and_level = 0x82;
  video->vertical_subsampling = 1;
  video->color_siting = 4;
  auto* multiple =
      dynamic_cast<CMultipleDescriptor*>(file.Path("HeaderMetadata.FilePackageSet.MultipleDescriptorSet"));
  for (uint32_t id = 3; id <= 6; ++id) {
    auto* sound = dynamic_cast<CAES3AudioDescriptor*>(multiple->FindSubDescriptor("AES3AudioDescriptor", id));
    EXPECT_NE(sound, nullptr);
    if (sound != nullptr) sound->SetSampleFormat(48000, 24);
  }
  // The four sound tracks share one label, so the preface is offered it four times, after the
  // video label.
  for (const MXFTrackInfo& track : file.tracks) {
    if (track.track_number != 0) file.Preface()->AddEssenceContainer(track.label.Data());
  }
  file.metadata->SetEditRate(30000, 1001);
  file.metadata->SetDuration(duration);
  return Serialise(*file.metadata);
}

std::vector<uint8_t> BuildP2Header(uint64_t duration, P2File which) {
  const UMID clip = mxf_make_umid(5, 13, 2);
  const UMID file_umid = mxf_make_umid(5, 3, 2);
  File file(3, clip, file_umid);
  file.tracks.reserve(4);
  const uint8_t dv[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                          0x0D, 0x01, 0x03, 0x01, 0x02, 0x02, 0x60, 0x02};
  file.tracks.push_back(Track(0, 0, "TimeCode12MData", 25, 1, file_umid));
  file.tracks.push_back(Track(1, 0, "AES3_382_ClipWrap", 25, 1, file_umid));
  // The track is created with the sound label as a placeholder, then given the DV label from the
  // bytes above.
  file.tracks.back().label = UL(dv);
  file.tracks.push_back(Track(2, 0, "AES3_382_ClipWrap", 25, 1, file_umid));
  file.tracks.push_back(Track(3, 0, "AES3_382_ClipWrap", 25, 1, file_umid));
  // Picks the one track whose essence this file holds: index 1 for video, index 2 for the first
  // sound track. It is a reference into the list, so the flag and number set through it are seen
  // by the loop that fills the material package and must be set before it.
  MXFTrackInfo& essence = file.tracks[which == P2File::kVideo ? 1 : 2];
  essence.essence_flag = 1;
  essence.track_number = which == P2File::kVideo ? 0x18010201 : 0x16010401;
  CPackageSet* material_package = file.Package("MaterialPackageSet");
  CPackageSet* file_package = file.Package("FilePackageSet");
  // The material package describes the whole clip and takes all four tracks; the file package
  // below takes only this file's own.
  for (MXFTrackInfo& track : file.tracks) EXPECT_EQ(material_package->AddTrack(&track), 0);
  material_package->SetName("ABC123");
  EXPECT_EQ(file_package->AddTrack(&essence), 0);
  const MXFDescriptorRequest request = RequestFor(essence);
  EXPECT_EQ(file_package->AddDescriptor(&request, false, false), 0);

  // Remembers the duration field of whichever descriptor this file has, so that it can be set
  // together with the track durations after the branches meet.
  uint64_t* container_duration = nullptr;
  if (which == P2File::kVideo) {
    auto* picture = dynamic_cast<CDCIPictureDescriptor*>(
        file.Path("HeaderMetadata.FilePackageSet.CDCIPictureDescriptor"));
    EXPECT_NE(picture, nullptr);
    if (picture == nullptr) return {};
    picture->frame_layout = 1;
    picture->stored_width = 720;
    picture->stored_height = 288;
    picture->SetVideoLineMap(23, 335);
    EXPECT_EQ(picture->SetDVFormat(3, 37), 0);
    // SetDVFormat has to run first, as the label is read from the descriptor afterwards. The
    // preface then gets this label in place of the one the track was built with.
    essence.label = picture->essence_container;
    container_duration = &picture->container_duration;
  } else {
    auto* sound =
        dynamic_cast<CAES3AudioDescriptor*>(file.Path("HeaderMetadata.FilePackageSet.AES3AudioDescriptor"));
    EXPECT_NE(sound, nullptr);
    if (sound == nullptr) return {};
    sound->SetSampleFormat(48000, 24);
    container_duration = &sound->container_duration;
  }
  file.Preface()->AddEssenceContainer(essence.label.Data());
  file.metadata->SetEditRate(25, 1);
  for (const MXFTrackInfo& track : file.tracks) {
    material_package->SetTrackDuration(duration, static_cast<int32_t>(track.track_id));
    file_package->SetTrackDuration(duration, static_cast<int32_t>(track.track_id));
  }
  *container_duration = duration;
  // Only the header metadata is written; the enclosing partition serves as its parent and adds no
  // bytes of its own.
  return Serialise(*file.metadata);
}

}  // namespace hmtest

// One MXF output file: header partition, edit units with their index
// entries, body partitions at the edit rate's cadence, footer partition and
// random index pack. The writer never touches the file: every piece is
// serialised into the engine's byte stream and handed to the engine as a
// write request, appended or written over earlier bytes at an offset.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mxf/file/block_pool.h"
#include "mxf/metadata/coding_settings.h"
#include "mxf/klv/identifiers.h"
#include "mxf/file/index_table.h"
#include "mxf/metadata/multiple_descriptor.h"
#include "mxf/metadata/track_info.h"

class CBaseStream;
class CBasePartition;
class CEditUnit;
class CKLVObject;
class CPackageSet;
class CRandomIndexPack;
class IMXFEngineServices;

struct MXFFileSettings {
  uint32_t state = 0;
  CMXFCodingSettings coding;
  CBaseStream* stream = nullptr;  // the engine's, lent
  uint32_t track_key = 0;         // OP-Atom: the engine's key of the file's essence track
  uint32_t output_index = 0;
  std::string clip_name;
  uint32_t edit_rate_numerator = 0;
  uint32_t edit_rate_denominator = 0;
  // Owned by the package sets of the header metadata.
  UMID* material_package_uid = nullptr;
  UMID* file_package_uid = nullptr;
};

// What a file cut short by a failed write still holds.
struct MXFCutFile {
  uint64_t whole_units = 0;  // edit units wholly on disk
  uint64_t kept_bytes = 0;   // the file up to the end of the last of them
};

class CMXFFile {
 public:
  // The offset of a request that appends at the end of the output.
  static constexpr uint64_t kAppend = ~0ull;
  // Open mode of a writer that writes; any other mode leaves it inert.
  static constexpr uint32_t kModeWrite = 1;
  static constexpr uint32_t kModeRefused = 3;
  // An OP-Atom header partition, fill included, is exactly this long.
  static constexpr uint64_t kOPAtomHeaderSize = 32620;

  explicit CMXFFile(IMXFEngineServices* owner);
  virtual ~CMXFFile();
  CMXFFile(const CMXFFile&) = delete;
  CMXFFile& operator=(const CMXFFile&) = delete;

  // Both UMIDs are copied into the packages. -30 for a missing UMID or a
  // second Open, -120 for a profile other than 0 and 3, -29 when the header
  // metadata cannot be built.
  int32_t Open(uint32_t profile, uint32_t mode, const UMID* material_umid, const UMID* file_umid,
               bool atom_variant);
  // The engine lends its byte stream and names the output after Open.
  void SetByteStream(CBaseStream* stream) { settings_.stream = stream; }
  void SetOutputIndex(uint32_t index) { settings_.output_index = index; }
  void SetTrackKey(uint32_t key) { settings_.track_key = key; }

  // Header partition, first body partition pack and (OP-Atom) the header
  // of the clip-wrapped essence. -25 in mode 3; 0 and nothing written for
  // an inert writer.
  int32_t WriteHeader();
  // -25 until the header is written.
  int32_t WriteEditUnit(CEditUnit* edit_unit, uint32_t frame_count, uint32_t drop_frame);
  int32_t AddIndexEntry(const MXFIndexEntry* entry);
  // Starts a new body partition once the current one is full for the edit
  // rate. -25 until the header is written.
  int32_t CheckBodyPartition();
  // Footer, random index pack and the rewrites; once.
  int32_t Close();
  // After a failed write left only the first bytes_on_disk bytes of the
  // file: rewrites its header in place with the durations of the edit units
  // wholly on disk (OP-Atom: the essence's length too); its partitions stay
  // open and incomplete, for no footer follows. -25, with nothing written,
  // when not even the header and the start of the essence are on disk.
  int32_t RewriteCut(uint64_t bytes_on_disk, MXFCutFile* out);

  // Tracks and header-metadata fill.
  // Keeps a copy of the track under its kind's next key; its track number
  // becomes its position among the tracks with its label. -30 for a null
  // track, a 0 edit rate or a full map; -25 once the header is written.
  int32_t AddTrack(const MXFTrackInfo* info);
  uint32_t CountTracksWithLabel(const uint8_t* label) const;
  // Every track whose track ID is index + 1 (for index 0 also ID 0).
  void SetTrackDuration(uint32_t index, uint64_t duration);
  void SetClipName(const char* name) { settings_.clip_name = name ? name : ""; }
  int32_t ReplaceEssenceContainer(const uint8_t* old_label, const uint8_t* new_label);
  int32_t SetVideoBitRate(uint32_t bit_rate, bool flag);
  int32_t SetMaxGOP(uint16_t max_gop);
  void AddLabelsTo(CBasePartition* partition) const;
  // What a track's essence descriptor is made from.
  static MXFDescriptorRequest DescriptorRequestFor(const MXFTrackInfo& track);

  const CMXFCodingSettings* GetCodingSettings() const { return &settings_.coding; }
  // Bytes of edit units written so far.
  uint64_t GetEssenceBytes() const { return essence_bytes_; }
  uint64_t GetFileEditUnits() const { return file_edit_units_; }
  const UMID* GetFilePackageUID() const { return settings_.file_package_uid; }

 private:
  using TrackMap = std::map<uint8_t, std::unique_ptr<MXFTrackInfo>>;

  CBasePartition* CurrentBodyPartition() const;
  // A package of the header metadata by its path; null when missing.
  CPackageSet* FindPackage(const char* path) const;
  uint64_t OutputPosition() const;
  // Sizes the object, serialises it into the stream and queues the bytes.
  int32_t WriteObject(CKLVObject* object, uint64_t offset);
  int32_t WritePartition(CBasePartition* partition, uint64_t offset);
  int32_t SerialisePadded(CBasePartition* partition, uint64_t pad);
  int32_t QueueStream(uint64_t offset);
  int32_t QueueBlock(BlockPtr block, uint32_t size, uint64_t offset);
  // Writes the frame around its picture, which goes out in its own block.
  int32_t WriteEditUnitAroundPicture(CEditUnit* edit_unit);
  int32_t WriteHeaderPartition();
  int32_t StartBodyPartition();
  int32_t WriteFooterAndClose();
  // The footer repeats the index segments of the earlier partitions.
  std::vector<CKLVObject*> LendIndexToFooter(CBasePartition* footer);

  // Header-metadata fill and the close-time rewrites.
  int32_t UpdateHeaderMetadata();
  int32_t AddOPAtomEssenceTrack(MXFTrackInfo& track);
  int32_t AddOP1aEssenceTrack(MXFTrackInfo& track, uint32_t audio_count);
  int32_t SetupDescriptors(MXFTrackInfo& track);
  int32_t SetupDVDescriptor(MXFTrackInfo& track);
  int32_t SetupMPEGDescriptor(const MXFStreamDescription& stream);
  int32_t SetupAES3Descriptor(const MXFTrackInfo& track);
  // Into the header metadata: OP1a takes edit_units, OP-Atom each track's
  // own duration.
  int32_t StoreDurations(uint64_t edit_units);
  int32_t RewritePartitions();

  // Where each run of essence between partition packs starts in the file,
  // and its offset in the essence container.
  struct EssenceRun {
    uint64_t file_position;
    uint64_t essence_offset;
  };
  void RecordEssenceRun() { essence_runs_.push_back({OutputPosition(), essence_bytes_}); }
  uint64_t EssenceOnDisk(uint64_t bytes_on_disk) const;
  struct WholeUnits {
    uint64_t count;
    uint64_t essence_end;  // where the last of them ends in the container
  };
  WholeUnits WholeUnitsWithin(uint64_t essence_bytes) const;
  uint64_t FilePositionOf(uint64_t essence_offset) const;

  IMXFEngineServices* owner_;
  MXFFileSettings settings_;
  std::vector<UL> essence_container_labels_;
  std::vector<std::unique_ptr<CBasePartition>> partitions_;  // header first
  // Owned here until the footer takes it; the plain pointer stays valid.
  std::unique_ptr<CRandomIndexPack> owned_random_index_pack_;
  CRandomIndexPack* random_index_pack_ = nullptr;
  TrackMap tracks_;
  uint64_t previous_partition_offset_ = 0;
  uint64_t footer_partition_offset_ = 0;
  uint64_t header_end_position_ = 0;
  uint64_t essence_bytes_ = 0;
  uint32_t partition_edit_units_ = 0;
  uint64_t file_edit_units_ = 0;
  bool header_started_ = false;
  bool closed_ = false;
  std::unique_ptr<CKLVObject> essence_element_;  // OP-Atom clip-wrapped essence header
  std::vector<EssenceRun> essence_runs_;
};

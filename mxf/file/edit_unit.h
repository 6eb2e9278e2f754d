// One frame's content package: the system item (system metadata pack with
// its package metadata set), then the picture element and the sound
// elements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mxf/file/block_pool.h"
#include "mxf/klv/klv_object.h"

// One essence element; owns its data.
class CDataItem : public CKLVObject {
 public:
  CDataItem(const uint8_t* key, BlockPtr data, uint32_t size, CKLVObject* parent);

  void CalcSize(bool reset) override;
  int32_t Write(CBaseStream* stream) override;

  uint32_t GetDataSize() const { return size_; }
  const uint8_t* GetData() const { return data_.get(); }

  // The item in three pieces, so that the data can be written without a
  // copy: the key and length, the data block (handed over), the fill.
  int32_t WriteHeader(CBaseStream* stream) { return CKLVObject::Write(stream); }
  BlockPtr TakeData() { return std::move(data_); }
  int32_t WriteTail(CBaseStream* stream) { return WriteFill(stream); }
  uint64_t HeaderSize() const { return KeyAndLengthSize(); }

 private:
  BlockPtr data_;
  uint32_t size_;
};

// Package UMID and an optional essence mark of one content package.
class CPackageMetadataSet : public CKLVObject {
 public:
  static constexpr uint32_t kNoMark = 7;

  explicit CPackageMetadataSet(CKLVObject* parent);
  CPackageMetadataSet(const uint8_t* key, CKLVObject* parent);

  // Marks 0 "_RecStart", 1 "_ShotMark1", 2 "_ShotMark2", 3 "_KeyFrame";
  // -30 for any other index.
  int32_t SetMark(uint32_t index);
  uint32_t GetMark() const { return mark_index_; }
  const Identifier<64u>& GetUMID() const { return umid_; }

  void Prepare() override;
  void CalcSize(bool reset) override;
  int32_t Write(CBaseStream* stream) override;

 private:
  Identifier<64u> umid_;
  uint32_t mark_index_ = kNoMark;
};

// The system item's pack (SMPTE 326M/385M): rate, continuity count, label,
// date/time stamps; its package metadata set follows it.
class CSystemMetadataPack : public CKLVObjectsContainer {
 public:
  static constexpr uint64_t kPackValueLength = 57;

  explicit CSystemMetadataPack(CKLVObject* parent);
  CSystemMetadataPack(const uint8_t* key, CKLVObject* parent);

  // Sets the content package rate byte for the rates it knows.
  void SetEditRate(uint32_t numerator, uint32_t denominator);
  // Fills the user date/time stamp with the frame count as a timecode.
  int32_t SetTimecode(uint32_t frame_count, uint32_t drop_frame);
  int32_t SetMark(uint32_t index) { return package_metadata_->SetMark(index); }
  // The file numbers its own content packages (wrapping at 16 bits).
  void SetContinuityCount(uint16_t count) { continuity_count_ = count; }

  uint8_t GetRateByte() const { return rate_; }
  uint16_t GetContinuityCount() const { return continuity_count_; }
  const Identifier<17u>& GetUserTimeStamp() const { return user_stamp_; }
  CPackageMetadataSet* GetPackageMetadata() { return package_metadata_; }

  void Prepare() override;
  void CalcSize(bool reset) override;
  int32_t Write(CBaseStream* stream) override;

 private:
  uint8_t bitmap_ = 0x5C;
  uint8_t rate_ = 0x07;
  uint8_t type_ = 0;
  uint16_t channel_handle_ = 0;
  uint16_t continuity_count_ = 0;
  UL smpte_label_;
  Identifier<17u> creation_stamp_;
  Identifier<17u> user_stamp_;
  uint32_t edit_rate_numerator_ = 30000;
  uint32_t edit_rate_denominator_ = 1001;
  CPackageMetadataSet* package_metadata_;
};

class CEditUnit : public CKLVObjectsContainer {
 public:
  static constexpr uint32_t kMaxSoundChannels = 8;

  explicit CEditUnit(CKLVObject* parent);
  CEditUnit(const uint8_t* key, CKLVObject* parent);

  // Appends a picture element (data definition "PictureData") or a sound
  // element ("SoundData", sound_channels 1 to 8) and takes the data. -30 for
  // anything else, null data with a size, or more than 8 channels: nothing
  // is added then and the data is released.
  int32_t AddElement(const uint8_t* data_definition, BlockPtr data, uint32_t size,
                     uint8_t sound_channels);

  // kind 0: bytes before the sound elements (system item and picture);
  // kind 1: every sound element of the frame; other kinds 0.
  uint32_t GetElementsSize(int32_t kind);
  uint32_t GetSystemItemSize();
  uint32_t GetSoundElementSize();

  void SetEditRate(uint32_t numerator, uint32_t denominator) {
    system_item_->SetEditRate(numerator, denominator);
  }
  int32_t SetTimecode(uint32_t frame_count, uint32_t drop_frame) {
    return system_item_->SetTimecode(frame_count, drop_frame);
  }
  CSystemMetadataPack* GetSystemItem() { return system_item_; }
  CDataItem* GetPictureElement() { return picture_; }
  uint32_t GetSoundElementCount() const { return sound_element_count_; }

  // Set by the engine for frames that start a GOP.
  bool key_frame = false;

 private:
  void AddSystemItem();
  UL SoundElementKey() const;
  // Total sizes of the frame's sound elements (or of the first one).
  uint64_t SoundElementsSize(bool first_only);

  CSystemMetadataPack* system_item_;
  CDataItem* picture_ = nullptr;
  uint32_t sound_element_count_ = 0;
};

// Restarts the process-wide package UMID counters, so that a test sees the
// values of a fresh process.
void mxf_reset_content_package_counters();

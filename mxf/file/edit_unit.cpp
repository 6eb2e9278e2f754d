/*
 * Builds one frame's content package as a tree of KLV objects, measures it and writes it. An edit
 * unit creates its system item first and then takes the picture and the sound elements, with the
 * picture ahead of the sound because adding it restarts the sound numbering. The size queries
 * recalculate each object before reading its total, so they follow marks and elements added since.
 * Each package metadata set draws its UMID number from counters that the whole process shares
 * under a mutex.
 */
#include "mxf/file/edit_unit.h"

#include <cstring>
#include <mutex>

#include "mxf/klv/base_stream.h"
#include "mxf/klv/klv_coding.h"
#include "mxf/klv/mxf_errors.h"
#include "mxf/metadata/timecode.h"
#include "mxf/klv/ul_dictionary.h"

namespace {

constexpr uint8_t kSoundElementKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                          0x0D, 0x01, 0x03, 0x01, 0x16, 0x00, 0x03, 0x00};
constexpr uint8_t kSystemItemLabel[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                                          0x0D, 0x01, 0x03, 0x01, 0x02, 0x7F, 0x01, 0x00};
constexpr uint8_t kMarkLabel[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                    0x03, 0x01, 0x02, 0x0A, 0x02, 0x00, 0x00, 0x00};
// The position is the mark number given to SetMark, so reordering the texts changes what existing
// callers write.
constexpr const char* kMarkText[] = {"_RecStart", "_ShotMark1", "_ShotMark2", "_KeyFrame"};

constexpr uint8_t kUmidItemTag = 0x83;
constexpr uint16_t kUmidItemLength = 64;
constexpr uint8_t kMarkItemTag = 0x88;
// Tag, length, label and text length in front of the mark text.
constexpr uint64_t kMarkItemOverhead = 3 + 16 + 1;

// Template of every package UMID; bytes 32 and 33 count content packages.
constexpr uint8_t kUmidTemplate[64] = {
    0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D, 0x43, 0x33, 0x00, 0x00, 0x00,
    0x78, 0xE9, 0x21, 0x00, 0x77, 0x31, 0x05, 0x80, 0x08, 0x00, 0x46, 0x02, 0x01, 0x18, 0xF0, 0x01,
    0x07, 0x5E, 0x7A, 0x08, 0x77, 0x31, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};

// The package UMID counters, shared by every file of every job in the
// process; several multiplexers may run on several threads.
struct ContentPackageCounters {
  std::mutex mutex;
  uint8_t umid_high = 0;  // c0: byte 33 - 94
  uint8_t umid_low = 0;   // c1: cycles 0 to 3 in byte 32
};

ContentPackageCounters& Counters() {
  static ContentPackageCounters counters;
  return counters;
}

// Draws the next number under the lock. Byte 32 runs through 7, 71, 135 and 199 while byte 33
// stays at 94; the fifth package finds umid_low at 4, sets it back to 0 and raises umid_high,
// giving 7 and 95.
void StampPackageNumber(Identifier<64u>& umid) {
  ContentPackageCounters& counters = Counters();
  std::lock_guard lock(counters.mutex);
  if (counters.umid_low + 1 > 4) {
    counters.umid_low = 0;
    ++counters.umid_high;
  }
  umid.SetByte(32, static_cast<uint8_t>(counters.umid_low * 64 + 7));
  umid.SetByte(33, static_cast<uint8_t>(counters.umid_high + 94));
  ++counters.umid_low;
}

// SMPTE 326M content package rate: rate code << 1, plus 1 for the 1000/1001 rates.
uint8_t RateByte(uint32_t numerator, uint8_t unchanged) {
  // Only the numerator decides. 30000 has rate code 3, so 3 * 2 + 1 gives 0x07, while 25 has code
  // 2 and gives 0x04. An unknown rate keeps the byte the caller passed in.
  switch (numerator) {
    case 24000:
      return 0x03;
    case 24:
      return 0x02;
    case 25:
      return 0x04;
    case 30000:
      return 0x07;
    case 30:
      return 0x06;
    case 50:
    case 50000:
      return 0x0A;
    case 60000:
      return 0x0D;
    case 60:
      return 0x0C;
    default:
      return unchanged;
  }
}

// Rates whose timecode counts fields in pairs: the count is halved and the
// odd field marked.
bool IsFieldRate(uint32_t numerator) {
  return numerator == 50 || numerator == 60 || numerator == 60000;
}

// Two decimal digits, one per nibble: 29 becomes 0x29. Values must stay below 100. SetTimecode
// also relies on the top bits being free for its flags, as they are for seconds up to 59 and hours
// up to 23.
uint8_t Bcd(uint32_t value) {
  return static_cast<uint8_t>((value / 10) * 16 + value % 10);
}

}  // namespace

void mxf_reset_content_package_counters() {
  ContentPackageCounters& counters = Counters();
  std::lock_guard lock(counters.mutex);
  counters.umid_high = 0;
  counters.umid_low = 0;
}

// The value length covers the data alone, never the fill, and is set here so that the item knows
// it before any size calculation.
CDataItem::CDataItem(const uint8_t* key, BlockPtr data, uint32_t size, CKLVObject* parent)
    : CKLVObject(key, parent), data_(std::move(data)), size_(size) {
  SetValueLength(size);
}

void CDataItem::CalcSize(bool /*reset*/) {
  const CMXFCodingSettings& settings = *GetCodingSettings();
  // All 16 key bytes must match for the picture alignment; any other key gets the alignment of the
  // other elements.
  const bool picture = std::memcmp(GetKey()->Data(), mxf_ul_by_name("PictureElement"), 16) == 0;
  const uint32_t alignment = picture ? settings.picture_element_alignment : settings.other_element_alignment;
  SetTotalSize(mxf_round_up_nonempty_fill(KeyAndLengthSize() + size_, alignment, KeyAndLengthSize()));
}

// Use either this or the three piecewise calls. After TakeData the block is gone but size_ keeps
// its value, so this method would pass a null pointer with a length.
int32_t CDataItem::Write(CBaseStream* stream) {
  int32_t result = CKLVObject::Write(stream);
  if (result < 0) return result;
  if (size_ != 0) {
    result = stream->WriteBytes(data_.get(), size_);
    if (result < 0) return result;
  }
  return WriteFill(stream);
}

CPackageMetadataSet::CPackageMetadataSet(CKLVObject* parent)
    : CPackageMetadataSet(mxf_ul_by_name("PackageMetadataSet"), parent) {}

// Each construction uses up a package number, even when the set is never written. The template
// goes in first, because stamping overwrites two of its bytes.
CPackageMetadataSet::CPackageMetadataSet(const uint8_t* key, CKLVObject* parent) : CKLVObject(key, parent) {
  umid_.Assign(kUmidTemplate);
  StampPackageNumber(umid_);
}

int32_t CPackageMetadataSet::SetMark(uint32_t index) {
  if (index >= std::size(kMarkText)) return kMXFBadArgument;
  mark_index_ = index;
  // The key changes together with the mark, and only after the index check, so a refused index
  // leaves both as they were.
  GetKey()->SetByte(15, 0x02);
  return 0;
}

// This sum must equal the bytes Write puts out after the key and length. Without a mark it is 3 +
// 64 = 67; "_RecStart" has 9 characters and adds 20 + 9, giving 96.
void CPackageMetadataSet::Prepare() {
  uint64_t length = 3 + kUmidItemLength;
  if (mark_index_ != kNoMark) length += kMarkItemOverhead + std::strlen(kMarkText[mark_index_]);
  SetValueLength(length);
}

// Has no fill of its own: the enclosing pack rounds up once for itself and this set together.
void CPackageMetadataSet::CalcSize(bool /*reset*/) {
  Prepare();
  SetTotalSize(KeyAndLengthSize() + GetValueLength());
}

int32_t CPackageMetadataSet::Write(CBaseStream* stream) {
  int32_t result = CKLVObject::Write(stream);
  if (result >= 0) result = stream->WriteU8(kUmidItemTag);
  if (result >= 0) result = stream->WriteU16(kUmidItemLength);
  if (result >= 0) result = stream->WriteBytes(umid_.Data(), umid_.Size());
  if (result < 0 || mark_index_ == kNoMark) return result;
  const char* text = kMarkText[mark_index_];
  const uint8_t text_length = static_cast<uint8_t>(std::strlen(text));
  result = stream->WriteU8(kMarkItemTag);
  // Counts what follows the length field: label, text length byte and text, so 9 + 16 + 1 = 26 for
  // "_RecStart".
  if (result >= 0) result = stream->WriteU16(static_cast<uint16_t>(text_length + 16 + 1));
  if (result >= 0) result = stream->WriteBytes(kMarkLabel, sizeof(kMarkLabel));
  if (result >= 0) result = stream->WriteU8(text_length);
  if (result >= 0) result = stream->WriteBytes(text, text_length);
  return result;
}

CSystemMetadataPack::CSystemMetadataPack(CKLVObject* parent)
    : CSystemMetadataPack(mxf_ul_by_name("SystemMetadataPack"), parent) {}

CSystemMetadataPack::CSystemMetadataPack(const uint8_t* key, CKLVObject* parent)
    : CKLVObjectsContainer(key, parent), smpte_label_(kSystemItemLabel) {
  SetName("SystemMetadataPack");
  user_stamp_.SetByte(0, 0x51);
  // The child list owns the set; the member is only a shortcut to it and holds while the child
  // stays in the list.
  package_metadata_ = AddChild(std::make_unique<CPackageMetadataSet>(this));
}

// Call this before SetTimecode, which converts with the rate stored here. For a rate without a
// known byte the numbers are still stored and only the byte stays unchanged.
void CSystemMetadataPack::SetEditRate(uint32_t numerator, uint32_t denominator) {
  edit_rate_numerator_ = numerator;
  edit_rate_denominator_ = denominator;
  rate_ = RateByte(numerator, rate_);
}

int32_t CSystemMetadataPack::SetTimecode(uint32_t frame_count, uint32_t drop_frame) {
  // The conversion takes a signed 32-bit count. A refusal here or a failed conversion returns
  // before the stamp is touched, so the previous timecode stays.
  if (frame_count > 0x7FFFFFFFu) return kMXFBadArgument;
  const bool field_rate = IsFieldRate(edit_rate_numerator_);
  const int32_t frames = static_cast<int32_t>(frame_count);
  MXFTimecode tc{};
  const int32_t result =
      drop_frame != 0
          ? mxf_frames_to_dropframe_timecode(edit_rate_numerator_, edit_rate_denominator_, &tc, frames,
                                             field_rate)
          : mxf_frames_to_timecode(edit_rate_numerator_, edit_rate_denominator_, &tc, frames, field_rate);
  if (result < 0) return result;
  uint8_t seconds = Bcd(tc.seconds);
  uint8_t hours = Bcd(tc.hours);
  // The odd field of a pair is flagged in the top bit of a byte that depends on the rate: at 50,
  // hours 10 becomes 0x90; at the 60 rates, seconds 12 becomes 0x92.
  if (field_rate && (frame_count & 1u) != 0) {
    if (edit_rate_numerator_ == 50) {
      hours |= 0x80;
    } else {
      seconds |= 0x80;
    }
  }
  user_stamp_.SetByte(0, 0x81);
  // Drop frame sets bit 6 above the frame digits: frame 29 becomes 0x69.
  user_stamp_.SetByte(1, static_cast<uint8_t>(Bcd(tc.frames) | (drop_frame != 0 ? 0x40 : 0)));
  user_stamp_.SetByte(2, seconds);
  user_stamp_.SetByte(3, Bcd(tc.minutes));
  user_stamp_.SetByte(4, hours);
  return 0;
}

// The pack's own fields only: 1 + 1 + 1 + 2 + 2 + 16 + 17 + 17 = 57 bytes. A field added to Write
// must be added to this constant too.
void CSystemMetadataPack::Prepare() {
  SetValueLength(kPackValueLength);
}

void CSystemMetadataPack::CalcSize(bool /*reset*/) {
  // Must come first: it leaves the children's sum in the total size, which is read below and then
  // replaced by the pack's own total.
  CKLVObjectsContainer::CalcSize(true);
  // For the fill the pack's value runs to the end of its children.
  const uint64_t value_length = kPackValueLength + GetTotalSize();
  SetValueLength(value_length);
  SetTotalSize(mxf_round_up_fillable(KeyAndLengthSize() + value_length, GetCodingSettings()->kag,
                                     kMXFFillItemMinimum));
}

int32_t CSystemMetadataPack::Write(CBaseStream* stream) {
  int32_t result = CKLVObject::Write(stream);
  if (result >= 0) result = stream->WriteU8(bitmap_);
  if (result >= 0) result = stream->WriteU8(rate_);
  if (result >= 0) result = stream->WriteU8(type_);
  if (result >= 0) result = stream->WriteU16(channel_handle_);
  if (result >= 0) result = stream->WriteU16(continuity_count_);
  if (result >= 0) result = stream->WriteBytes(smpte_label_.Data(), smpte_label_.Size());
  if (result >= 0) result = stream->WriteBytes(creation_stamp_.Data(), creation_stamp_.Size());
  if (result >= 0) result = stream->WriteBytes(user_stamp_.Data(), user_stamp_.Size());
  if (result >= 0) result = CKLVObjectsContainer::Write(stream);
  if (result < 0) return result;
  // The fill follows the children, so the sizes that include them are set again just before it;
  // the 57 bytes from Prepare would leave them out.
  CalcSize(true);
  return WriteFill(stream);
}

CEditUnit::CEditUnit(CKLVObject* parent) : CKLVObjectsContainer(parent) {
  AddSystemItem();
}

CEditUnit::CEditUnit(const uint8_t* key, CKLVObject* parent) : CKLVObjectsContainer(key, parent) {
  AddSystemItem();
}

void CEditUnit::AddSystemItem() {
  SetName("EditUnit");
  system_item_ = AddChild(std::make_unique<CSystemMetadataPack>(this));
}

// Byte 13 takes the number of elements added so far, whereas AddElement stores the caller's
// channel count there. The two agree only once all elements of the frame are in: with four
// channels, after two elements this key holds 2 and theirs hold 4.
UL CEditUnit::SoundElementKey() const {
  UL key(kSoundElementKey);
  key.SetByte(13, static_cast<uint8_t>(sound_element_count_));
  return key;
}

int32_t CEditUnit::AddElement(const uint8_t* data_definition, BlockPtr data, uint32_t size,
                              uint8_t sound_channels) {
  if (data_definition == nullptr || (data == nullptr && size != 0)) return kMXFBadArgument;
  if (std::memcmp(data_definition, mxf_ul_by_name("PictureData"), 16) == 0) {
    picture_ =
        AddChild(std::make_unique<CDataItem>(mxf_ul_by_name("PictureElement"), std::move(data), size, this));
    // Sound numbering restarts with the picture; sound added earlier would share its element
    // numbers with sound added later.
    sound_element_count_ = 0;
    return 0;
  }
  const bool sound = std::memcmp(data_definition, mxf_ul_by_name("SoundData"), 16) == 0;
  if (!sound || sound_channels < 1 || sound_channels > kMaxSoundChannels) return kMXFBadArgument;
  UL key(kSoundElementKey);
  key.SetByte(13, sound_channels);
  // Elements are numbered from 0 in the order they are added.
  key.SetByte(15, static_cast<uint8_t>(sound_element_count_));
  AddChild(std::make_unique<CDataItem>(key.Data(), std::move(data), size, this));
  ++sound_element_count_;
  return 0;
}

uint32_t CEditUnit::GetSystemItemSize() {
  system_item_->CalcSize(true);
  return static_cast<uint32_t>(system_item_->GetTotalSize());
}

// One element with its fill, taken from the first match. It is 0 when there is no sound, when
// there are more than eight elements, or when no key matches.
uint32_t CEditUnit::GetSoundElementSize() {
  if (sound_element_count_ < 1 || sound_element_count_ > kMaxSoundChannels) return 0;
  return static_cast<uint32_t>(SoundElementsSize(true));
}

uint32_t CEditUnit::GetElementsSize(int32_t kind) {
  if (kind == 0) {
    // Without a picture the result is the system item alone.
    uint64_t size = GetSystemItemSize();
    if (picture_ != nullptr) {
      picture_->CalcSize(true);
      size += picture_->GetTotalSize();
    }
    return static_cast<uint32_t>(size);
  }
  if (kind != 1 || sound_element_count_ == 0) return 0;
  return static_cast<uint32_t>(SoundElementsSize(false));
}

// Sums key, length, data and fill of the matching children. The result is 0 while the channel
// count in their keys differs from the number of elements added.
uint64_t CEditUnit::SoundElementsSize(bool first_only) {
  // Every element number matches: only the first 15 key bytes count.
  const UL key = SoundElementKey();
  uint64_t size = 0;
  for (const std::unique_ptr<CKLVObject>& child : GetChildren()) {
    // Children without a key are passed over, and the system item and the picture drop out because
    // their keys differ.
    if (child->GetKey() == nullptr || std::memcmp(child->GetKey()->Data(), key.Data(), 15) != 0) continue;
    child->CalcSize(true);
    size += child->GetTotalSize();
    if (first_only) break;
  }
  return size;
}

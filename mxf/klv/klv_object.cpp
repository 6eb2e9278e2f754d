/*
 * Implements the KLV item base and the container that holds items as an ordered list of children.
 * Sizes come first: CalcSize sets the total that WriteFill later compares with the bytes an item
 * needs, and a container sums its children. Write then emits an item's key, length and optional
 * instance UID, or passes the stream to the children in list order. Containers own their children
 * except those recorded in lent_, which they use but do not delete. Searches go by key, name or
 * dotted path.
 */
#include "mxf/klv/klv_object.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "mxf/klv/base_stream.h"
#include "mxf/klv/klv_coding.h"
#include "mxf/klv/mxf_errors.h"
#include "mxf/klv/ul_dictionary.h"

namespace {

constexpr uint16_t kInstanceUIDTag = 0x3C0A;
// Local tag, length and 16 bytes.
constexpr uint64_t kInstanceUIDItemSize = 20;

constexpr uint8_t kFillKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01,
                                  0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};

// A child with a key is matched by its key alone; one without by its name.
bool Matches(const CKLVObject& child, const uint8_t* key, const char* name) {
  const UL* child_key = child.GetKey();
  // A keyed child is still compared by name when the search brings no key.
  if (child_key != nullptr && key != nullptr) return std::memcmp(child_key->Data(), key, 16) == 0;
  return name != nullptr && std::strcmp(child.GetName(), name) == 0;
}

}  // namespace

// The settings are copied, so later changes in the parent arrive only through SetCodingSettings.
// The parent's child list is not changed here; AddChild does that.
CKLVObject::CKLVObject(CKLVObject* parent) : parent_(parent) {
  if (parent != nullptr) settings_ = *parent->GetCodingSettings();
}

CKLVObject::CKLVObject(const uint8_t* key, CKLVObject* parent) : CKLVObject(parent) {
  key_.emplace(key);
  const char* name = mxf_ul_name_of(&*key_);
  if (name != nullptr) name_ = name;
}

CKLVObject::~CKLVObject() = default;

void CKLVObject::SetFileOffset(uint64_t offset) {
  file_offset_ = offset;
}

// The name stays as it was, so lookups by name, such as the one in InsertChildAfter, still find
// the item after its key changes.
void CKLVObject::SetKey(const uint8_t* key) {
  key_.emplace(key);
}

void CKLVObject::SetInstanceUID(const MXF_UUID* uid) {
  if (uid != nullptr) {
    instance_uid_.emplace(*uid);
  } else {
    // Default construction draws a fresh identifier.
    instance_uid_.emplace();
  }
}

uint64_t CKLVObject::KeyAndLengthSize() const {
  return static_cast<uint64_t>(settings_.key_length) + settings_.ber_length_size;
}

int32_t CKLVObject::Write(CBaseStream* stream) {
  if (stream == nullptr) return kMXFBadArgument;
  Prepare();
  if (!key_) return kMXFNoObject;
  int32_t result = stream->WriteBytes(key_->Data(), key_->Size());
  if (result < 0) return result;
  result = mxf_write_ber(stream, value_length_, settings_.ber_length_size);
  // The instance UID item is part of the value, so value_length_ has to include its 20 bytes.
  if (result < 0 || !instance_uid_) return result;
  result = mxf_write_local_tag(stream, kInstanceUIDTag, 16);
  if (result < 0) return result;
  return stream->WriteBytes(instance_uid_->Data(), instance_uid_->Size());
}

void CKLVObject::CalcSize(bool /*reset*/) {
  total_size_ = (key_ ? key_->Size() : 0) + static_cast<uint64_t>(settings_.ber_length_size) +
                (instance_uid_ ? kInstanceUIDItemSize : 0);
}

void CKLVObject::SetCodingSettings(const CMXFCodingSettings* settings) {
  if (settings != nullptr) settings_ = *settings;
}

CKLVObject* CKLVObject::FindChild(const uint8_t* /*key*/, const char* /*name*/, bool /*recursive*/) {
  return nullptr;
}

CKLVObject* CKLVObject::FindChildByKey(const Identifier<16u>* /*key*/) {
  return nullptr;
}

// Each dot goes one level down: "A.B" finds a direct child A, then B directly inside it. An empty
// path gives this object; a path leading through an item without children gives null.
CKLVObject* CKLVObject::FindChildByPath(const char* path) {
  if (path == nullptr) return nullptr;
  CKLVObject* current = this;
  std::string_view rest(path);
  while (current != nullptr && !rest.empty()) {
    const size_t dot = rest.find('.');
    const std::string component(rest.substr(0, dot));
    // An empty component (leading, trailing or doubled dot) names nothing.
    if (component.empty()) return nullptr;
    current = current->FindChild(mxf_ul_by_name(component.c_str()), component.c_str(), false);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
    // Without this, a trailing dot would end the loop normally and return the last match.
    if (rest.empty()) return nullptr;
  }
  return current;
}

CKLVObject* CKLVObject::FindChildByName(const char* name) {
  return FindChild(mxf_ul_by_name(name), name, true);
}

// Fills the gap between the item's bytes and total_size_. With a 20-byte header, a value of 100
// and a total of 512, the room is 392: a fill header and 372 zero bytes. Room smaller than a
// header is refused before anything is written. The fill key is 16 bytes, so the sum holds only
// for a key_length of 16.
int32_t CKLVObject::WriteFill(CBaseStream* stream) {
  const uint64_t header = KeyAndLengthSize();
  const uint64_t triplet = header + value_length_;
  if (total_size_ <= triplet) return 0;
  const uint64_t room = total_size_ - triplet;
  if (room < header) return kMXFWriteError;
  if (stream == nullptr) return kMXFBadArgument;
  int32_t result = stream->WriteBytes(kFillKey, sizeof(kFillKey));
  if (result < 0) return result;
  result = mxf_write_ber(stream, room - header, settings_.ber_length_size);
  if (result < 0) return result;
  return stream->WriteBytes(nullptr, room - header);
}

CKLVObjectsContainer::~CKLVObjectsContainer() {
  // Must run before children_ is destroyed, since its unique_ptrs would delete the lent objects
  // too.
  for (std::unique_ptr<CKLVObject>& child : children_) {
    if (IsLent(child.get())) static_cast<void>(child.release());
  }
}

bool CKLVObjectsContainer::IsLent(const CKLVObject* child) const {
  return std::find(lent_.begin(), lent_.end(), child) != lent_.end();
}

int32_t CKLVObjectsContainer::Write(CBaseStream* stream) {
  int32_t result = 0;
  for (const std::unique_ptr<CKLVObject>& child : children_) {
    result = child->Write(stream);
    if (result < 0) return result;
  }
  return result;
}

void CKLVObjectsContainer::CalcSize(bool reset) {
  // With reset clear the children are added to the present total, so a repeated call counts them
  // again.
  uint64_t total = reset ? 0 : GetTotalSize();
  for (const std::unique_ptr<CKLVObject>& child : children_) {
    child->CalcSize(true);
    total += child->GetTotalSize();
  }
  SetTotalSize(total);
}

void CKLVObjectsContainer::SetCodingSettings(const CMXFCodingSettings* settings) {
  CKLVObject::SetCodingSettings(settings);
  // Passes on the container's own settings, so a null argument still brings the children into line
  // with it.
  for (const std::unique_ptr<CKLVObject>& child : children_) child->SetCodingSettings(GetCodingSettings());
}

CKLVObject* CKLVObjectsContainer::FindChild(const uint8_t* key, const char* name, bool recursive) {
  for (const std::unique_ptr<CKLVObject>& child : children_) {
    if (recursive && child->IsContainer()) {
      // Items inside a container come first; then the container itself,
      // then its later siblings.
      if (CKLVObject* found = child->FindChild(key, name, true)) return found;
    }
    if (Matches(*child, key, name)) return child.get();
  }
  return nullptr;
}

CKLVObject* CKLVObjectsContainer::FindChildByKey(const Identifier<16u>* key) {
  if (key == nullptr) return nullptr;
  for (const std::unique_ptr<CKLVObject>& child : children_) {
    if (child->GetKey() != nullptr && *child->GetKey() == *key) return child.get();
  }
  return nullptr;
}

// Takes ownership: the child must come from new and must not be held elsewhere, or it would be
// deleted twice.
void CKLVObjectsContainer::AddChild(CKLVObject* child, bool at_front) {
  if (child == nullptr) return;
  children_.insert(at_front ? children_.begin() : children_.end(), std::unique_ptr<CKLVObject>(child));
}

// Hands an owned child back to the caller. A lent one is taken out too but gives null, as its
// owner already has it, so null does not prove that the child was not found.
std::unique_ptr<CKLVObject> CKLVObjectsContainer::RemoveChild(CKLVObject* child) {
  if (child == nullptr) return nullptr;
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const std::unique_ptr<CKLVObject>& entry) { return entry.get() == child; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<CKLVObject> taken = std::move(*it);
  children_.erase(it);
  const auto lent = std::find(lent_.begin(), lent_.end(), child);
  if (lent == lent_.end()) return taken;
  // A stale record would make a later owned child at the same address count as lent and never be
  // deleted.
  lent_.erase(lent);
  static_cast<void>(taken.release());
  return nullptr;
}

bool CKLVObjectsContainer::InsertChildAfter(CKLVObject* child, const char* name, int32_t skip) {
  if (child == nullptr || name == nullptr) return false;
  auto it = std::find_if(
      children_.begin(), children_.end(),
      [name](const std::unique_ptr<CKLVObject>& entry) { return std::strcmp(entry->GetName(), name) == 0; });
  if (it == children_.end()) return false;
  const size_t named = static_cast<size_t>(it - children_.begin());
  // With the named child at index 1 and skip 1, the new one lands at index 3, or at the end if the
  // list is shorter. Negative skips count as 0.
  const size_t position = std::min(children_.size(), named + 1 + static_cast<size_t>(std::max(skip, 0)));
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(position),
                   std::unique_ptr<CKLVObject>(child));
  return true;
}

// The lender keeps ownership and must keep the child alive while it is listed, because sizing,
// writing and searching all go through it.
bool CKLVObjectsContainer::LendChildAfter(CKLVObject* child, const char* name, int32_t skip) {
  if (child == nullptr || IsLent(child)) return false;
  // Recorded first, so the container never deletes it even if the insert
  // throws.
  lent_.push_back(child);
  if (InsertChildAfter(child, name, skip)) return true;
  lent_.pop_back();
  return false;
}

// Appends matches among the direct children in list order, without clearing the list first.
void CKLVObjectsContainer::FindChildrenByKey(const Identifier<16u>* key, std::vector<CKLVObject*>* list) {
  if (key == nullptr || list == nullptr) return;
  for (const std::unique_ptr<CKLVObject>& child : children_) {
    if (child->GetKey() != nullptr && *child->GetKey() == *key) list->push_back(child.get());
  }
}

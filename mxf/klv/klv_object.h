// Root of the write-only MXF object model: an item that writes itself as one
// KLV triplet (key, BER length, value), and a container of items.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mxf/metadata/coding_settings.h"
#include "mxf/klv/identifiers.h"

class CBaseStream;

class CKLVObject {
 public:
  explicit CKLVObject(CKLVObject* parent);
  // A null key gives 16 zero bytes; the name comes from the dictionary.
  CKLVObject(const uint8_t* key, CKLVObject* parent);
  virtual ~CKLVObject();
  CKLVObject(const CKLVObject&) = delete;
  CKLVObject& operator=(const CKLVObject&) = delete;

  virtual bool IsContainer() const { return false; }

  virtual void SetFileOffset(uint64_t offset);
  uint64_t GetFileOffset() const { return file_offset_; }

  // Null when the item has no key.
  UL* GetKey() { return key_ ? &*key_ : nullptr; }
  const UL* GetKey() const { return key_ ? &*key_ : nullptr; }
  // Replaces the key (zeros for null); the name is kept.
  void SetKey(const uint8_t* key);

  const char* GetName() const { return name_.c_str(); }
  void SetName(const std::string& name) { name_ = name; }

  // A copy of uid, or a fresh random value when uid is null.
  void SetInstanceUID(const MXF_UUID* uid);
  MXF_UUID* GetInstanceUID() { return instance_uid_ ? &*instance_uid_ : nullptr; }

  // Writes key, BER length and the InstanceUID item (after Prepare);
  // subclasses then write their own items.
  virtual int32_t Write(CBaseStream* stream);

  uint64_t GetValueLength() const { return value_length_; }
  void SetValueLength(uint64_t length) { value_length_ = length; }

  virtual void CalcSize(bool reset);
  // A size larger than the item reserves room that WriteFill fills.
  void SetTotalSize(uint64_t size) { total_size_ = size; }
  uint64_t GetTotalSize() const { return total_size_; }

  // Stores a copy (a container passes its copy on to every child).
  virtual void SetCodingSettings(const CMXFCodingSettings* settings);
  CMXFCodingSettings* GetCodingSettings() { return &settings_; }
  const CMXFCodingSettings* GetCodingSettings() const { return &settings_; }
  void SetLengthSize(uint8_t size) { settings_.ber_length_size = size; }

  virtual CKLVObject* FindChild(const uint8_t* key, const char* name, bool recursive);
  virtual CKLVObject* FindChildByKey(const Identifier<16u>* key);
  // Dotted path of dictionary names, each step among direct children.
  CKLVObject* FindChildByPath(const char* path);
  // Searches the whole tree by the name's label, or by the name.
  CKLVObject* FindChildByName(const char* name);
  CKLVObject* GetParent() const { return parent_; }

  // Computes the value length (and sub-objects) from what Write will write.
  virtual void Prepare() {}

  // Pads the item from its own triplet up to its total size with a fill
  // item. A room of 1 to 19 bytes cannot be filled: -28, because the sizes
  // would no longer match the bytes written.
  int32_t WriteFill(CBaseStream* stream);

 protected:
  // Key length + BER length size, from the coding settings.
  uint64_t KeyAndLengthSize() const;

 private:
  CKLVObject* parent_;
  CMXFCodingSettings settings_;
  uint64_t file_offset_ = 0;
  std::optional<UL> key_;
  std::string name_;
  std::optional<MXF_UUID> instance_uid_;
  uint64_t value_length_ = 0;
  uint64_t total_size_ = 0;
};

// An ordered list of owned items with no triplet of its own: it sizes,
// writes and configures its children in order.
class CKLVObjectsContainer : public CKLVObject {
 public:
  explicit CKLVObjectsContainer(CKLVObject* parent) : CKLVObject(parent) {}
  CKLVObjectsContainer(const uint8_t* key, CKLVObject* parent) : CKLVObject(key, parent) {}
  ~CKLVObjectsContainer() override;

  bool IsContainer() const override { return true; }
  int32_t Write(CBaseStream* stream) override;
  void CalcSize(bool reset) override;
  void SetCodingSettings(const CMXFCodingSettings* settings) override;
  CKLVObject* FindChild(const uint8_t* key, const char* name, bool recursive) override;
  CKLVObject* FindChildByKey(const Identifier<16u>* key) override;

  // Takes ownership of child (null does nothing).
  void AddChild(CKLVObject* child, bool at_front = false);
  template <class T>
  T* AddChild(std::unique_ptr<T> child, bool at_front = false) {
    T* raw = child.release();
    AddChild(raw, at_front);
    return raw;
  }
  // Unlinks child and hands it back to the caller; null when it is not here
  // (or was only lent).
  std::unique_ptr<CKLVObject> RemoveChild(CKLVObject* child);
  // Inserts child so that skip further children lie between it and the first
  // child named name (at the end when the list ends first). Takes ownership
  // and returns true only when that child exists.
  bool InsertChildAfter(CKLVObject* child, const char* name, int32_t skip);
  // The same without taking ownership: the child is written and sized with
  // this container while its owner keeps it (a footer repeating the index
  // segments of earlier partitions). Take it out with RemoveChild.
  bool LendChildAfter(CKLVObject* child, const char* name, int32_t skip);
  void FindChildrenByKey(const Identifier<16u>* key, std::vector<CKLVObject*>* list);

  const std::vector<std::unique_ptr<CKLVObject>>& GetChildren() const { return children_; }

 private:
  bool IsLent(const CKLVObject* child) const;

  std::vector<std::unique_ptr<CKLVObject>> children_;
  std::vector<const CKLVObject*> lent_;
};

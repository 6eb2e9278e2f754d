// The simple top-level sets of the header metadata: content storage,
// essence container data and identification.
#pragma once

#include <cstdint>

#include "mxf/klv/identifiers.h"
#include "mxf/klv/local_set.h"

class CContentStorageSet : public CLocalSet {
 public:
  explicit CContentStorageSet(CKLVObject* parent) : CLocalSet("ContentStorageSet", parent) {}

  // No duplicate test.
  void AddPackage(const Identifier<16u>& uid) { packages_.items.push_back(uid); }
  // Added only once.
  void AddEssenceContainerData(const Identifier<16u>& uid);

 protected:
  void WriteItems(CLocalItems& items) const override;

 private:
  MXFBatch packages_;
  MXFBatch essence_container_data_;
};

class CEssenceContainerSet : public CLocalSet {
 public:
  explicit CEssenceContainerSet(CKLVObject* parent) : CLocalSet("EssenceContainerDataSet", parent) {}

  // Borrowed: the file package's own UMID, so later changes to it show here.
  void SetLinkedPackageUID(const UMID* umid) { linked_package_ = umid; }

  uint32_t index_sid = 1;
  uint32_t body_sid = 2;

 protected:
  void WriteItems(CLocalItems& items) const override;

 private:
  const UMID* linked_package_ = nullptr;
};

// Who wrote the file: the strings and product label of the coding settings
// in force when it is written.
class CIdentificationSet : public CLocalSet {
 public:
  explicit CIdentificationSet(CKLVObject* parent);

 protected:
  void WriteItems(CLocalItems& items) const override;

 private:
  MXF_UUID this_generation_;
  uint8_t modification_date_[8] = {};
};

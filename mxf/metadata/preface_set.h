// The preface: root set of the header metadata.
#pragma once

#include <cstdint>
#include <optional>

#include "mxf/klv/identifiers.h"
#include "mxf/klv/local_set.h"

class CPrefaceSet : public CLocalSet {
 public:
  explicit CPrefaceSet(CKLVObject* parent);

  void SetContentStorage(const Identifier<16u>& uid) { content_storage_ = uid; }
  // OP-Atom files name their file package as the primary package.
  void SetPrimaryPackage(const Identifier<16u>& uid) { primary_package_ = uid; }
  void ClearPrimaryPackage() { primary_package_.reset(); }
  void AddIdentification(const Identifier<16u>& uid) { identifications_.items.push_back(uid); }
  // Appends the label unless it is already listed.
  void AddEssenceContainer(const uint8_t* label);
  const MXFBatch& GetEssenceContainers() const { return essence_containers_; }

 protected:
  void WriteItems(CLocalItems& items) const override;

 private:
  uint8_t last_modified_date_[8] = {};
  uint16_t version_ = 0x0102;
  std::optional<Identifier<16u>> primary_package_;
  MXFBatch identifications_;
  Identifier<16u> content_storage_;
  MXFBatch essence_containers_;
  MXFBatch dm_schemes_;
};

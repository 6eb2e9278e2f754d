// The header metadata of one file: primer pack, preface, identification,
// content storage, essence container data, material and file package, in
// this order, reached by dotted paths such as
// "HeaderMetadata.FilePackageSet.MultipleDescriptorSet".
#pragma once

#include <cstdint>

#include "mxf/klv/identifiers.h"
#include "mxf/klv/klv_object.h"

class CContentStorageSet;
class CEssenceContainerSet;
class CIdentificationSet;
class CPackageSet;
class CPrefaceSet;
class CPrimerPack;

class CHeaderMetadata : public CKLVObjectsContainer {
 public:
  // The packages copy the two UMIDs; null gives zeros.
  CHeaderMetadata(CKLVObject* parent, const UMID* material_umid, const UMID* file_umid);

  // Copies the settings down the tree; OP-Atom files name the file package
  // as the primary package, OP1a files have none.
  void SetCodingSettings(const CMXFCodingSettings* settings) override;
  // The children, then a fill item up to the next key alignment grid.
  void CalcSize(bool reset) override;
  int32_t Write(CBaseStream* stream) override;

  void SetEditRate(uint32_t numerator, uint32_t denominator);
  // Every track of both packages.
  void SetDuration(uint64_t duration);
  void SetVideoBitRate(uint32_t bit_rate, bool flag);
  void SetMaxGOP(uint16_t max_gop);

  CPrefaceSet* GetPreface() { return preface_; }
  CPackageSet* GetMaterialPackage() { return material_package_; }
  CPackageSet* GetFilePackage() { return file_package_; }

 private:
  void Build(const UMID* material_umid, const UMID* file_umid);

  CPrimerPack* primer_ = nullptr;
  CPrefaceSet* preface_ = nullptr;
  CIdentificationSet* identification_ = nullptr;
  CContentStorageSet* content_storage_ = nullptr;
  CEssenceContainerSet* essence_container_data_ = nullptr;
  CPackageSet* material_package_ = nullptr;
  CPackageSet* file_package_ = nullptr;
};

/*
 * Builds the tree of header metadata sets, links them to each other and pads the written result to
 * the key alignment grid. The constructor creates the children and their references; later setters
 * pass rates, durations and video properties on to the two packages. SetCodingSettings must come
 * before CalcSize, which reads the grid from the settings, and CalcSize before Write, whose fill
 * item depends on the computed sizes.
 */
#include "mxf/metadata/header_metadata.h"

#include <memory>

#include "mxf/metadata/header_sets.h"
#include "mxf/klv/klv_coding.h"
#include "mxf/metadata/package_set.h"
#include "mxf/metadata/preface_set.h"
#include "mxf/klv/primer_pack.h"

CHeaderMetadata::CHeaderMetadata(CKLVObject* parent, const UMID* material_umid, const UMID* file_umid)
    : CKLVObjectsContainer(parent) {
  Build(material_umid, file_umid);
  SetName("HeaderMetadata");
}

void CHeaderMetadata::Build(const UMID* material_umid, const UMID* file_umid) {
  // Children are added in the order in which the header lists them.
  primer_ = AddChild(std::make_unique<CPrimerPack>(mxf_label("PrimerPack"), this));
  preface_ = AddChild(std::make_unique<CPrefaceSet>(this));
  identification_ = AddChild(std::make_unique<CIdentificationSet>(this));
  content_storage_ = AddChild(std::make_unique<CContentStorageSet>(this));
  essence_container_data_ = AddChild(std::make_unique<CEssenceContainerSet>(this));
  material_package_ = AddChild(std::make_unique<CPackageSet>("MaterialPackageSet", this));
  file_package_ = AddChild(std::make_unique<CPackageSet>("FilePackageSet", this));

  material_package_->SetPackageUID(material_umid);
  file_package_->SetPackageUID(file_umid);
  // The material package's source clips point at the file package.
  material_package_->SetSourcePackageUID(file_package_->GetPackageUID());

  preface_->AddIdentification(*identification_->GetInstanceUID());
  preface_->SetContentStorage(*content_storage_->GetInstanceUID());
  content_storage_->AddPackage(*material_package_->GetInstanceUID());
  content_storage_->AddPackage(*file_package_->GetInstanceUID());
  content_storage_->AddEssenceContainerData(*essence_container_data_->GetInstanceUID());
  // The set keeps this pointer, which stays valid because the file package is a child of the same
  // header.
  essence_container_data_->SetLinkedPackageUID(file_package_->GetPackageUID());
}

void CHeaderMetadata::SetCodingSettings(const CMXFCodingSettings* settings) {
  CKLVObjectsContainer::SetCodingSettings(settings);
  // Reads the profile from the header's own settings, after the base class has taken them over.
  // The else branch matters when the profile changes from OP-Atom to another: it removes the
  // reference set earlier.
  if (GetCodingSettings()->profile == CMXFCodingSettings::kProfileOPAtom) {
    preface_->SetPrimaryPackage(*file_package_->GetInstanceUID());
  } else {
    preface_->ClearPrimaryPackage();
  }
}

void CHeaderMetadata::CalcSize(bool /*reset*/) {
  // Passes true whatever the caller asked for, since this method itself leaves a padded total
  // behind.
  CKLVObjectsContainer::CalcSize(true);
  // Must be read before SetTotalSize replaces the unpadded total with the padded one.
  const uint64_t used = GetTotalSize();
  // WriteFill pads from (key + length + value length) up to the total size.
  SetValueLength(used - KeyAndLengthSize());
  // The gap is 0 or room for a whole fill item, so the size always equals
  // the bytes written.
  SetTotalSize(mxf_round_up_fillable(used, GetCodingSettings()->kag, kMXFFillItemMinimum));
}

int32_t CHeaderMetadata::Write(CBaseStream* stream) {
  const int32_t result = CKLVObjectsContainer::Write(stream);
  // A failed write of the children returns its error, and no fill follows.
  if (result < 0) return result;
  return WriteFill(stream);
}

void CHeaderMetadata::SetEditRate(uint32_t numerator, uint32_t denominator) {
  material_package_->SetEditRate(numerator, denominator);
  file_package_->SetEditRate(numerator, denominator);
}

void CHeaderMetadata::SetDuration(uint64_t duration) {
  material_package_->SetTrackDuration(duration, -1);
  file_package_->SetTrackDuration(duration, -1);
}

void CHeaderMetadata::SetVideoBitRate(uint32_t bit_rate, bool flag) {
  file_package_->SetVideoBitRate(bit_rate, flag);
}

void CHeaderMetadata::SetMaxGOP(uint16_t max_gop) {
  file_package_->SetMaxGOP(max_gop);
}

/*
 * Writes the items of the content storage, essence container data and identification sets, whose
 * references the header metadata fills in beforehand.
 */
#include "mxf/metadata/header_sets.h"

#include "mxf/metadata/timecode.h"

void CContentStorageSet::AddEssenceContainerData(const Identifier<16u>& uid) {
  mxf_batch_add_unique(essence_container_data_, uid.Data());
}

void CContentStorageSet::WriteItems(CLocalItems& items) const {
  items.Batch(0x1901, packages_);
  items.Batch(0x1902, essence_container_data_);
}

void CEssenceContainerSet::WriteItems(CLocalItems& items) const {
  // Without a linked package the item is still written, with a default UMID.
  items.Id(0x2701, linked_package_ != nullptr ? *linked_package_ : UMID());
  items.U32(0x3F06, index_sid);
  items.U32(0x3F07, body_sid);
}

CIdentificationSet::CIdentificationSet(CKLVObject* parent) : CLocalSet("IdentificationSet", parent) {
  // The date is taken when the set is created, while the strings and label in WriteItems are read
  // from the settings at write time.
  mxf_local_timestamp(modification_date_);
}

void CIdentificationSet::WriteItems(CLocalItems& items) const {
  const CMXFCodingSettings& settings = *GetCodingSettings();
  items.Id(0x3C09, this_generation_);
  items.Text(0x3C01, settings.company_name);
  items.Text(0x3C02, settings.product_name);
  items.Text(0x3C04, settings.product_version);
  items.Id(0x3C05, settings.product_label);
  items.Bytes(0x3C06, modification_date_, sizeof(modification_date_));
}

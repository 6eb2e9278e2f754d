/*
 * Builds the preface's local set, stamped with the local time of its construction and written in a
 * fixed item order from what the setters have gathered.
 */
#include "mxf/metadata/preface_set.h"

#include "mxf/metadata/timecode.h"

CPrefaceSet::CPrefaceSet(CKLVObject* parent) : CLocalSet("PrefaceSet", parent) {
  mxf_local_timestamp(last_modified_date_);
}

void CPrefaceSet::AddEssenceContainer(const uint8_t* label) {
  mxf_batch_add_unique(essence_containers_, label);
}

void CPrefaceSet::WriteItems(CLocalItems& items) const {
  items.Bytes(0x3B02, last_modified_date_, sizeof(last_modified_date_));
  items.U16(0x3B05, version_);
  if (primary_package_) items.Id(0x3B08, *primary_package_);
  items.Batch(0x3B06, identifications_);
  items.Id(0x3B03, content_storage_);
  // The operational pattern is read from the coding settings at write time, not kept here.
  items.Id(0x3B09, GetCodingSettings()->operational_pattern);
  items.Batch(0x3B0A, essence_containers_);
  // Unlike the other empty batches, the empty DMSchemes batch names its
  // item size.
  items.Batch(0x3B0B, dm_schemes_, 16);
}

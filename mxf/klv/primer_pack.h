// The fixed primer pack: every local tag the library's sets use, with its
// universal label.
#pragma once

#include "mxf/klv/klv_object.h"

class CPrimerPack : public CKLVObject {
 public:
  static constexpr uint32_t kValueLength = 1844;

  explicit CPrimerPack(CKLVObject* parent);
  CPrimerPack(const uint8_t* key, CKLVObject* parent);

  void Prepare() override;
  void CalcSize(bool reset) override;
  int32_t Write(CBaseStream* stream) override;
};

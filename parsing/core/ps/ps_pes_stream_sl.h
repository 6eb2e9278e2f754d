// The elementary-stream node of PES packets that each carry one
// ISO/IEC 14496-1 SL packet: the SL packet header, laid out by the
// stream's SL configuration, is read off the front of every packet, its
// composition time stamp kept, and only the SL payload is published.
#pragma once

#include <cstdint>

#include "parsing/core/ps/ps_pes_stream.h"
#include "parsing/elementary/mpeg4/mpeg4_descriptors.h"
#include "parsing/elementary/mpeg4/mpeg4_headers.h"

namespace SPL_PS {

class PSPESStreamSL : public PSPESStream {
 public:
  // The composition time when the last SL header held none.
  static constexpr int64_t kNoCTS = INT64_MAX;

  using PSPESStream::PSPESStream;

  void SetSLConfig(const SPL_MPEG4::MPEG4DescriptorSLConfig& config) { config_ = config; }
  const SPL_MPEG4::MPEG4DescriptorSLConfig& GetSLConfig() const { return config_; }

  // A packet whose SL header does not parse (or does not lie in the
  // packet's first block) is taken and dropped whole, its continuation
  // bytes included: its payload could not be told from the header.
  bool OnPacket(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
  bool OnData(uint64_t position, const uint8_t* data, uint32_t size, SPL::DataClaim* claim,
              uint8_t unitStart) override;
  void Reset() override;

  // Composition time of the last packet in 100 ns, from its 90 kHz stamp;
  // kNoCTS when it had none.
  int64_t GetCTS() const { return cts_; }
  // The SL header of the last packet.
  const SPL_MPEG4::MPEG4HdrSyncLayer& GetSyncLayerHeader() const { return syncLayer_; }
  // Set after construction, reset and every unit start; a caller that
  // loses its place clears it and waits for the next unit start.
  bool IsStarted() const { return started_; }
  void ClearStarted() { started_ = false; }

 private:
  SPL_MPEG4::MPEG4DescriptorSLConfig config_;
  SPL_MPEG4::MPEG4HdrSyncLayer syncLayer_;
  int64_t cts_ = kNoCTS;
  bool started_ = true;
};

}  // namespace SPL_PS

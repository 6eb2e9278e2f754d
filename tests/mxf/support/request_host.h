// A stand-in for the multiplexing engine around the MXF file writer: it
// applies every write request (appends, and writes over earlier bytes at an
// offset) to one byte image per output, counts what was appended, and can
// append clip-wrapped essence the way the engine does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mxf/file/engine_services.h"

namespace mxftest {

struct AppliedRequest {
  uint32_t output_index = 0;
  bool append = true;
  uint64_t offset = 0;  // where the bytes went
  uint32_t size = 0;
};

class RequestHost : public IMXFEngineServices {
 public:
  // keep_bytes false: only sizes are counted; neither bytes nor requests
  // are kept (long runs).
  explicit RequestHost(bool keep_bytes = true) : keep_bytes_(keep_bytes) {}

  uint64_t GetOutputBytes(uint32_t output_index) override { return output_bytes_[output_index]; }
  uint64_t GetTrackBytes(uint32_t track_key) override { return track_bytes_[track_key]; }
  int32_t QueueOutput(mxf_output_request* request) override;
  uint32_t GetStreamCountValue() override { return stream_count; }
  bool GetLegacyLayoutFlag() override { return legacy_layout; }
  uint32_t GetVideoFrameSize() override { return video_frame_size; }
  uint32_t GetSoundSampleSize() override { return sound_sample_size; }

  // Appends essence bytes for a track, as the engine does for P2 files.
  void AppendEssence(uint32_t output_index, uint32_t track_key, const uint8_t* data, uint32_t size);

  const std::vector<uint8_t>& Output(uint32_t output_index) { return images_[output_index]; }
  const std::vector<AppliedRequest>& Requests() const { return requests_; }
  // The first request that wrote past the end of its output ("" when none).
  const std::string& Error() const { return error_; }
  void WriteFile(uint32_t output_index, const std::string& path);

  uint32_t stream_count = 1;
  bool legacy_layout = false;
  uint32_t video_frame_size = 0;
  uint32_t sound_sample_size = 0;

 private:
  void Apply(uint32_t output_index, bool append, uint64_t offset, const uint8_t* data, uint32_t size);

  bool keep_bytes_;
  std::map<uint32_t, uint64_t> output_bytes_;
  std::map<uint32_t, uint64_t> track_bytes_;
  std::map<uint32_t, std::vector<uint8_t>> images_;
  std::vector<AppliedRequest> requests_;
  std::string error_;
};

}  // namespace mxftest

// Frame information and frame-type detection on arbitrary bytes: nothing may
// read outside the given length, whatever the caller-sized record sizes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dv/core/stream_type.h"
#include "korvan/korvan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes pick the record sizes; the rest is the frame, padded
  // up to a DV length now and then so that the deep paths are reached.
  const uint32_t info_size = data[0] % (sizeof(DVInfoEx) + 8);
  const uint32_t audio_size = static_cast<uint32_t>(data[1]) * 2;  // up to 510 bytes
  std::vector<uint8_t> frame(data + 2, data + size);
  if (frame.size() > 100 && (frame[0] & 0x80)) frame.resize(frame[1] & 1 ? 144000 : 120000 * (1 + (frame[2] & 3)));

  DVInfo info;
  DVAudioInfo audio;
  uint32_t audio_valid;
  DVGetInfo(frame.data(), static_cast<int32_t>(frame.size()), &info, &audio, &audio_valid);

  // Caller-sized records get exactly the bytes their size word claims.
  std::vector<uint8_t> info_ex(info_size < 4 ? 4 : info_size);
  std::memcpy(info_ex.data(), &info_size, 4);
  std::vector<uint8_t> audio_ex(audio_size < 4 ? 4 : audio_size);
  std::memcpy(audio_ex.data(), &audio_size, 4);
  DVGetInfoEx(frame.data(), static_cast<int32_t>(frame.size()), reinterpret_cast<DVInfoEx*>(info_ex.data()),
              reinterpret_cast<DVAudioInfoEx*>(audio_ex.data()), nullptr);

  dv_detect_frame_type(frame.data(), frame.size(), 720);
  return 0;
}

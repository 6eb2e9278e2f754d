// Any bytes, in any chunking, through every stream parser: no crash, no
// read outside the data, and never more bytes out than went in (H.264
// units excepted, which grow by their length fields); the units the same
// whatever the chunking.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mux/parsers/aac_stream_parser.h"
#include "mux/parsers/h264_stream_parser.h"
#include "mux/engine/sample_buffer.h"

namespace {

BufferTrackDescriptor track_for(uint8_t selector) {
  static const uint32_t kCodecs[] = {kCodecDV, kCodecMPEG2, kCodecAES3, kCodecMP3, kCodecAAC, kCodecH264, kCodecMPEG4};
  static const uint32_t kTimeScales[] = {23970, 25000, 29970, 59940, 48000};
  BufferTrackDescriptor track;
  track.track_id = 1;
  track.codec = kCodecs[selector % 7];
  const bool video = track.codec == kCodecDV || track.codec == kCodecMPEG2 || track.codec == kCodecH264 ||
                     track.codec == kCodecMPEG4;
  track.handler = video ? kHandlerVideo : kHandlerSound;
  track.codec_argument = (selector >> 3) & 1 ? CStreamParserAAC::kRawMode : 0;
  track.time_scale = kTimeScales[(selector >> 4) % 5];
  track.frame_size = 1 + ((selector >> 4) * 997) % 4000;
  return track;
}

// The units a parser cut from the input fed in chunks of the given size;
// false when the stream cannot be cut (the units before that are kept).
bool CutUnits(uint8_t selector, const uint8_t* data, size_t size, uint32_t chunk,
              std::vector<std::vector<uint8_t>>* units) {
  CBuffersManager manager;
  CBuffer* buffer = manager.SetUpTrack(track_for(selector), 400000);
  if (buffer == nullptr) return false;
  const auto take = [&] {
    while (auto sample = buffer->TakeFront()) {
      uint8_t* bytes = nullptr;
      const int32_t n = sample->GetData(&bytes);
      units->emplace_back(bytes, bytes + (bytes ? n : 0));
      if (units->back().size() != static_cast<size_t>(sample->size())) std::abort();
    }
  };
  bool cut = true;
  for (size_t at = 0; at < size && cut; at += chunk) {
    const uint32_t n = static_cast<uint32_t>(size - at < chunk ? size - at : chunk);
    const int32_t result = manager.AddData(1, data + at, n, at == 0 ? 0 : kTimeUnknown, kTimeUnknown);
    // A video stream without the headers to cut it by, one whose pictures
    // change format, and one that piles up more than a unit may hold end
    // with their codes.
    cut = result != kMuxNoStreamHeaders && result != kMuxStreamChanged && result != kMuxUnitTooLarge;
    if (cut && result < 0) std::abort();
    take();
  }
  // The end-of-stream check for a unit cut short reads what is left unparsed.
  (void)buffer->EndsInsideUnit();
  manager.FlushAll();
  take();
  return cut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  const uint32_t chunk = 1 + data[1] * 3;
  data += 2;
  size -= 2;
  std::vector<std::vector<uint8_t>> units;
  const bool cut = CutUnits(selector, data, size, chunk, &units);
  int64_t out = 0;
  for (const auto& unit : units) out += static_cast<int64_t>(unit.size());
  // A length field replacing a 3-byte start code adds one byte per NAL unit.
  const int64_t limit = static_cast<int64_t>(track_for(selector).codec == kCodecH264 ? size + size / 3 + 1 : size);
  if (out > limit) std::abort();
  // How the input is cut into chunks must not change the units.
  std::vector<std::vector<uint8_t>> whole;
  if (cut && chunk < size && CutUnits(selector, data, size, static_cast<uint32_t>(size), &whole) &&
      whole != units) {
    std::abort();
  }
  return 0;
}

#include "mux/parsers/aes3_stream_parser.h"

#include <cstring>

#include "mux/engine/muxer_records.h"

namespace {

constexpr uint8_t kHeaderSize = 8;
// The unit duration given to every AES3 unit, whatever the frame rate.
constexpr int64_t kUnitDuration = 213333;

// The longest unit: 2002 samples (23.976 frames per second) of 3 bytes.
constexpr uint32_t kLongestUnitBytes = 2002 * 3;

bool IsHeaderFormat(uint8_t code) { return code == 11 || code == 12; }

// Whether bytes may begin a header: they start with as much of "AES3" as they hold.
bool MayBeHeader(const uint8_t* data, uint32_t size) {
  return std::memcmp(data, "AES3", size < 4 ? size : 4) == 0;
}

}  // namespace

uint32_t CStreamParserAES3::SamplesPerUnit() const {
  switch (owner().time_scale()) {
    case 23970:
      return 2002;
    case 24000:
      return 2000;
    case 25000:
      return 1920;
    case 29970:
      return cadence_ % 2 == 1 ? 1602 : 1601;
    case 30000:
      return 1600;
    case 50000:
      return 960;
    case 59940:
      return cadence_ % 3 == 0 ? 800 : 801;
    case 60000:
      return 800;
    default:
      return 0;
  }
}

int32_t CStreamParserAES3::AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end) {
  const uint32_t samples = SamplesPerUnit();
  if (buffer().GetDataSize() != 0 || data == nullptr || samples == 0 || size != UnitBytes(samples) ||
      MayBeHeader(data, size))
    return CStreamParserAudio::AddData(data, size, start, end);
  // The unit's times are those of the one chunk that began in it.
  const int32_t result = EmitAudioUnitAt(data, size, start, kUnitDuration);
  if (result < 0) return result;
  NextUnit();
  return kMuxOk;
}

int32_t CStreamParserAES3::AddSilence() {
  static constexpr uint8_t kSilence[kLongestUnitBytes] = {};
  // Sound that ended before it was looked at is held uncut: its whole
  // units go first, and silence completes only the last one.
  const uint32_t held_before = buffer().GetDataSize();
  const int32_t parsed = Parse(0);
  if (parsed < 0) return parsed;
  if (buffer().GetDataSize() != held_before) return 0;
  const uint32_t samples = SamplesPerUnit();
  const uint32_t unit = UnitBytes(samples);
  const uint32_t held = buffer().GetDataSize();
  if (samples == 0 || held >= unit || unit > kLongestUnitBytes) return kMuxWrongState;
  const uint32_t missing = unit - held;
  // Unknown times: the silence follows the unit before it.
  const int32_t result = AddData(kSilence, missing, kTimeUnknown, kTimeUnknown);
  if (result < 0) return result;
  return static_cast<int32_t>(missing / UnitBytes(1));
}

bool CStreamParserAES3::TakeHeader(bool flush) {
  const uint8_t* data = buffer().GetReadPtr();
  const uint32_t size = buffer().GetDataSize();
  if (!MayBeHeader(data, size)) return true;
  if (size < kHeaderSize) return flush;  // may still become a header
  if (IsHeaderFormat(data[4])) {
    sample_size_code_ = static_cast<uint8_t>((data[5] & 0x18) >> 3);
    buffer().Consume(kHeaderSize);
  }
  return true;
}

uint32_t CStreamParserAES3::UnitBytes(uint32_t samples) const {
  switch (sample_size_code_) {
    case 0:
      return samples * 2;
    case 1:
    case 2:
      return samples * 3;
    default:
      return samples;
  }
}

int32_t CStreamParserAES3::Parse(int32_t flush) {
  for (;;) {
    const uint32_t samples = SamplesPerUnit();
    if (samples == 0) return kMuxOk;
    if (!TakeHeader(flush != 0)) return kMuxOk;
    const uint32_t unit = UnitBytes(samples);
    if (buffer().GetDataSize() < unit) break;
    const int32_t result = EmitAudioUnit(buffer().GetReadPtr(), unit, kUnitDuration);
    if (result < 0) return result;
    NextUnit();
    buffer().Consume(unit);
  }
  // The rest of the stream is the last, short unit; the reset after the
  // flush drops it from the buffer.
  if (flush && buffer().GetDataSize() > 0) {
    return EmitAudioUnit(buffer().GetReadPtr(), buffer().GetDataSize(), kUnitDuration);
  }
  return kMuxOk;
}

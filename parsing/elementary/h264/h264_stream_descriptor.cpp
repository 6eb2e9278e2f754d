/*
 * Probes a block in a fixed order: the first SPS that parses, then a PPS, an optional SEI unit,
 * and then units until a slice parses with both parameter sets. The codec header runs from the SPS
 * to the unit after the PPS.
 */
#include "parsing/elementary/h264/h264_stream_descriptor.h"

#include "parsing/elementary/h264/h264_parser.h"
#include "parsing/elementary/h264/h264_sei.h"

namespace SPL_H264 {
namespace {

constexpr uint32_t kResumeTail = 100;

}  // namespace

bool H264StreamDescriptor::Detect(const uint8_t* data, uint32_t size) {
  // Until an SPS is found, the resume point is the last 100 bytes, so a header cut by the block
  // end can be seen again.
  resume_ = data && size > kResumeTail ? data + size - kResumeTail : data;
  sps_.Reset();
  pps_.Reset();
  slice_.Reset();
  if (!data) {
    return false;
  }
  H264Parser parser;
  parser.SetData(data, size);
  const auto next = [&parser] { return parser.FindNextHeader(); };
  const auto left = [data, size](const uint8_t* at) { return SPL::BytesFrom(at, data, size); };

  const uint8_t* at = nullptr;
  do {
    if (!(at = next())) {
      return false;
    }
  } while (!sps_.Parse(at, left(at)));
  const uint8_t* header = resume_ = at;
  do {
    if (!(at = next())) {
      return false;
    }
  } while (!pps_.Parse(at, left(at)));
  if (!(at = next())) {
    return false;
  }
  SetHeaderBytes(header, static_cast<uint32_t>(at - header));

  H264HdrSEI sei;
  // When the SEI parse fails, at stays put and the same unit is tried as a slice.
  if (sei.ParseWith(at, left(at), sps_) && !(at = next())) {
    return false;
  }
  H264HdrNU unit;
  for (;;) {
    if (slice_.ParseWith(at, left(at), sps_, pps_)) {
      SetDetected(true);
      return true;
    }
    if (!unit.Parse(at, left(at))) {
      return false;
    }
    if (!(at = next())) {
      return true;
    }
  }
}

}  // namespace SPL_H264

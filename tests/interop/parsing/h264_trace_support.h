// Reading ffmpeg's trace_headers report of an H.264 stream: the fields of
// every NAL unit in the packets, with the unit's kind, and the stream cut
// into its NAL units.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test_support.h"

namespace test_h264 {

struct TracedField {
  uint32_t position;  // bit position in the unit, NAL header byte at 0
  std::string name;
  std::string bits;
  int64_t value;
};

struct TracedUnit {
  std::string kind;  // "Sequence Parameter Set", "Slice Header", ...
  std::vector<TracedField> fields;

  // The value of the first field of that name, or fallback.
  int64_t Get(const std::string& name, int64_t fallback = -1) const {
    for (const TracedField& field : fields) {
      if (field.name == name) return field.value;
    }
    return fallback;
  }
  bool Has(const std::string& name) const { return Get(name, INT64_MIN) != INT64_MIN; }
};

// The fields of every NAL unit in the packets, in stream order.
inline std::vector<TracedUnit> TraceHeaders(const std::string& path) {
  const auto output = test::run_command("ffmpeg -hide_banner -nostats -nostdin -i " + test::shell_quote(path) +
                                        " -c copy -bsf:v trace_headers -f null - 2>&1")
                          .output;
  std::vector<TracedUnit> units;
  bool inPackets = false;
  std::string kind;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Packet:") != std::string::npos) inPackets = true;
    const size_t tag = line.find("] ");
    if (!inPackets || tag == std::string::npos) continue;
    const std::string text = line.substr(tag + 2);
    // "<position> <name> <bits> = <value>", or the title of what follows.
    std::istringstream fields(text);
    TracedField traced;
    std::string equals;
    if (!(fields >> traced.position >> traced.name >> traced.bits >> equals >> traced.value) || equals != "=" ||
        traced.bits.find_first_not_of("01") != std::string::npos) {
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && text.find("Packet:") != 0) kind = text;
      continue;
    }
    if (traced.name == "forbidden_zero_bit") units.push_back({kind, {}});
    if (!units.empty()) units.back().fields.push_back(traced);
  }
  return units;
}

// Offsets of the NAL units of an Annex-B stream: each 00 00 01 prefix.
inline std::vector<size_t> NalUnitStarts(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i);
  }
  return starts;
}

// Each NAL unit with the three start-code bytes before it.
inline std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& stream) {
  const std::vector<size_t> starts = NalUnitStarts(stream);
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    while (end > starts[k] + 3 && stream[end - 1] == 0) --end;
    units.emplace_back(stream.begin() + static_cast<long>(starts[k]), stream.begin() + static_cast<long>(end));
  }
  return units;
}

}  // namespace test_h264

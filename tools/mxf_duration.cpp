/*
 * Finds how long an MXF file's picture or sound runs by following references in its header
 * metadata. read_header_metadata loads the bytes behind the partition pack, read_sets turns them
 * into a map keyed by instance UID, and read_mxf_duration goes through that map from material
 * package to track to sequence. A step that cannot go on yields nothing, or hands on what it
 * gathered so far, without raising an error.
 */
#include "tools/mxf_duration.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "tools/command_line.h"
#include "tools/progress_line.h"

namespace tools {
namespace {

using Uid = std::array<uint8_t, 16>;

constexpr uint8_t kPartitionPackPrefix[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02};
constexpr uint8_t kLocalSetPrefix[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01};
// The sets' kinds: the key's last two bytes.
constexpr uint16_t kMaterialPackage = 0x3600;
constexpr uint16_t kTrack = 0x3B00;
constexpr uint16_t kSequence = 0x0F00;
// Local tags.
constexpr uint16_t kInstanceUid = 0x3C0A;
constexpr uint16_t kTracks = 0x4403;
constexpr uint16_t kEditRate = 0x4B01;
constexpr uint16_t kTrackSequence = 0x4803;
constexpr uint16_t kDataDefinition = 0x0201;
constexpr uint16_t kDuration = 0x0202;
// A header this large is not one this program writes.
constexpr uint64_t kLargestHeader = 64u << 20;

// `bytes` is at most 8, or the leading ones would be shifted out. 01 02 gives 1 << 8 | 2 = 258.
uint64_t big_endian(const uint8_t* p, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// A KLV's length at `at`: its value's size and where the value begins.
bool read_length(const std::vector<uint8_t>& bytes, size_t at, uint64_t* length, size_t* value_at) {
  if (at >= bytes.size()) return false;
  const uint8_t first = bytes[at];
  if (first < 0x80) {
    *length = first;
    *value_at = at + 1;
    return true;
  }
  const size_t count = first & 0x7F;
  // In the long form the low seven bits count the length bytes that follow: 83 00 01 00 means
  // three of them, a length of 256 and a value at `at` + 4. A count of 0 gives no size to skip by,
  // and more than 8 bytes would overflow the result.
  if (count == 0 || count > 8 || at + 1 + count > bytes.size()) return false;
  *length = big_endian(&bytes[at + 1], count);
  *value_at = at + 1 + count;
  return true;
}

// The fields of the sets that lead from the material package to a track's
// duration.
struct Set {
  // One struct serves every kind of set. Fields a set lacks stay empty, so the lookup tests for
  // the field, not the kind.
  uint16_t kind = 0;
  std::vector<Uid> tracks;
  std::optional<Uid> sequence;
  int32_t rate_numerator = 0, rate_denominator = 0;
  std::optional<Uid> data_definition;
  std::optional<int64_t> duration;
};

Uid uid_at(const uint8_t* p) {
  Uid uid;
  std::memcpy(uid.data(), p, uid.size());
  return uid;
}

// An item of unexpected size is ignored and its field keeps its default. A repeated tag
// overwrites, except kTracks, which appends.
void take_item(Set& set, uint16_t tag, const uint8_t* value, size_t size) {
  if (tag == kTracks && size >= 8) {
    const uint64_t count = big_endian(value, 4), item = big_endian(value + 4, 4);
    if (item != 16) return;
    // The size bounds the loop as well as the stated count: a count of 3 in 40 bytes yields two
    // UIDs, since a third would need 56.
    for (uint64_t i = 0; i < count && 8 + (i + 1) * 16 <= size; ++i) set.tracks.push_back(uid_at(value + 8 + i * 16));
  } else if (tag == kTrackSequence && size == 16) {
    set.sequence = uid_at(value);
  } else if (tag == kEditRate && size == 8) {
    set.rate_numerator = static_cast<int32_t>(big_endian(value, 4));
    set.rate_denominator = static_cast<int32_t>(big_endian(value + 4, 4));
  } else if (tag == kDataDefinition && size == 16) {
    set.data_definition = uid_at(value);
  } else if (tag == kDuration && size == 8) {
    set.duration = static_cast<int64_t>(big_endian(value, 8));
  }
}

// The header metadata's sets by instance, and the material package's.
struct HeaderSets {
  std::map<Uid, Set> by_uid;
  std::optional<Uid> material_package;
};

HeaderSets read_sets(const std::vector<uint8_t>& bytes) {
  HeaderSets sets;
  size_t at = 0;
  while (at + 16 < bytes.size()) {
    uint64_t length = 0;
    size_t value_at = 0;
    // read_length leaves value_at within the buffer, so the subtraction cannot wrap, while adding
    // a huge length to value_at could. A value cut off by the buffer's end stops the walk but
    // keeps the sets already read.
    if (!read_length(bytes, at + 16, &length, &value_at) || length > bytes.size() - value_at) break;
    const uint8_t* key = &bytes[at];
    if (std::memcmp(key, kLocalSetPrefix, sizeof(kLocalSetPrefix)) == 0) {
      Set set;
      // The compared prefix covers 14 bytes, which leaves the last two to tell the kind.
      set.kind = static_cast<uint16_t>(key[14] << 8 | key[15]);
      std::optional<Uid> instance;
      for (size_t item = value_at; item + 4 <= value_at + length;) {
        const auto tag = static_cast<uint16_t>(big_endian(&bytes[item], 2));
        const size_t size = big_endian(&bytes[item + 2], 2);
        if (item + 4 + size > value_at + length) break;
        if (tag == kInstanceUid && size == 16) instance = uid_at(&bytes[item + 4]);
        take_item(set, tag, &bytes[item + 4], size);
        item += 4 + size;
      }
      // Nothing can refer to a set without an instance UID, so it is dropped. The material
      // package's UID is recorded only together with its map entry, which the at() in
      // read_mxf_duration relies on.
      if (instance) {
        if (set.kind == kMaterialPackage) sets.material_package = instance;
        sets.by_uid[*instance] = std::move(set);
      }
    }
    at = value_at + static_cast<size_t>(length);
  }
  return sets;
}

// Picture and sound essence data definitions differ in their 13th byte.
std::optional<bool> is_picture(const Uid& definition) {
  if (definition[9] != 0x03 || definition[10] != 0x02 || definition[11] != 0x02) return std::nullopt;
  if (definition[12] == 0x01) return true;
  if (definition[12] == 0x02) return false;
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> read_header_metadata(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::nullopt;
  // Room for the key, the longest length field (1 + 8 bytes) and the start of the value. A short
  // file shrinks the vector, so the checks below see the bytes really read.
  std::vector<uint8_t> pack(16 + 9 + 88);
  pack.resize(std::fread(pack.data(), 1, pack.size(), file.get()));
  uint64_t length = 0;
  size_t value_at = 0;
  if (pack.size() < 16 || std::memcmp(pack.data(), kPartitionPackPrefix, sizeof(kPartitionPackPrefix)) != 0 ||
      !read_length(pack, 16, &length, &value_at) || length < 40 || length > 65536 || value_at + 40 > pack.size())
    return std::nullopt;
  // HeaderByteCount: the header metadata that follows the pack.
  const uint64_t header_bytes = big_endian(&pack[value_at + 32], 8);
  if (header_bytes == 0 || header_bytes > kLargestHeader) return std::nullopt;
  // The read above took a fixed number of bytes, not the pack's own size, so the position is set
  // anew from the file's start.
  if (std::fseek(file.get(), static_cast<long>(value_at + length), SEEK_SET) != 0) return std::nullopt;
  // A fill after the pack comes before the metadata it counts.
  constexpr uint64_t kFillAllowance = 65536;
  std::vector<uint8_t> header(static_cast<size_t>(header_bytes + kFillAllowance));
  header.resize(std::fread(header.data(), 1, header.size(), file.get()));
  return header;
}

}  // namespace

std::optional<MxfDuration> read_mxf_duration(const std::string& path) {
  const std::optional<std::vector<uint8_t>> header = read_header_metadata(path);
  if (!header) return std::nullopt;
  const HeaderSets sets = read_sets(*header);
  if (!sets.material_package) return std::nullopt;
  std::optional<MxfDuration> sound;
  // A track with a dangling reference or a missing field is skipped without ending the search. The
  // first picture track wins at once; the first sound track is held back until no picture has
  // turned up.
  for (const Uid& track_uid : sets.by_uid.at(*sets.material_package).tracks) {
    const auto track = sets.by_uid.find(track_uid);
    if (track == sets.by_uid.end() || !track->second.sequence) continue;
    const auto sequence = sets.by_uid.find(*track->second.sequence);
    if (sequence == sets.by_uid.end() || !sequence->second.data_definition || !sequence->second.duration) continue;
    const std::optional<bool> picture = is_picture(*sequence->second.data_definition);
    if (!picture) continue;
    const MxfDuration duration{*sequence->second.duration, track->second.rate_numerator,
                               track->second.rate_denominator, *picture};
    if (*picture) return duration;
    if (!sound) sound = duration;
  }
  return sound;
}

// The rate is compared after integer division: 48000/1 gives 48000 and reads as samples,
// 30000/1001 gives 29 and reads as frames.
std::string describe_duration(const MxfDuration& duration) {
  // Sound tracks count samples where their edit rate is the sample rate.
  const bool samples = !duration.picture && duration.rate_denominator > 0 &&
                       duration.rate_numerator / duration.rate_denominator >= 1000;
  return count_of(static_cast<uint64_t>(std::max<int64_t>(duration.units, 0)), samples ? "sample" : "frame") +
         " (" + format_duration(duration.seconds()) + ")";
}

}  // namespace tools

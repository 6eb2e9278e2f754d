#include "tests/common/file_bytes_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "tests/common/test_support.h"

namespace test {

namespace {

constexpr uint8_t kKeyPrefix[4] = {0x06, 0x0E, 0x2B, 0x34};
// Partition packs: 06 0E 2B 34 02 05 01 01 0D 01 02 01 01 kind status 00;
// kind 02 header, 03 body, 04 footer. 11 01 00 is the random index pack.
constexpr uint8_t kPartitionKey[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                       0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
constexpr uint8_t kHeaderKind = 0x02;
constexpr uint8_t kFooterKind = 0x04;
constexpr uint8_t kRandomIndexKind = 0x11;
// Essence elements: 06 0E 2B 34 01 02 01 01 0D 01 03 01 item ...; item 15
// picture, 16 sound, 18 DV.
constexpr uint8_t kElementKey[12] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01};
constexpr uint8_t kPictureItem = 0x15;
constexpr uint8_t kDVItem = 0x18;
constexpr uint8_t kSoundItem = 0x16;
constexpr uint8_t kIndexSegmentKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                          0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
constexpr uint16_t kIndexStartPositionTag = 0x3F0C;
constexpr uint16_t kIndexEntryArrayTag = 0x3F0A;

uint64_t big_endian(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  uint64_t value = 0;
  for (size_t k = 0; k < n; ++k) value = value << 8 | bytes[at + k];
  return value;
}

bool is_partition_pack(const std::vector<uint8_t>& bytes, size_t at) {
  return at + 16 <= bytes.size() &&
         std::memcmp(bytes.data() + at, kPartitionKey, sizeof(kPartitionKey)) == 0 &&
         bytes[at + 13] >= kHeaderKind && bytes[at + 13] <= kFooterKind;
}

struct Walk {
  std::set<uint64_t> starts;                       // of every KLV
  std::map<uint64_t, uint8_t> packs;               // partition packs: offset -> kind
  std::vector<uint8_t> picture;                    // picture or DV element values, in order
  std::vector<uint8_t> sound;                      // OP-Atom: the sound element's value
  size_t rip_at = 0;                               // 0 when there is none
  std::map<uint64_t, std::vector<uint8_t>> index;  // entry arrays by start position
  bool whole = false;                              // the walk reached the file's end
};

// The entry array of an index segment, a local set, under its start.
void add_index_segment(const uint8_t* value, uint64_t length, Walk& walk) {
  uint64_t start = 0;
  std::vector<uint8_t> entries;
  for (uint64_t at = 0; at + 4 <= length;) {
    const uint16_t tag = static_cast<uint16_t>(value[at] << 8 | value[at + 1]);
    const uint16_t size = static_cast<uint16_t>(value[at + 2] << 8 | value[at + 3]);
    if (at + 4 + size > length) break;
    const uint8_t* item = value + at + 4;
    if (tag == kIndexStartPositionTag && size == 8)
      for (int k = 0; k < 8; ++k) start = start << 8 | item[k];
    if (tag == kIndexEntryArrayTag && size >= 8) entries.assign(item + 8, item + size);
    at += 4 + size;
  }
  if (!entries.empty()) walk.index[start] = entries;
}

// Walks the file KLV by KLV; each length must end inside the file.
Walk walk_klv(const std::vector<uint8_t>& bytes) {
  Walk walk;
  size_t at = 0;
  while (at < bytes.size()) {
    if (at + 17 > bytes.size() || std::memcmp(bytes.data() + at, kKeyPrefix, 4) != 0) {
      ADD_FAILURE() << "no KLV key at byte " << at << " of " << bytes.size();
      return walk;
    }
    const uint8_t first = bytes[at + 16];
    size_t header = 17;
    uint64_t length = first;
    if (first & 0x80) {
      const size_t n = first & 0x7F;
      if (n == 0 || n > 8 || at + 17 + n > bytes.size()) {
        ADD_FAILURE() << "a bad BER length at byte " << at;
        return walk;
      }
      length = big_endian(bytes, at + 17, n);
      header += n;
    }
    if (length > bytes.size() - at - header) {
      ADD_FAILURE() << "the KLV at byte " << at << " claims " << length << " bytes; the file ends "
                    << bytes.size() - at - header << " bytes after its header";
      return walk;
    }
    walk.starts.insert(at);
    const uint8_t* value = bytes.data() + at + header;
    if (is_partition_pack(bytes, at)) walk.packs[at] = bytes[at + 13];
    if (std::memcmp(bytes.data() + at, kPartitionKey, sizeof(kPartitionKey)) == 0 &&
        bytes[at + 13] == kRandomIndexKind)
      walk.rip_at = at;
    if (std::memcmp(bytes.data() + at, kIndexSegmentKey, sizeof(kIndexSegmentKey)) == 0)
      add_index_segment(value, length, walk);
    if (std::memcmp(bytes.data() + at, kElementKey, sizeof(kElementKey)) == 0) {
      const uint8_t item = bytes[at + 12];
      std::vector<uint8_t>* to = item == kPictureItem || item == kDVItem ? &walk.picture
                                 : item == kSoundItem                    ? &walk.sound
                                                                         : nullptr;
      if (to != nullptr) to->insert(to->end(), value, value + length);
    }
    at += header + length;
  }
  walk.whole = true;
  return walk;
}

// No partition pack lies inside an element: every one found in the bytes
// begins a KLV of the walk. Where the header and the random index pack
// name a footer, it is there, and they name every partition.
void expect_partitions_in_place(const std::vector<uint8_t>& bytes, const Walk& walk) {
  for (size_t at = 0; at + 16 <= bytes.size(); ++at) {
    if (bytes[at] != 0x06 || !is_partition_pack(bytes, at)) continue;
    EXPECT_TRUE(walk.starts.count(at)) << "a partition pack at byte " << at << " lies inside an element";
  }
  ASSERT_FALSE(walk.packs.empty());
  ASSERT_EQ(walk.packs.begin()->first, 0u);
  for (const auto& [at, kind] : walk.packs) {
    // ThisPartition: behind the key, the BER length and 8 bytes of versions and KAG.
    const size_t value = at + 16 + (bytes[at + 16] & 0x80 ? 1 + (bytes[at + 16] & 0x7F) : 1);
    EXPECT_EQ(big_endian(bytes, value + 8, 8), at) << "partition at " << at << " says it is elsewhere";
  }
  const size_t header_value = 16 + (bytes[16] & 0x80 ? 1 + (bytes[16] & 0x7F) : 1);
  const uint64_t footer = big_endian(bytes, header_value + 24, 8);
  if (footer != 0) {
    const auto pack = walk.packs.find(footer);
    EXPECT_TRUE(pack != walk.packs.end() && pack->second == kFooterKind)
        << "the header names a footer at " << footer << " where there is none";
  }
  if (walk.rip_at == 0) return;
  EXPECT_EQ(big_endian(bytes, bytes.size() - 4, 4), bytes.size() - walk.rip_at)
      << "the random index pack's length";
  const size_t rip_value =
      walk.rip_at + 16 + (bytes[walk.rip_at + 16] & 0x80 ? 1 + (bytes[walk.rip_at + 16] & 0x7F) : 1);
  std::vector<uint64_t> listed;
  for (size_t entry = rip_value; entry + 12 <= bytes.size() - 4; entry += 12)
    listed.push_back(big_endian(bytes, entry + 4, 8));
  std::vector<uint64_t> packs;
  for (const auto& [at, kind] : walk.packs) packs.push_back(at);
  EXPECT_EQ(listed, packs) << "the random index pack lists other partitions than the file holds";
  EXPECT_TRUE(!listed.empty() && listed.back() == footer) << "the footer is not the last partition listed";
}

struct Md5s {
  std::vector<std::string> lines;  // each picture's checksum, in display order
  std::string errors;
};

// The pictures' checksums by ffmpeg (at an eighth of the size: every
// picture is still decoded whole).
Md5s picture_md5s(const std::string& file, const std::string& out) {
  const CommandResult run = run_command("ffmpeg -nostdin -v error -y -lowres 3 -i " + shell_quote(file) +
                                        " -map 0:v:0 -f framemd5 " + shell_quote(out) + " 2>&1");
  Md5s md5s{{}, run.output};
  std::istringstream lines(run_command("grep '^0,' " + shell_quote(out)).output);
  for (std::string line; std::getline(lines, line);) md5s.lines.push_back(line.substr(line.rfind(',') + 1));
  return md5s;
}

// Made once per source (a source is written once per program).
const Md5s& source_md5s(const std::string& source) {
  static std::map<std::string, Md5s> made;
  const std::string key = source + "@" + std::to_string(std::filesystem::file_size(source)) + "@" +
                          std::to_string(std::filesystem::last_write_time(source).time_since_epoch().count());
  auto it = made.find(key);
  if (it == made.end()) {
    // Written apart from the source: a corpus file is shared by test
    // processes that run at the same time.
    const std::filesystem::path dir = std::filesystem::path(TEST_BINARY_DIR) / "scratch" / "source-md5s";
    std::filesystem::create_directories(dir);
    const std::string out =
        (dir / (std::to_string(getpid()) + "-" + std::to_string(made.size()) + ".framemd5")).string();
    it = made.emplace(key, picture_md5s(source, out)).first;
    std::filesystem::remove(out);
  }
  return it->second;
}

// A file's (or WAV's) sound stream as 32-bit samples, by ffmpeg.
std::vector<int32_t> sound_samples(const std::string& file, const std::string& map, const std::string& raw,
                                   std::string* errors) {
  const CommandResult run = run_command("ffmpeg -nostdin -v error -y -i " + shell_quote(file) + " -map " +
                                        map + " -f s32le " + shell_quote(raw) + " 2>&1");
  *errors = run.output;
  const std::vector<uint8_t> bytes = std::filesystem::exists(raw) ? read_file(raw) : std::vector<uint8_t>{};
  std::vector<int32_t> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

int channels_of(const std::string& wav) {
  const std::string out =
      run_command("ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 " +
                  shell_quote(wav))
          .output;
  return out.empty() ? 0 : std::stoi(out);
}

// The WAV's samples, channels interleaved, made once per WAV.
const std::vector<int32_t>& wav_samples(const std::string& wav) {
  static std::map<std::string, std::vector<int32_t>> made;
  const std::string key = wav + "@" + std::to_string(std::filesystem::file_size(wav)) + "@" +
                          std::to_string(std::filesystem::last_write_time(wav).time_since_epoch().count());
  auto it = made.find(key);
  if (it == made.end()) {
    std::string errors;
    it = made.emplace(key, sound_samples(wav, "0:a:0", wav + ".s32", &errors)).first;
  }
  return it->second;
}

// The picture essence is the source's bytes from its start and ends where
// a unit of the source ends; ffmpeg decodes it to the source's first
// pictures in display order. Returns the pictures decoded.
long expect_pictures_true(const std::string& file, const std::vector<uint8_t>& essence,
                          const std::string& video, bool decode) {
  const std::vector<uint8_t> source = read_file(video);
  EXPECT_LE(essence.size(), source.size()) << "more picture bytes than the source holds";
  const size_t n = std::min(essence.size(), source.size());
  const auto differ =
      std::mismatch(essence.begin(), essence.begin() + static_cast<std::ptrdiff_t>(n), source.begin());
  EXPECT_EQ(differ.first - essence.begin(), static_cast<std::ptrdiff_t>(n))
      << "the picture essence differs from the source at byte " << differ.first - essence.begin();
  const bool mpeg2 = source.size() >= 4 && source[0] == 0 && source[1] == 0 && source[2] == 1;
  if (mpeg2 && n < source.size()) {
    // A unit ends where the headers of the next one (or the sequence end) begin.
    const bool at_unit_end = n + 4 <= source.size() && source[n] == 0 && source[n + 1] == 0 &&
                             source[n + 2] == 1 && (source[n + 3] == 0x00 || source[n + 3] >= 0xB3);
    EXPECT_TRUE(at_unit_end) << "the last picture is cut short: its essence ends at byte " << n
                             << " of the source";
  }
  if (!decode) return -1;
  const Md5s written = picture_md5s(file, file + ".framemd5");
  EXPECT_EQ(written.errors, "") << "ffmpeg decoding " << file;
  const Md5s& original = source_md5s(video);
  EXPECT_LE(written.lines.size(), original.lines.size());
  EXPECT_TRUE(std::equal(written.lines.begin(),
                         written.lines.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(written.lines.size(), original.lines.size())),
                         original.lines.begin()))
      << "the pictures are not the source's first " << written.lines.size() << " in display order";
  const auto pictures = static_cast<long>(written.lines.size());
  const bool dv = source.size() >= 4 && source[0] == 0x1F && source[1] == 0x07;
  if (!dv) return pictures;
  EXPECT_TRUE(pictures == 0 ? essence.empty() : essence.size() % static_cast<size_t>(pictures) == 0)
      << essence.size() << " bytes of DV are no whole number of " << pictures << " frames";
  return pictures;
}

// Each sound track is the WAV's channel from its start, with no complaint.
long expect_sound_true(const std::string& file, const FileSources& sources) {
  const std::vector<int32_t>& wav = wav_samples(sources.wav);
  const int channels = channels_of(sources.wav);
  if (channels <= 0) {
    ADD_FAILURE() << "no channels in " << sources.wav;
    return 0;
  }
  const int first = sources.wav_channel < 0 ? 0 : sources.wav_channel;
  const int last = sources.wav_channel < 0 ? channels - 1 : sources.wav_channel;
  long samples = -1;
  for (int channel = first; channel <= last; ++channel) {
    const int track = channel - first;
    std::string errors;
    const std::vector<int32_t> written =
        sound_samples(file, "0:a:" + std::to_string(track), file + ".a" + std::to_string(track), &errors);
    EXPECT_EQ(errors, "") << "ffmpeg reading sound track " << track << " of " << file;
    if (samples < 0) samples = static_cast<long>(written.size());
    EXPECT_EQ(static_cast<long>(written.size()), samples) << "sound tracks of different lengths";
    const size_t frames = wav.size() / static_cast<size_t>(channels);
    if (!sources.silence_after_wav) {
      EXPECT_LE(written.size(), frames) << "more sound than the WAV holds (silence added?)";
    }
    size_t k = 0;
    while (k < written.size() && k < frames &&
           written[k] == wav[k * static_cast<size_t>(channels) + static_cast<size_t>(channel)])
      ++k;
    EXPECT_EQ(k, std::min(written.size(), frames))
        << "sound track " << track << " differs from the WAV's channel " << channel << " at sample " << k;
    const auto loud = std::find_if(written.begin() + static_cast<std::ptrdiff_t>(k), written.end(),
                                   [](int32_t sample) { return sample != 0; });
    EXPECT_EQ(loud, written.end()) << "sound track " << track
                                   << " goes on past the WAV with other than silence";
  }
  return samples;
}

// Where a file's header partition (its metadata and index included) ends,
// by its pack; 0 when the pack itself is not whole.
uint64_t header_partition_end(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 17 || !is_partition_pack(bytes, 0)) return 0;
  const size_t length_size = bytes[16] & 0x80 ? 1 + (bytes[16] & 0x7F) : 1;
  const size_t value = 16 + length_size;
  if (value + 48 > bytes.size()) return 0;
  const uint64_t length = length_size == 1 ? bytes[16] : big_endian(bytes, 17, length_size - 1);
  const uint64_t pack_end = value + length;
  return pack_end + big_endian(bytes, value + 32, 8) + big_endian(bytes, value + 40, 8);
}

}  // namespace

CodedPictures coded_pictures_of(const std::vector<uint8_t>& stream) {
  CodedPictures pictures;
  pictures.stream_size = stream.size();
  size_t run_start = 0;  // of the start codes since the last slice
  bool in_slices = true;
  long group_base = 0;  // pictures coded before the group in front
  for (size_t at = 0; at + 6 <= stream.size(); ++at) {
    if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1) continue;
    const uint8_t code = stream[at + 3];
    const bool slice = code >= 0x01 && code <= 0xAF;
    if (!slice && in_slices) run_start = at;
    in_slices = slice;
    // A group numbers its pictures in display order from 0.
    if (code == 0xB8) group_base = static_cast<long>(pictures.starts.size());
    if (code != 0x00) continue;
    pictures.starts.push_back(static_cast<uint32_t>(run_start));
    pictures.types.push_back(" IPB"[(stream[at + 5] >> 3) & 3]);
    pictures.display.push_back(group_base + (stream[at + 4] << 2 | stream[at + 5] >> 6));
  }
  return pictures;
}

long pictures_shown_whole(const CodedPictures& pictures, uint64_t arrived) {
  constexpr uint64_t kStartCodeBytes = 4;
  long kept = 0;
  long highest = -1;
  for (size_t k = 0; k + 1 < pictures.starts.size(); ++k) {
    if (pictures.starts[k + 1] + kStartCodeBytes > arrived) break;
    highest = std::max(highest, pictures.display[k]);
    if (highest == static_cast<long>(k)) kept = static_cast<long>(k + 1);
  }
  return kept;
}

FileContent expect_file_bytes_true(const std::string& file, const FileSources& sources) {
  SCOPED_TRACE("the bytes of " + file);
  FileContent content;
  const std::vector<uint8_t> bytes = read_file(file);
  // A write that failed inside the header leaves a file that says it is
  // open and incomplete, and nothing more to read.
  if (const uint64_t header_end = header_partition_end(bytes); header_end == 0 || header_end > bytes.size()) {
    EXPECT_TRUE(bytes.size() >= 16 && bytes[14] == 0x01)
        << "a file cut inside its header says it is complete";
    return content;
  }
  const Walk walk = walk_klv(bytes);
  if (!walk.whole) return content;
  expect_partitions_in_place(bytes, walk);
  // A file that holds no picture gives ffmpeg nothing to read.
  for (const auto& [start, entries] : walk.index)
    content.index_entries.insert(content.index_entries.end(), entries.begin(), entries.end());
  if (!sources.video.empty() && !walk.picture.empty())
    content.pictures = expect_pictures_true(file, walk.picture, sources.video, sources.decode);
  if (!sources.decode) return content;
  // An OP-Atom sound file that holds no sample gives ffmpeg no stream.
  const bool no_sound = sources.wav_channel >= 0 ? walk.sound.empty() : walk.picture.empty();
  if (!sources.wav.empty() && !no_sound) content.sound_samples = expect_sound_true(file, sources);
  return content;
}

}  // namespace test

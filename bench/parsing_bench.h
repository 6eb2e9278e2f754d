// What the parsing benchmarks share: the program and transport streams of
// about 300 MB they demultiplex (MPEG-2 video at 50 Mb/s with MPEG audio,
// made by ffmpeg once and kept in /dev/shm or $TMPDIR for later runs), and
// listeners that count the payload handed out.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "parsing/core/ps/ps_demuxer.h"
#include "parsing/core/ts/ts_demuxer.h"

namespace parsing_bench {

inline std::string Dir() {
  struct stat info {};
  if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode)) return "/dev/shm/parsing_bench";
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/parsing_bench";
}

inline uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

inline bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The file of that container ("vob" or "mpegts"), made when missing; empty
// when ffmpeg fails.
inline std::string MakeFile(const char* format, const char* extension) {
  const std::string dir = Dir();
  const std::string source = dir + "/src.mkv";
  const std::string path = dir + "/demux." + extension;
  if (FileSize(path) != 0) return path;
  if (FileSize(source) == 0 &&
      !Run("mkdir -p " + dir + " && ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
           "testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 48 "
           "-c:v mpeg2video -b:v 50M -minrate 50M -maxrate 50M -bufsize 9M -g 12 -bf 2 -c:a mp2 -b:a 384k " +
           source)) {
    return {};
  }
  if (!Run("ffmpeg -hide_banner -loglevel error -nostdin -y -i " + source + " -map 0 -c copy -f " + format + " " +
           path)) {
    return {};
  }
  return path;
}

struct CountingPes : SPL_PS::PesPayloadListener {
  void OnStreamAdded(SPL_PS::PSPESStream&) override {}
  void OnPayload(const SPL_PS::PSPESStream&, const SPL_PS::PesPayload& payload) override { bytes += payload.size; }
  uint64_t bytes = 0;
};

struct CountingTs : SPL_TS::TSPayloadListener {
  void OnPayload(const SPL_TS::TSPayload& payload) override { bytes += payload.size; }
  uint64_t bytes = 0;
};

}  // namespace parsing_bench

// Fuzzes whole multiplexing jobs through the public C API: a video input
// (DV or MPEG-2) and an optional WAV input, in either profile, pulled from
// files or pushed in chunks. Every job must end with 0, or with 1 and an
// error message, and every file it leaves must be closed: a closed-and-complete
// header partition whose footer offset leads to a footer partition.
//
// Input: one control byte (bit 0 P2 DVCPRO, bit 1 push, bit 2 a WAV input,
// bits 3-7 the push chunk size), a 32-bit little-endian length of the video
// input, the video input, then the WAV input (the rest).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/fifo_bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "mux/bufstreams/wav_aes3_bufstream.h"
#include "selvit/selvit.h"

namespace {

constexpr int kPresetXdcamHd = 32;
constexpr int kPresetP2 = 100;
constexpr int kP2Outputs = 9;  // the video and up to eight sound channels
constexpr uint8_t kPushedWavRateCode = 3;  // 25 frames per second

int g_errors = 0;

void on_error(const char*, ...) { ++g_errors; }
void quiet(const char*, ...) {}
void quiet_progress(int, const char*, ...) {}

void* lookup(const char* name) {
  if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(on_error);
  if (std::strcmp(name, "wrn_printf") == 0 || std::strcmp(name, "inf_printf") == 0)
    return reinterpret_cast<void*>(quiet);
  if (std::strcmp(name, "prg_printf") == 0) return reinterpret_cast<void*>(quiet_progress);
  return nullptr;
}

const std::string& work_dir() {
  static const std::string dir = [] {
    std::string path = "/tmp/fuzz_mux_job_" + std::to_string(getpid());
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) __builtin_trap();
    return path;
  }();
  return dir;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) __builtin_trap();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) __builtin_trap();
  std::fclose(file);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof(block), file)) > 0) bytes.insert(bytes.end(), block, block + got);
  std::fclose(file);
  return bytes;
}

// The partition pack key up to its kind byte (byte 13: 02 header, 03 body,
// 04 footer) and status byte (byte 14: 04 closed and complete).
constexpr uint8_t kPartitionKey[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};

bool is_partition(const std::vector<uint8_t>& file, uint64_t at, uint8_t kind) {
  return at + 16 <= file.size() && std::memcmp(&file[at], kPartitionKey, 13) == 0 && file[at + 13] == kind &&
         file[at + 14] == 0x04;
}

uint64_t be64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | p[i];
  return value;
}

// A file left behind is closed: its header partition is closed and complete
// and names a footer partition that is there.
void check_closed(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return;
  const std::vector<uint8_t> file = read_file(path);
  if (!is_partition(file, 0, 0x02) || file.size() < 18) __builtin_trap();
  // Key, BER length, major and minor version, KAG size, this and previous partition, footer partition.
  const uint8_t ber = file[16];
  const uint64_t value = 17 + ((ber & 0x80) != 0 ? (ber & 0x7F) : 0);
  const uint64_t footer_field = value + 2 + 2 + 4 + 8 + 8;
  if (footer_field + 8 > file.size()) __builtin_trap();
  const uint64_t footer = be64(&file[footer_field]);
  if (footer == 0 || !is_partition(file, footer, 0x04)) __builtin_trap();
}

struct Pushed {
  bufstream* source = nullptr;
  bufstream* fifo = nullptr;
  uint32_t report = BS_PUSH_DATA;
  bool drained = false;
};

// Feeds every input in chunks, round robin; 0, or 1 once a push failed.
int push_inputs(mxf_mux_handle* handle, std::vector<Pushed>& pushed, uint32_t chunk) {
  for (Pushed& in : pushed)
    if (mxfMuxAddInputStream(handle, 0, fifo_bufstream_reader(in.fifo)) != 0) return 1;
  std::vector<uint8_t> block(chunk);
  for (bool any = true; any;) {
    any = false;
    for (Pushed& in : pushed) {
      if (in.drained) continue;
      uint32_t n = in.source->copy_bytes(in.source, block.data(), chunk);
      if (n == 0) {
        in.drained = true;
        continue;
      }
      any = true;
      if (in.fifo->copy_bytes(in.fifo, block.data(), n) != n) __builtin_trap();
      bufstream* reader = fifo_bufstream_reader(in.fifo);
      if (reader->aux(reader, 0, in.report, &n, sizeof(n)) != 0) return 1;
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t control = data[0];
  const bool p2 = (control & 1) != 0;
  const bool push = (control & 2) != 0;
  const bool with_wav = (control & 4) != 0;
  const uint32_t chunk = 1 + (static_cast<uint32_t>(control >> 3) * 4099u) % 70000u;
  uint32_t video_size = 0;
  std::memcpy(&video_size, data + 1, 4);
  data += 5;
  size -= 5;
  video_size = static_cast<uint32_t>(video_size % (size + 1));

  const std::string dir = work_dir();
  const std::string video = dir + "/in.video";
  const std::string wav = dir + "/in.wav";
  write_file(video, data, video_size);
  std::vector<std::string> inputs{video};
  if (with_wav) {
    write_file(wav, data + video_size, size - video_size);
    inputs.push_back(wav);
  }
  std::vector<std::string> outputs;
  for (int k = 0; k < (p2 ? kP2Outputs : 1); ++k) outputs.push_back(dir + "/out" + std::to_string(k) + ".mxf");
  for (const std::string& output : outputs) std::remove(output.c_str());

  mxf_m_settings settings;
  mxfMuxDefaults(&settings, p2 ? kPresetP2 : kPresetXdcamHd);
  mxf_mux_handle* handle = mxfMuxNew(lookup, &settings);
  if (handle == nullptr) __builtin_trap();
  g_errors = 0;
  std::vector<Pushed> pushed;
  int result = 0;
  for (const std::string& output : outputs)
    if (result == 0) result = mxfMuxAddOutputFile(handle, 0, output.c_str());
  if (push) {
    for (const std::string& input : inputs) {
      Pushed in;
      const bool is_wav = input == wav;
      const uint16_t mode_and_rate = static_cast<uint16_t>(kWavPackingPlanar | (kPushedWavRateCode << 8));
      in.source = is_wav ? wav_aes3_bufstream_open(input.c_str(), 0x40000, &mode_and_rate)
                         : file_bufstream_open_read(input.c_str(), 0x40000, nullptr);
      in.report = is_wav ? BS_PUSH_AES3 : BS_PUSH_DATA;
      in.fifo = fifo_bufstream_create(1u << 24, 0x10001);
      if (in.fifo == nullptr) __builtin_trap();
      if (in.source != nullptr) {
        pushed.push_back(in);
      } else {
        fifo_bufstream_free(in.fifo);
      }
    }
    if (result == 0 && !pushed.empty()) result = push_inputs(handle, pushed, chunk);
  } else {
    for (const std::string& input : inputs)
      if (result == 0) result = mxfMuxAddInputFile(handle, 0, input.c_str());
    if (result == 0) result = mxfMux(handle);
  }
  const int errors_before_done = g_errors;
  const int done = mxfMuxDone(handle, result);
  mxfMuxFree(handle);
  for (Pushed& in : pushed) {
    bufstream_close(&in.source, 0);
    fifo_bufstream_free(in.fifo);
  }

  // A failure always comes with its message.
  if ((result != 0 || done != 0) && g_errors == 0) __builtin_trap();
  if (result != 0 && !push && errors_before_done == 0) __builtin_trap();
  for (const std::string& output : outputs) check_closed(output);
  return 0;
}

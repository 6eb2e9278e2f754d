// Per-stream readers of a container file: each locates, in the samples
// table, the samples of a time range (the key frame to start decoding from,
// the samples to decode before the range, the last sample) and reads its
// stream from there; a collector walks several of them in file order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mux/containers/samples_table.h"

// What a stream reader reads its bytes through.
class IStreamSource {
 public:
  virtual ~IStreamSource() = default;
  // Continues reading at the byte position; the flag 1 starts at a key frame.
  virtual int32_t ReadFrom(uint64_t position, uint32_t flag) = 0;
  // Starts the source again from its beginning.
  virtual int32_t Restart(uint32_t mode) = 0;
  // Whether it has bytes to give now, and its current byte position.
  virtual bool IsReady() = 0;
  virtual uint64_t GetPosition() = 0;
};

// A sample decoded only to reach the range: its time relative to the range's
// first sample (100 ns) and its offset in the file.
struct PrerollEntry {
  int64_t time;
  uint64_t offset;

  bool operator==(const PrerollEntry&) const = default;
};

class CStreamInfoBase {
 public:
  // The table and the sources stay the caller's.
  CStreamInfoBase(IStreamSource* source, IStreamSource* input, CSamplesTable* table, uint32_t track_id)
      : table_(table), source_(source), input_(input), track_id_(track_id) {}
  virtual ~CStreamInfoBase() = default;
  CStreamInfoBase(const CStreamInfoBase&) = delete;
  CStreamInfoBase& operator=(const CStreamInfoBase&) = delete;

  virtual int32_t Reset();
  // Reset, then report the range of the last seek.
  virtual int32_t ResetRange();
  // Forgets what the last seek found and starts the input again.
  virtual int32_t Restart();
  // Locates the samples from start to end (100 ns units). 0; without a
  // sample at start nothing changes.
  virtual int32_t SeekTo(int64_t start, int64_t end) = 0;
  // Reads the stream from the key frame found by the last seek.
  virtual int32_t ReadFromKeyFrame();

  // Keeps a copy of the codec header: 0, -30 for null data, -29 when the
  // copy cannot be made (the old header is then kept).
  int32_t SetCodecHeader(const uint8_t* data, uint32_t size);

  IStreamSource* source() const { return source_; }
  uint32_t track_id() const { return track_id_; }
  uint32_t key_frame_number() const { return key_frame_number_; }
  uint32_t end_number() const { return end_number_; }
  uint64_t key_frame_position() const { return key_frame_position_; }
  int64_t preroll_time() const { return preroll_time_; }
  const std::vector<PrerollEntry>& preroll() const { return preroll_; }
  const uint8_t* codec_header() const { return codec_header_.get(); }
  uint32_t codec_header_size() const { return codec_header_size_; }
  int64_t reported_start() const { return reported_start_; }
  int64_t reported_end() const { return reported_end_; }

 protected:
  // Finds the samples at start and end; false when none plays at start.
  // Keeps the end sample's number (the track's last sample when the range
  // runs past the end) and the range asked for.
  bool FindRange(int64_t start, int64_t end, CSamplesTable::Position& first);

  CSamplesTable* table_;
  uint32_t key_frame_number_ = 0;
  uint64_t key_frame_position_ = 0;
  int64_t preroll_time_ = 0;
  std::vector<PrerollEntry> preroll_;

 private:
  IStreamSource* source_;
  IStreamSource* input_;
  uint32_t track_id_;
  uint32_t end_number_ = 0;
  int64_t range_start_ = 0;
  int64_t range_end_ = 0;
  int64_t reported_start_ = 0;
  int64_t reported_end_ = 0;
  std::unique_ptr<uint8_t[]> codec_header_;
  uint32_t codec_header_size_ = 0;
};

// Sound: every sample decodes on its own.
class CStreamInfoAudio : public CStreamInfoBase {
 public:
  using CStreamInfoBase::CStreamInfoBase;
  int32_t SeekTo(int64_t start, int64_t end) override;
};

// Video: decoding starts at the key frame the first sample depends on.
class CStreamInfoVideo : public CStreamInfoBase {
 public:
  using CStreamInfoBase::CStreamInfoBase;
  int32_t SeekTo(int64_t start, int64_t end) override;
};

class CStreamInfoCollector {
 public:
  // Takes the reader; 0, or -30 for null.
  int32_t Add(std::unique_ptr<CStreamInfoBase> member);
  // Calls the operation on every member; the first negative code, else 0.
  int32_t ResetAll();
  int32_t SeekAll(int64_t start, int64_t end);
  // Of the members whose source is ready, the one furthest behind in the
  // file reads from its key frame; null when none is ready.
  CStreamInfoBase* ReadNext();
  void DeleteAll() { members_.clear(); }
  size_t size() const { return members_.size(); }

 private:
  std::vector<std::unique_ptr<CStreamInfoBase>> members_;
};

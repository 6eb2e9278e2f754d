// Follows the video typed stream of a container demultiplexer: the
// elementary stream its payload joins into, and the units its codec stream
// reports, mapped to where they lie in that elementary stream, for
// comparison with the bare elementary stream parsed alone.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "parsing/core/ps/ps_demuxer.h"
#include "parsing/core/pva/pva_stream.h"
#include "parsing/core/system/ss_demuxer.h"
#include "parsing/core/ts/ts_demuxer.h"

namespace test_parsing {

using Bytes = std::vector<uint8_t>;

// A unit a codec stream reported: its state and where it lies, in the
// container or (once mapped) in the elementary stream.
struct Unit {
  uint32_t state;
  uint64_t position;
  bool operator==(const Unit&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Unit& unit) {
  return out << "{" << unit.state << " @" << unit.position << "}";
}

// Follows the typed stream of one video kind: joins its payload pieces into
// the elementary stream, remembering where each lay in the container, and
// records the units its codec stream reports.
template <typename E>
class VideoUnits : public SPL::StreamStateListener {
 public:
  explicit VideoUnits(SPL::E_StreamType kind) : kind_(kind) {}

  void Follow(SPL::BaseStream& stream, SPL::E_StreamType kind) {
    if (followed_ || kind != kind_) return;
    auto* codec = dynamic_cast<SPL::StreamState<E>*>(stream.GetCodecStream());
    ASSERT_NE(codec, nullptr);
    followed_ = &stream;
    codec->AddListener(this);
  }
  void AddPayload(const SPL::BaseStream& stream, uint64_t position, const uint8_t* data, uint32_t size) {
    if (&stream != followed_) return;
    runs_.push_back({position, elementary.size(), size});
    elementary.insert(elementary.end(), data, data + size);
  }
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    auto* codec = static_cast<SPL::CodecStream<E>*>(helper);
    units.push_back({codec->GetState(), codec->GetCurrentEvent()->GetPosition()});
  }
  // The units at their elementary-stream offsets.
  std::vector<Unit> InElementaryStream() const {
    std::vector<Unit> mapped;
    for (const Unit& unit : units) mapped.push_back({unit.state, OffsetOf(unit.position)});
    return mapped;
  }

  Bytes elementary;
  std::vector<Unit> units;

 private:
  struct Run {
    uint64_t position;
    uint64_t offset;
    uint32_t size;
  };
  uint64_t OffsetOf(uint64_t position) const {
    for (const Run& run : runs_) {
      if (position >= run.position && position - run.position < run.size)
        return run.offset + position - run.position;
    }
    return UINT64_MAX;
  }

  SPL::E_StreamType kind_;
  const SPL::BaseStream* followed_ = nullptr;
  std::vector<Run> runs_;
};

template <typename E>
class PacketListener : public SPL_PS::PesPayloadListener {
 public:
  explicit PacketListener(VideoUnits<E>* video) : video_(video) {}
  void OnStreamAdded(SPL_PS::PSPESStream& stream) override { video_->Follow(stream, stream.GetStreamType()); }
  void OnPayload(const SPL_PS::PSPESStream& stream, const SPL_PS::PesPayload& payload) override {
    video_->AddPayload(stream, payload.position, payload.data, payload.size);
  }

 private:
  VideoUnits<E>* video_;
};

// The transport stream names no stream with its payload: the PID's typed
// stream is looked up when its first payload comes, before its codec runs.
template <typename E>
class TransportListener : public SPL_TS::TSPayloadListener {
 public:
  explicit TransportListener(VideoUnits<E>* video) : video_(video) {}
  void OnPayload(const SPL_TS::TSPayload& payload) override {
    SPL_TS::TSStreamPIDBase* pid = demuxer->GetTransportStream().FindPIDStream(payload.pid);
    ASSERT_NE(pid, nullptr);
    for (const auto& [key, stream] : pid->GetProgram().GetStreams()) {
      video_->Follow(*stream, payload.kind);
      video_->AddPayload(*stream, payload.position, payload.data, payload.size);
    }
  }
  const SPL_TS::TSDemuxer* demuxer = nullptr;

 private:
  VideoUnits<E>* video_;
};

enum class Container { Program, System, Transport, Pva };

template <typename Demuxer>
void Feed(Demuxer& demuxer, const Bytes& bytes, uint32_t blockSize) {
  for (size_t offset = 0; offset < bytes.size(); offset += blockSize) {
    demuxer.Push(bytes.data() + offset,
                 static_cast<uint32_t>(std::min<size_t>(blockSize, bytes.size() - offset)));
  }
  demuxer.Finish();
}

template <typename E>
void Demux(Container container, const Bytes& bytes, uint32_t blockSize, VideoUnits<E>* video) {
  PacketListener<E> packets(video);
  switch (container) {
    case Container::Program: {
      SPL_PS::PSDemuxer demuxer(&packets);
      Feed(demuxer, bytes, blockSize);
      break;
    }
    case Container::System: {
      SPL_SS::SSDemuxer demuxer(&packets);
      Feed(demuxer, bytes, blockSize);
      break;
    }
    case Container::Pva: {
      SPL_PVA::PVADemuxer demuxer(&packets);
      Feed(demuxer, bytes, blockSize);
      break;
    }
    case Container::Transport: {
      TransportListener<E> listener(video);
      SPL_TS::TSDemuxer demuxer(&listener);
      listener.demuxer = &demuxer;
      Feed(demuxer, bytes, blockSize);
      break;
    }
  }
}

// The units of the bare elementary stream, at their offsets.
template <typename Processor>
std::vector<Unit> BareUnits(const Bytes& elementary) {
  using E = decltype(std::declval<Processor&>().GetStream().GetState());
  VideoUnits<E> video(SPL::ST_Unknown);
  Processor processor;
  processor.GetStream().AddListener(&video);
  processor.Process(0, elementary.data(), static_cast<uint32_t>(elementary.size()), 0);
  processor.Finish();
  return video.units;
}

}  // namespace test_parsing

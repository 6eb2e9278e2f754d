// The stream-graph node of a container whose packets each carry one
// elementary stream's bytes (MPEG-1 system streams, PVA streams): one
// packet stream per key, a detecting stream for every key met for the
// first time, and each packet and continuation block handed to the right
// stream. Self names the container (it gives the requested detection type
// of a key); ES is its packet stream (a PSPESStream); State its state enum.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "parsing/core/detection/base_detect.h"
#include "parsing/core/detection/common_stream_detector.h"
#include "parsing/core/parser.h"
#include "parsing/core/relation.h"
#include "parsing/core/stream.h"

namespace SPL {

template <typename Self, typename ES, typename State>
class PacketContainer : public BaseRelation,
                        public BaseEventConsumer,
                        public StreamState<State>,
                        public BaseDetect<CommonStreamDetector<Self, ES>, ES> {
 public:
  using Detector = CommonStreamDetector<Self, ES>;

  PacketContainer() : sink_(StreamKey{}, nullptr) {}

  // Erases the child from the stream map too, so FindStream never returns
  // a released stream.
  void RemoveChild(BaseRelation* child) override {
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      if (static_cast<BaseRelation*>(it->second) == child) {
        streams_.erase(it);
        break;
      }
    }
    this->ForgetDetector(child);
    if (static_cast<BaseRelation*>(current_) == child) {
      current_ = nullptr;
    }
    BaseRelation::RemoveChild(child);
  }

  // Continuation bytes of the current packet, for the current stream.
  bool OnData(uint64_t position, const uint8_t* data, uint32_t size, DataClaim* claim,
              uint8_t unitStart) override {
    if (!current_) {
      claim->claimed = 0;
      claim->expected = 0;
      return true;
    }
    return current_->OnData(position, data, size, claim, unitStart);
  }
  void Reset() override {
    for (auto& entry : streams_) entry.second->Reset();
    sink_.Reset();
    current_ = nullptr;
  }
  virtual void FreeBuffers() {
    for (auto& entry : streams_) entry.second->FreeBuffers();
  }

  // Links a typed stream, enters it under its key and makes it current.
  virtual void AddElementaryStream(ES* stream) {
    if (!stream) {
      return;
    }
    AddChild(stream);
    stream->SetEndOfStream(endOfStream_);
    streams_[*stream->GetKey()] = stream;
    current_ = stream;
    this->Notify(Self::kStreamAdded, nullptr);
  }
  // Packets of this key are measured and skipped from now on.
  void IgnoreStream(const StreamKey& key) { ignored_.insert(key); }

  virtual ES* FindStream(const StreamKey& key) const {
    const auto found = streams_.find(key);
    if (found != streams_.end()) {
      return found->second;
    }
    return this->FindDetector(key);
  }
  // A detector for the key, linked as a child; null when the container
  // detects no stream of this key.
  virtual Detector* CreateDetector(const StreamKey& key) {
    uint32_t requestedType = 0;
    if (!static_cast<const Self*>(this)->RequestedType(key, &requestedType)) {
      return nullptr;
    }
    Detector* detector = NewDetector(key, requestedType);
    AddChild(detector);
    return detector;
  }
  virtual Detector* NewDetector(const StreamKey& key, uint32_t requestedType) {
    return new Detector(key, requestedType, static_cast<Self*>(this));
  }

  // Creates the typed streams of every detector and releases the
  // detectors; a packet in progress in a detector goes on in the typed
  // stream of its key.
  void ReleaseStreams() {
    ES* const before = current_;
    Detector* inProgress = nullptr;
    for (auto& entry : this->detectors_) {
      if (static_cast<ES*>(entry.second) == before) inProgress = entry.second;
    }
    this->CreateDetectedStreams();
    current_ = before;
    if (inProgress) {
      const auto found = streams_.find(*inProgress->GetKey());
      current_ = found == streams_.end() ? nullptr : found->second;
      if (current_) {
        current_->TakePacketInProgress(*inProgress);
      }
    }
    this->ReleaseDetectors();
  }
  // No stream is current: the caller feeds the stream again from a packet
  // start.
  void ForgetPacketInProgress() { current_ = nullptr; }
  // Stream position of the first packet that reached the pending detectors.
  uint64_t GetDetectionStart() const { return detectionStart_; }
  void SetEndOfStream(bool endOfStream) {
    endOfStream_ = endOfStream;
    for (auto& entry : streams_) entry.second->SetEndOfStream(endOfStream);
    for (auto& entry : this->detectors_) entry.second->SetEndOfStream(endOfStream);
    sink_.SetEndOfStream(endOfStream);
  }
  // After the last packets: every typed stream reports the units it still
  // holds back.
  void FinishStreams() {
    for (auto& entry : streams_) entry.second->OnEndOfStream();
  }

  ES* GetCurrentStream() const { return current_; }
  const std::map<StreamKey, ES*>& GetStreams() const { return streams_; }

 protected:
  // Hands a packet to the stream of its key. Packets of keys without a
  // stream or detector go to a sink that claims them by their length.
  bool OnPacketOf(const StreamKey& key, BaseEvent* event, DataClaim* claim) {
    this->Notify(Self::kPacketArrived, event);
    claim->expected = 0;
    claim->observer = nullptr;
    ES* stream = StreamFor(key, event->GetPosition());
    if (stream != current_) {
      current_ = stream;
      this->Notify(Self::kCurrentChanged, nullptr);
    }
    const bool result = stream->OnEvent(event, claim);
    // Later bytes of the packet come through here to the current stream,
    // so no claim is left naming a stream that detection releases.
    claim->observer = this;
    return result;
  }

 private:
  ES* StreamFor(StreamKey key, uint64_t position) {
    if (ES* stream = FindStream(key)) {
      return stream;
    }
    if (ignored_.count(key)) {
      return &sink_;
    }
    Detector* detector = CreateDetector(key);
    if (!detector) {
      IgnoreStream(key);
      return &sink_;
    }
    if (!this->HasDetectors()) {
      detectionStart_ = position;
    }
    detector->SetEndOfStream(endOfStream_);
    this->SetDetectorStream(detector);
    return detector;
  }

  std::map<StreamKey, ES*> streams_;
  ES* current_ = nullptr;
  ES sink_;
  std::set<StreamKey> ignored_;
  uint64_t detectionStart_ = 0;
  bool endOfStream_ = false;
};

}  // namespace SPL

// The detection side of a container stream: one detecting stream per new
// stream identity until detection has run and the typed streams exist.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "parsing/core/stream.h"

namespace SPL {

// Detector: a container elementary stream with Finish (DetectStreams) and
// CreateDetectedStream.
template <typename Detector, typename ES>
class BaseDetect {
 public:
  virtual ~BaseDetect() = default;

  // False when final is 0 and some detector has found nothing yet; else
  // true when at least one has found something.
  bool FinishDetection(uint8_t final) {
    bool any = false;
    for (auto& [key, detector] : detectors_) {
      const bool detected = detector->Finish(final);
      if (!detected && !final) {
        return false;
      }
      any = any || detected;
    }
    return any;
  }
  bool HasDetectors() const { return !detectors_.empty(); }

 protected:
  // Enters the stream under its key with sub-stream id 0.
  void SetDetectorStream(Detector* stream) {
    StreamKey key = *stream->GetKey();
    key.subStreamId = 0;
    detectors_[key] = stream;
  }
  Detector* FindDetector(StreamKey key) const {
    key.subStreamId = 0;
    const auto found = detectors_.find(key);
    return found == detectors_.end() ? nullptr : found->second;
  }
  bool IsDetector(const ES* stream) const {
    for (const auto& entry : detectors_) {
      if (static_cast<const ES*>(entry.second) == stream) return true;
    }
    return false;
  }
  // Every detector creates its typed streams.
  void CreateDetectedStreams() {
    for (auto& entry : detectors_) entry.second->CreateDetectedStream();
  }
  // Releases every detector (they delete themselves) and empties the map.
  void ReleaseDetectors() {
    std::map<StreamKey, Detector*> released;
    released.swap(detectors_);
    for (auto& entry : released) entry.second->Release();
  }
  // Forgets a detector that was released from elsewhere.
  void ForgetDetector(const BaseRelation* child) {
    for (auto it = detectors_.begin(); it != detectors_.end(); ++it) {
      if (static_cast<const BaseRelation*>(it->second) == child) {
        detectors_.erase(it);
        return;
      }
    }
  }

  std::map<StreamKey, Detector*> detectors_;
};

}  // namespace SPL

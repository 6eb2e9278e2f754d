/*
 * Implements stream identity, the descriptor's copy of its header bytes, and the listener list for
 * state changes. Keys order the containers' maps, so two keys that compare equal both ways name
 * the same stream. The descriptor keeps its buffer and size in step by emptying both before it
 * stores anything new.
 */
#include "parsing/core/stream.h"

#include <cstdio>
#include <cstring>

#include "parsing/core/list_util.h"

namespace SPL {

void StreamKey::Set(uint32_t program_, uint8_t streamId_, uint8_t subStreamId_, uint32_t pid_,
                    uint8_t isTS_) {
  program = program_;
  streamId = streamId_;
  subStreamId = subStreamId_;
  pid = pid_;
  isTS = isTS_;
}

bool StreamKey::operator<(const StreamKey& other) const {
  // Transport stream keys compare by PID alone: the same PID under programs 1 and 2 is one key.
  // Other keys ignore the PID and compare program, stream id and sub-stream id in turn.
  if (isTS == 1) {
    return pid < other.pid;
  }
  if (program != other.program) {
    return program < other.program;
  }
  if (streamId != other.streamId) {
    return streamId < other.streamId;
  }
  return subStreamId < other.subStreamId;
}

void StreamKey::ToText(char* out, std::size_t capacity) const {
  if (isTS) {
    std::snprintf(out, capacity, "Prog %u, PID %u", program, pid);
  } else if (subStreamId == 0) {
    std::snprintf(out, capacity, "Prog %u, SID %u", program, unsigned{streamId});
  } else {
    std::snprintf(out, capacity, "Prog %u, SID %u, SubSID %u", program, unsigned{streamId},
                  unsigned{subStreamId});
  }
}

BaseStreamDetector::BaseStreamDetector(const BaseStreamDetector& source) { *this = source; }

BaseStreamDetector& BaseStreamDetector::operator=(const BaseStreamDetector& source) {
  // Without this test, self-assignment would free the very bytes it is about to copy.
  if (this == &source) {
    return *this;
  }
  FreeHeaderBytes();
  if (!source.IsDetected()) {
    return *this;
  }
  if (source.headerBytes_ && source.headerSize_ != 0) {
    SetHeaderBytes(source.headerBytes_.get(), source.headerSize_);
  }
  detected_ = 1;
  return *this;
}

BaseStreamDetector::~BaseStreamDetector() = default;

void BaseStreamDetector::Reset() {
  FreeHeaderBytes();
  detected_ = 0;
}

void BaseStreamDetector::FreeHeaderBytes() {
  headerBytes_.reset();
  headerSize_ = 0;
}

// The old bytes are freed first, so data must not point into them. The size is set after the
// allocation, so if that throws, the descriptor is left empty.
void BaseStreamDetector::SetHeaderBytes(const uint8_t* data, uint32_t size) {
  FreeHeaderBytes();
  if (size == 0) {
    return;
  }
  headerBytes_.reset(new uint8_t[size]);
  headerSize_ = size;
  if (data) {
    std::memcpy(headerBytes_.get(), data, size);
  }
}

BaseStream::BaseStream(const StreamKey& key, BaseStreamDetector* descriptor)
    : key_(key), descriptor_(descriptor) {}

BaseStream::~BaseStream() = default;

StreamStateListener* StreamStateHelper::AddListener(StreamStateListener* listener) {
  AppendOnce(listeners_, listener);
  return listener;
}

void StreamStateHelper::RemoveListener(StreamStateListener* listener) {
  EraseFirst(listeners_, listener);
}

void StreamStateHelper::NotifyListeners() {
  // Listeners run inside this loop, so one must not remove itself during the call: that would
  // erase the list entry the loop stands on.
  for (StreamStateListener* listener : listeners_) {
    listener->OnStateChanged(this);
  }
}

}  // namespace SPL

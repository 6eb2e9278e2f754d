// Streams of the parsing library: identity key, owned descriptor, state
// notification, and the detected-stream type codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "parsing/core/relation.h"

namespace SPL {

// Codes of detected and requested elementary-stream types.
enum E_StreamType : uint32_t {
  ST_Unknown = 0,
  ST_MPEGVideo = 1,
  ST_MPEGAudio = 2,
  ST_AC3 = 3,
  ST_AAC_ADTS = 4,
  ST_AAC_LATM = 5,
  ST_PrivateSubStreams = 6,
  ST_PassThrough = 7,
  ST_MPEG4Video = 8,
  ST_H264 = 9,
  ST_AES3 = 12,
  ST_SubPicture = 13,
  ST_DetectOnly = 15,
};

// Identity of an elementary stream inside a container; the key of the
// containers' stream maps. A map holds keys of one kind (all TS or none).
struct StreamKey {
  // Room for the longest text form, terminator included.
  static constexpr std::size_t kTextCapacity = 48;

  uint32_t program = 0;
  uint8_t streamId = 0;
  uint8_t subStreamId = 0;
  uint32_t pid = 0;
  uint8_t isTS = 0;

  void Set(uint32_t program, uint8_t streamId, uint8_t subStreamId, uint32_t pid, uint8_t isTS);
  bool operator<(const StreamKey& other) const;

  bool IsVideoStream() const { return streamId >= 0xE0 && streamId <= 0xEF; }
  bool IsAudioStream() const { return streamId >= 0xC0 && streamId <= 0xDF; }
  bool IsPrivateStream1() const { return streamId == 0xBD; }
  bool IsPrivateStream2() const { return streamId == 0xBF; }

  // "Prog %d, PID %d", "Prog %d, SID %d" or "Prog %d, SID %d, SubSID %d".
  void ToText(char* out, std::size_t capacity) const;
};

inline bool IsPrivateStream2Id(uint8_t id) { return id == 0xBF; }
inline bool IsAC3SubStreamId(uint8_t id) { return id >= 0x80 && id <= 0x9F; }
inline bool IsLPCMSubStreamId(uint8_t id) { return id >= 0xA0 && id <= 0xBF; }
inline bool IsSubPictureSubStreamId(uint8_t id) { return id >= 0x20 && id <= 0x3F; }

// Base of every stream descriptor: remembers whether the stream was
// recognised and keeps the codec header bytes it was recognised by.
class BaseStreamDetector {
 public:
  BaseStreamDetector() = default;
  BaseStreamDetector(const BaseStreamDetector& source);
  // Copies the source's bytes and detected flag only when the source is
  // detected; otherwise empties the bytes and keeps this detected value.
  BaseStreamDetector& operator=(const BaseStreamDetector& source);
  virtual ~BaseStreamDetector();

  virtual bool IsDetected() const { return detected_ != 0; }
  virtual void Reset();
  // Keeps size bytes; with data null they are left for the caller to fill.
  virtual void SetHeaderBytes(const uint8_t* data, uint32_t size);

  void FreeHeaderBytes();
  uint8_t* GetHeaderBytes() { return headerBytes_.get(); }
  const uint8_t* GetHeaderBytes() const { return headerBytes_.get(); }
  uint32_t GetHeaderSize() const { return headerSize_; }

 protected:
  void SetDetected(bool detected) { detected_ = detected ? 1 : 0; }

 private:
  std::unique_ptr<uint8_t[]> headerBytes_;
  uint32_t headerSize_ = 0;
  uint8_t detected_ = 0;
};

class BaseStream : public BaseRelation {
 public:
  BaseStream() = default;
  // Takes ownership of descriptor (may be null).
  BaseStream(const StreamKey& key, BaseStreamDetector* descriptor);
  ~BaseStream() override;

  // The codec stream that a container elementary stream runs, if any.
  virtual BaseStream* GetCodecStream() { return nullptr; }
  virtual void Idle() {}
  virtual void FreeBuffers() {}

  const StreamKey* GetKey() const { return &key_; }
  void SetKey(const StreamKey& key) { key_ = key; }
  BaseStreamDetector* GetDescriptor() const { return descriptor_.get(); }

 private:
  StreamKey key_;
  std::unique_ptr<BaseStreamDetector> descriptor_;
};

class StreamStateHelper;

// Told synchronously, inside the stream's event handling, of each state
// change; reads the subject from the helper.
class StreamStateListener {
 public:
  virtual ~StreamStateListener() = default;
  virtual void OnStateChanged(StreamStateHelper* helper) = 0;
};

class StreamStateHelper {
 public:
  virtual ~StreamStateHelper() = default;
  virtual StreamStateListener* AddListener(StreamStateListener* listener);
  virtual void RemoveListener(StreamStateListener* listener);
  void NotifyListeners();
  // The event or header that the latest notification is about.
  const void* GetCurrent() const { return current_; }

 protected:
  void SetCurrent(const void* current) { current_ = current; }

 private:
  std::list<StreamStateListener*> listeners_;
  const void* current_ = nullptr;
};

template <typename E>
class StreamState : public StreamStateHelper {
 public:
  E GetState() const { return state_; }

 protected:
  // Records what was parsed and tells every listener, in registration order.
  void Notify(E state, const void* current) {
    state_ = state;
    SetCurrent(current);
    NotifyListeners();
  }

 private:
  E state_{};
};

}  // namespace SPL

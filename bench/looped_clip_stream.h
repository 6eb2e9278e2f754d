// A host input bufstream that hands out one short clip of whole frames (or
// whole GOPs) over and over, so that the multiplexing benches can run jobs
// of many minutes without encoding them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "selvit/selvit.h"

namespace bench {

// The window holds enough copies of the clip that any request starting in
// the first copy lies inside it.
struct LoopedClip {
  static constexpr uint32_t kLargestRequest = 0x20000;

  std::vector<uint8_t> window;
  size_t clip_size = 0;
  size_t position = 0;  // inside the first copy
  uint64_t left = 0;

  LoopedClip(const std::vector<uint8_t>& clip, uint64_t total_bytes) : clip_size(clip.size()), left(total_bytes) {
    for (size_t copies = 2 + kLargestRequest / clip.size(); copies > 0; --copies)
      window.insert(window.end(), clip.begin(), clip.end());
  }
  uint32_t available() const { return static_cast<uint32_t>(std::min<uint64_t>(left, window.size() - position)); }

  static LoopedClip& of(bufstream* bs) { return *static_cast<LoopedClip*>(bs->state); }
};

inline uint32_t looped_available(bufstream* bs) {
  return LoopedClip::of(bs).available();
}

inline uint8_t* looped_request(bufstream* bs, uint32_t n) {
  LoopedClip& clip = LoopedClip::of(bs);
  return n <= clip.available() ? clip.window.data() + clip.position : nullptr;
}

inline uint32_t looped_confirm(bufstream* bs, uint32_t n) {
  LoopedClip& clip = LoopedClip::of(bs);
  n = std::min(n, clip.available());
  clip.position = (clip.position + n) % clip.clip_size;
  clip.left -= n;
  return n;
}

inline uint32_t looped_copy(bufstream* bs, uint8_t* to, uint32_t n) {
  n = std::min(n, LoopedClip::of(bs).available());
  if (n != 0) std::memcpy(to, looped_request(bs, n), n);
  return looped_confirm(bs, n);
}

inline uint32_t looped_chunk_size(bufstream*) { return 65536; }
inline uint32_t looped_aux(bufstream*, uint32_t, uint32_t, void*, uint32_t) { return 0; }
inline int32_t looped_split(bufstream*) { return -1; }
inline void looped_done(bufstream* bs, int) { bs->state = nullptr; }

// The bufstream reads `clip`, which must outlive it.
inline bufstream looped_clip_stream(LoopedClip& clip) {
  bufstream bs{};
  bs.available = looped_available;
  bs.request = looped_request;
  bs.confirm = looped_confirm;
  bs.copy_bytes = looped_copy;
  bs.chunk_size = looped_chunk_size;
  bs.aux = looped_aux;
  bs.split = looped_split;
  bs.done = looped_done;
  bs.state = &clip;
  return bs;
}

}  // namespace bench

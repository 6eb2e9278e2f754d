// What the multiplexer object needs of its engine. The engine is created by
// the object's init through a factory, so the object can run over any engine
// that offers these operations. The engine reaches back into its owner
// through CMuxer's engine-side operations (state word, statistic, settings,
// output queue).
#pragma once

#include <cstdint>
#include <memory>

#include "mux/engine/muxer_records.h"

class CMuxer;
struct MXFCutFile;

class IMuxerEngine {
 public:
  virtual ~IMuxerEngine() = default;

  // Set-up after construction; 0 or a negative code.
  virtual int32_t Init() = 0;
  // Back to the state after Init; 0 or a negative code.
  virtual int32_t Reset() = 0;
  virtual void SetStreamCount(uint32_t count) = 0;
  virtual int32_t AddStream(uint32_t stream_id, uint32_t output_index) = 0;
  // sample may be null (a flush call). The engine may replace *stream with
  // the track id it assigns. 0, 10 or a negative code.
  virtual int32_t AddSample(uint32_t* stream, const mxf_sample_record* sample) = 0;
  // The engine may replace *stream with the track id it assigns (a stream
  // shorter than the detection window is recognised here).
  virtual int32_t EndOfStream(uint32_t* stream, uint32_t end_flag) = 0;
  // The owner released an output sample of this size.
  virtual void ReleaseOutputBytes(uint32_t size) = 0;
  // After a failed job: closes every file that was started with the whole
  // units accepted so far, and ends. 0 or a negative code.
  virtual int32_t CloseAfterFailure() = 0;
  // At a stop: a stream still shorter than the detection window is known
  // from what came, as at its end (*stream then names its track), so that
  // pictures that came with sound too short to be looked at yet are kept.
  // 0 when it is known or was already; a negative code when it is not.
  virtual int32_t StartStreamWhereLeft(uint32_t* /*stream*/) { return 0; }
  // True once the files were closed (every stream ended, or after a failure).
  virtual bool IsEnded() const = 0;
  // Access units the stream holds beyond those that go with the other
  // streams' units, negative when it holds fewer (a stream not yet
  // recognised holds none; 0 while no picture stream is known; pictures cut
  // but held for their group count): a caller paces its reading by it.
  // Sound, and a stream not yet recognised, counts
  // against the pictures plus one, so that sound read with the pictures
  // reaches a picture whose end a stop finds known before it was cut.
  virtual int32_t UnitsAhead(uint32_t stream) = 0;
  // Bytes per frame of a recognised DV stream; 0 for any other.
  virtual uint32_t FrameSize(uint32_t /*stream*/) { return 0; }
  // The oldest remark of the stream's parser on its input not yet taken;
  // false when there is none.
  virtual bool TakeNotice(uint32_t /*stream*/, StreamNotice* /*out*/) { return false; }
  // What the last stream refused (one the profile cannot carry, or one not
  // recognised) holds, in words; empty when none was or the engine does not
  // say.
  virtual const char* RefusedStream() const { return ""; }
  // After the files were closed: the output's file holds only its first
  // bytes_on_disk bytes, a write having failed. Its header is rewritten for
  // the edit units wholly there (queued as output samples) and *out says
  // what it keeps. 0, or a negative code with nothing queued.
  virtual int32_t RewriteCutOutput(uint32_t /*output_index*/, uint64_t /*bytes_on_disk*/,
                                   MXFCutFile* /*out*/) {
    return kMuxWrongState;
  }
};

// Makes the engine of one multiplexer object; null when memory runs out.
using MuxerEngineFactory = std::unique_ptr<IMuxerEngine> (*)(CMuxer& owner);

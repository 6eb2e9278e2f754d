// Stream parsers: each track's parser keeps the caller's bytes in a shifted
// buffer, cuts them into complete access units and hands every unit, with its
// times, to the track's buffer. Audio units get their start from the chunks
// that began inside them, or follow the previous unit; video pictures wait in
// a frame sequence until their group is complete, so display-order times and
// index fields can be given.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>

#include "mux/engine/media_time.h"
#include "mux/engine/muxer_records.h"
#include "mux/engine/sample_buffer.h"
#include "mux/parsers/shifted_buffer.h"

class CStreamParserBase {
 public:
  // Throws std::bad_alloc.
  explicit CStreamParserBase(CBuffer& owner);
  virtual ~CStreamParserBase();
  CStreamParserBase(const CStreamParserBase&) = delete;
  CStreamParserBase& operator=(const CStreamParserBase&) = delete;

  // Takes the chunk and delivers every unit it completes. 0, or a negative
  // code: -29 when the chunk cannot be stored (nothing taken) or a unit
  // cannot be delivered, -125 when the unread bytes would pass the most a
  // unit may hold (nothing taken), -124 when a video stream changes its
  // picture format, -30 for a null chunk with bytes.
  virtual int32_t AddData(const uint8_t* data, uint32_t size, int64_t start, int64_t end);
  // As AddData over the block's first size bytes; a parser whose unit the
  // block holds whole may take the block over instead of copying it.
  virtual int32_t AddBlock(BlockPtr& block, uint32_t size, int64_t start, int64_t end) {
    return AddData(block.get(), size, start, end);
  }
  // A unit left in the input file, which a parser that cuts units from
  // bytes cannot take: -25. The DV parser takes a whole frame.
  virtual int32_t AddSpan(const FileSpan& span, int64_t start, int64_t end);
  // End of stream: delivers what remains where the format allows it, then
  // forgets everything. 0, or the negative code of the last delivery.
  virtual int32_t Flush();
  // After a stop or a failure: as Flush, but a unit cut short (or not yet
  // known to be whole) is dropped, so only whole units are delivered.
  int32_t FlushWholeUnits();
  // The stream ends where it was left, not at its end: a video stream
  // delivers only pictures that show in their display order.
  virtual void EndWhereLeft() {}
  virtual void Reset();
  virtual void SetOption(uint32_t value) { option_ = value; }
  // At the end of stream: true when the unread bytes hold a unit that was
  // cut short, which Flush would deliver as it is.
  virtual bool EndsInsideUnit() const { return false; }
  // The input has ended after input_bytes bytes: bytes at its end that
  // belong to no unit are left out, with a notice. Negative when they are
  // a unit of another format (kMuxStreamChanged).
  virtual int32_t EndInput(uint64_t /*input_bytes*/) { return kMuxOk; }
  // At the end of stream: true when the units delivered or held include a
  // whole one; a video stream without one has nothing to carry.
  virtual bool HoldsWholeUnit() const { return true; }
  // Units cut but not yet delivered.
  virtual size_t HeldUnits() const { return 0; }
  // Bytes held that no unit took yet: what the parser keeps of the stream.
  uint32_t unread_bytes() const { return buffer_.GetDataSize(); }
  // The oldest remark on the input not yet taken; false when there is none.
  // Remarks outlive Reset, so those of the last units can still be taken.
  bool TakeNotice(StreamNotice* out);
  // Sound that ended before the picture: completes the unit the stream
  // stopped in with silence, or delivers one whole unit of silence. The
  // samples added, or a negative code (-25 for a format without silence
  // here).
  virtual int32_t AddSilence();

 protected:
  // Cuts and delivers as many units as the unread bytes hold; with flush
  // also the rest as the last unit. 0 or a negative delivery code.
  virtual int32_t Parse(int32_t flush) = 0;
  // Forgets the unread bytes, keeping the units already cut.
  virtual void DropUnread() { buffer_.Reset(); }
  // After a failure, at the end of stream: forgets the unit cut short (by
  // default every unread byte).
  virtual void DropCutUnit() { DropUnread(); }

  // A sample holding a copy of the unit and the latest times of the chunks
  // that began in it; null when memory runs out.
  std::unique_ptr<CBufferedSample> MakeSample(const uint8_t* data, uint32_t size) const;

  // Records a remark for the caller; one that cannot be stored is lost, not
  // the stream.
  void Notify(const StreamNotice& notice);

  CShiftedBuffer& buffer() { return buffer_; }
  const CShiftedBuffer& buffer() const { return buffer_; }
  CBuffer& owner() const { return owner_; }
  uint32_t option() const { return option_; }

 private:
  std::deque<StreamNotice> notices_;
  CShiftedBuffer buffer_;
  CBuffer& owner_;
  uint32_t option_ = 0;
};

class CStreamParserAudio : public CStreamParserBase {
 public:
  using CStreamParserBase::CStreamParserBase;
  void Reset() override;

 protected:
  // Delivers the unit with the latest start among the chunks that began in
  // it, or the previous unit's end when none did. 0 or -29.
  int32_t EmitAudioUnit(const uint8_t* data, uint32_t size, int64_t duration);
  // As EmitAudioUnit, for a unit whose start is known (or unknown) already.
  int32_t EmitAudioUnitAt(const uint8_t* data, uint32_t size, int64_t start, int64_t duration);

 private:
  int64_t next_start_ = 0;
};

class CStreamParserVideo : public CStreamParserBase {
 public:
  // The pictures of one group (from one intra picture to the next) in coding
  // order; when the group is complete it gives them display-order times and
  // index fields and hands them to the track's buffer.
  class CFrameSequence {
   public:
    explicit CFrameSequence(CBuffer& owner) : owner_(owner) {}
    virtual ~CFrameSequence() = default;
    CFrameSequence(const CFrameSequence&) = delete;
    CFrameSequence& operator=(const CFrameSequence&) = delete;
    // Takes over other's pictures and running time; other is left cleared.
    CFrameSequence& operator=(CFrameSequence&& other) noexcept;

    // key orders the pictures for display; start may be unknown. 0, or -29
    // (the sample is then deleted).
    int32_t Add(std::unique_ptr<CBufferedSample> sample, int64_t key, int64_t start, int64_t duration);
    // Gives the pending pictures their times, temporal and key-frame offsets
    // and index flags; they stay pending.
    void Finish();
    // The simpler timing: each picture, in key order, runs from its own
    // start to the next one's; the last to end (when known), else for the
    // duration of the one before it. No index fields are set.
    void AssignTimes(int64_t end);
    // Replaces the keys by their ranks in display order (equal keys keep
    // their coding order), for keys that are not consecutive numbers.
    void RankKeys();
    // The group will end where the stream was left (a stop or a failure):
    // Finish then keeps only the pictures up to the last one after which
    // those kept are the group's first ones in display order, so no picture
    // shows in the place of one that never came.
    void KeepWholeDisplayOnly() { whole_display_only_ = true; }
    // Hands the pending pictures to the buffer in coding order. 0, or -29
    // with the pictures not yet handed over still pending.
    int32_t Flush();
    // Deletes the pending pictures and starts over.
    void Clear();

    size_t pending() const { return pending_.size(); }

   private:
    struct Entry {
      int64_t key;
      int64_t start;
      int64_t duration;
      std::unique_ptr<CBufferedSample> sample;
    };

    // Deletes the pending pictures after the longest run in coding order
    // whose keys are the group's first ones in display order.
    void DropPicturesNotShownWhole();

    CBuffer& owner_;
    std::list<Entry> pending_;
    int64_t running_time_ = 0;
    uint32_t previous_group_size_ = 0;
    bool whole_display_only_ = false;
  };

  explicit CStreamParserVideo(CBuffer& owner) : CStreamParserBase(owner), frames_(owner) {}
  void Reset() override;
  void EndWhereLeft() override { frames_.KeepWholeDisplayOnly(); }
  size_t HeldUnits() const override { return frames_.pending(); }

 protected:
  CFrameSequence& frames() { return frames_; }
  const CFrameSequence& frames() const { return frames_; }

 private:
  CFrameSequence frames_;
};

// The parser for a track's codec; null for a codec that has none here, or
// when memory runs out.
std::unique_ptr<CStreamParserBase> MakeStreamParser(const BufferTrackDescriptor& track, CBuffer& owner);

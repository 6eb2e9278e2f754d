// The samples table of a container-file reader: one record per stored
// sample (track, byte offset, key frame, size, times, frame type) in file
// order, per-track totals, time lookups and a text dump.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

// One stored sample. Times are seconds; start and end count from the
// track's time base.
struct SampleRecord {
  uint32_t track_id = 0;
  uint32_t handler = 0;  // 'vide', 'soun', 'odsm', 'sdsm'
  uint32_t number = 0;   // within its track
  int64_t offset = 0;    // of the sample in the file
  int64_t key_frame_offset = 0;  // of the key frame it depends on (its own offset for a key frame)
  uint32_t size = 0;
  double duration = 0.0;
  double start = 0.0;
  double end = 0.0;
  uint32_t skipped = 0;
  double time_base = 0.0;
  uint32_t frame_type = 0;  // 1 I, 2 P, 3 B, other unknown
};

enum SamplesTrackDataFlag : uint32_t {
  kTrackDataUnknown = 0,
  kTrackDataShuffled = 1,
  kTrackDataSolid = 2,
};

struct SamplesTrackRecord {
  uint32_t track_id = 0;
  uint32_t last_number = 0;  // the track holds last_number + 1 samples
  uint64_t size = 0;
  double duration = 0.0;
  uint32_t data_flag = kTrackDataUnknown;
  std::vector<uint32_t> shuffled_with;  // track ids
};

// How a time lookup moves the cursor.
enum class SampleLookup : uint32_t {
  kFind = 0,         // the cursor stays
  kMoveCursor = 1,   // the cursor moves to the sample found
  kMoveToKeyFrame = 2,  // the cursor moves to that sample's key frame
};

class CSamplesTable {
 public:
  using SampleMap = std::multimap<int64_t, SampleRecord*>;  // by file offset, then arrival
  using Position = SampleMap::const_iterator;

  // A table that borrows its records neither deletes them nor dumps its tracks.
  explicit CSamplesTable(bool borrowed = false) : borrowed_(borrowed) {}
  virtual ~CSamplesTable();
  CSamplesTable(const CSamplesTable&) = delete;
  CSamplesTable& operator=(const CSamplesTable&) = delete;

  // Adds the record (the table owns it unless it borrows) and counts it in
  // its track. 0, -30 for null, -29 when memory runs out (an owned record
  // is then deleted).
  int32_t AddSample(SampleRecord* record);
  // Forgets every record and track; the cursor goes to the (empty) start.
  void Clear();

  bool borrowed() const { return borrowed_; }
  Position begin() const { return samples_.begin(); }
  Position end() const { return samples_.end(); }

  // The cursor points at the next record to read.
  const SampleRecord* MoveCursorToFirst();
  const SampleRecord* MoveCursorToLast();
  // The first record of the track at or after the cursor, which then moves
  // past it; null when there is none.
  const SampleRecord* NextSampleOfTrack(uint32_t track_id);

  const SamplesTrackRecord* FindTrack(uint32_t track_id) const;
  uint32_t GetSampleCount(uint32_t track_id) const;  // 0 for an unknown track
  uint32_t GetTotalSampleCount(uint32_t tracks) const;  // over the track ids 0 to tracks - 1
  uint64_t GetTrackSize(uint32_t track_id) const;
  double GetTrackDuration(uint32_t track_id) const;
  // The track's data flag and the ids its samples are shuffled with; -30
  // for an unknown track, -28 for a flag other than the three known.
  int32_t GetTrackDataFlag(uint32_t track_id, uint32_t* flag) const;
  int32_t SetTrackDataFlag(uint32_t track_id, uint32_t flag, const std::vector<uint32_t>& shuffled_with);
  // Bits per second over factor x duration, clamped to 0..4294967295; 0
  // without a duration.
  uint32_t GetBitRate(uint32_t track_id, double factor) const;

  // The track's sample playing at time t (seconds): for video and sound a
  // sample counts from a third of its duration late, probed at t plus half
  // a duration; a sample without a duration lasts one second from its
  // start. end() when none.
  Position FindByTime(uint32_t track_id, double t, SampleLookup mode);
  // From `from` back to the nearest record at that offset; the walk stops
  // at the first record.
  Position WalkBackToOffset(Position from, int64_t offset) const;

  // The records, then per-track counts, sizes, data flags and shuffling.
  void Dump(FILE* out) const;

 private:
  SampleMap samples_;
  Position cursor_ = samples_.begin();
  std::map<uint32_t, SamplesTrackRecord> tracks_;
  bool borrowed_;
};

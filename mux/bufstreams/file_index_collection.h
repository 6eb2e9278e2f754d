// Index-collection mode of the file writer: a producer of a stream made of
// 2048-byte sectors reports, through control codes, one entry per unit
// (sector, duration in 90 kHz ticks, flags) and some further tables, and
// every file a split starts gets a node. The entries are kept for the life
// of the writer and freed with it; nothing back-fills pointers into the
// written sectors (their positions inside a sector are not known here), so
// the files the writer produces are the same with or without the mode.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

// Control codes of the mode (the aux code argument).
constexpr uint32_t BS_INDEX_START = 0xF1000u;       // turn the mode on
constexpr uint32_t BS_INDEX_ADD_ENTRY = 0xF2000u;   // data: uint32_t[3] sector, duration, flags
constexpr uint32_t BS_INDEX_FILE_VALUE = 0xF4000u;  // data: uint32_t, kept in the current file's node
constexpr uint32_t BS_INDEX_SUPPRESS = 0xF8000u;    // no close-time pass
constexpr uint32_t BS_INDEX_MARK_COUNT = 0xE0080u;  // append the entry count to the count list
constexpr uint32_t BS_INDEX_NEW_TABLE = 0xE0101u;   // returns the new table's number, or -1
constexpr uint32_t BS_INDEX_TABLE_ADD = 0xE0102u;   // data: uint32_t[2] table, value
constexpr uint32_t BS_INDEX_NEW_TABLE2 = 0xE0201u;  // as BS_INDEX_NEW_TABLE, second set
constexpr uint32_t BS_INDEX_TABLE2_ADD = 0xE0202u;  // as BS_INDEX_TABLE_ADD, second set
constexpr uint32_t BS_INDEX_STORE_ARG = 0xE0203u;   // keeps the arg argument
constexpr uint32_t BS_INDEX_SET_FLAG = 0xE0020u;    // sets a flag

constexpr uint32_t kIndexEntriesMax = 50400;  // per entry list and per further table
constexpr uint32_t kIndexCountsMax = 999;
constexpr uint32_t kIndexFirstTablesMax = 8;
constexpr uint32_t kIndexSecondTablesMax = 32;

struct IndexEntry {
  uint32_t sector;
  uint32_t duration;  // 90 kHz ticks
  uint32_t flags;

  bool operator==(const IndexEntry&) const = default;
};

// One file of the split sequence and the entries reported while it was open.
struct IndexFileNode {
  uint32_t first_entry = 0;
  uint32_t entry_count = 0;
  uint32_t value = 0;  // BS_INDEX_FILE_VALUE
  std::string name;
};

class FileIndexCollection {
 public:
  // Handles one control code; codes of other jobs answer 0 and change
  // nothing. While the mode is off only BS_INDEX_START and BS_INDEX_SUPPRESS
  // act. In the mode, a call that cannot be kept (a full list, a table that
  // does not exist, missing or short data) answers -1 and keeps nothing.
  uint32_t Control(uint32_t code, uint32_t arg, const void* data, uint32_t size, const char* file_name);

  // A split opened the named file: in the mode it gets a node whose first
  // entry is the current entry count. False when the node cannot be kept.
  bool AddFile(const char* file_name);

  bool active() const { return active_; }
  bool suppressed() const { return suppressed_; }
  const std::vector<IndexEntry>& entries() const { return entries_; }
  const std::list<IndexFileNode>& files() const { return files_; }
  const std::vector<uint32_t>& counts() const { return counts_; }
  // The tables of the first (BS_INDEX_NEW_TABLE) or second set.
  const std::vector<std::vector<uint32_t>>& tables(bool second_set) const {
    return second_set ? second_tables_ : first_tables_;
  }
  uint32_t stored_arg() const { return stored_arg_; }
  bool flag() const { return flag_; }

 private:
  uint32_t Start(const char* file_name);
  uint32_t AddEntry(const void* data, uint32_t size);
  uint32_t SetFileValue(const void* data, uint32_t size);
  uint32_t MarkCount();
  static uint32_t NewTable(std::vector<std::vector<uint32_t>>& tables, uint32_t most);
  static uint32_t TableAdd(std::vector<std::vector<uint32_t>>& tables, const void* data, uint32_t size);

  bool active_ = false;
  bool suppressed_ = false;
  std::vector<IndexEntry> entries_;
  std::list<IndexFileNode> files_;  // the current file is the last
  std::vector<uint32_t> counts_;
  std::vector<std::vector<uint32_t>> first_tables_;
  std::vector<std::vector<uint32_t>> second_tables_;
  uint32_t stored_arg_ = 0;
  bool flag_ = false;
};

/*
 * Gathers index data for a writer's output in memory: entries, entry-count marks, two groups of
 * value tables and a list of the files written. Control calls arrive with a code and raw words,
 * and most codes take effect only after a start call has switched the mode on. Entries run on in
 * one sequence across files, while each file node notes where its own share begins and counts it.
 */
#include "mux/bufstreams/file_index_collection.h"

#include <cstring>
#include <new>

#include "mux/bufstreams/bufstream.h"

namespace {

// Reads n u32 words of a control call's data; false when they are not all there.
template <size_t N>
bool read_words(const void* data, uint32_t size, uint32_t (&words)[N]) {
  // A longer block passes and its surplus is ignored; memcpy lets the data be unaligned.
  if (data == nullptr || size < sizeof(words)) return false;
  std::memcpy(words, data, sizeof(words));
  return true;
}

}  // namespace

uint32_t FileIndexCollection::Control(uint32_t code, uint32_t arg, const void* data, uint32_t size,
                                      const char* file_name) {
  switch (code) {
    case BS_INDEX_START:
      return Start(file_name);
    case BS_INDEX_SUPPRESS:
      suppressed_ = true;
      return kAuxOk;
    case BS_INDEX_NEW_TABLE:
    case BS_INDEX_NEW_TABLE2:
      if (!active_) return kAuxFailed;  // no table number to give
      return code == BS_INDEX_NEW_TABLE ? NewTable(first_tables_, kIndexFirstTablesMax)
                                        : NewTable(second_tables_, kIndexSecondTablesMax);
    default:
      break;
  }
  // With the mode off, the remaining codes are accepted and dropped, so a caller need not know
  // whether it is on. The handlers below rely on this check: files_ has a last node only once
  // Start has run.
  if (!active_) return kAuxOk;
  switch (code) {
    case BS_INDEX_ADD_ENTRY:
      return AddEntry(data, size);
    case BS_INDEX_FILE_VALUE:
      return SetFileValue(data, size);
    case BS_INDEX_MARK_COUNT:
      return MarkCount();
    case BS_INDEX_TABLE_ADD:
      return TableAdd(first_tables_, data, size);
    case BS_INDEX_TABLE2_ADD:
      return TableAdd(second_tables_, data, size);
    case BS_INDEX_STORE_ARG:
      stored_arg_ = arg;
      return kAuxOk;
    case BS_INDEX_SET_FLAG:
      flag_ = true;
      return kAuxOk;
    default:
      return kAuxOk;
  }
}

// Everything the mode needs is allocated here, so the calls that follow
// cannot fail for memory; a failure leaves the mode off.
uint32_t FileIndexCollection::Start(const char* file_name) {
  // A repeated start keeps what was gathered.
  if (active_) return kAuxOk;
  try {
    std::vector<IndexEntry> entries;
    entries.reserve(kIndexEntriesMax);
    std::vector<uint32_t> counts;
    counts.reserve(kIndexCountsMax);
    std::list<IndexFileNode> files;
    files.push_back(IndexFileNode{0, 0, 0, file_name != nullptr ? file_name : ""});
    // Members change only after every allocation has succeeded.
    entries_ = std::move(entries);
    counts_ = std::move(counts);
    files_ = std::move(files);
  } catch (const std::bad_alloc&) {
    return kAuxOk;
  }
  active_ = true;
  return kAuxOk;
}

// The new node starts at the current entry total: after 5 entries it holds 5 and a count of 0, and
// later entries count towards it.
bool FileIndexCollection::AddFile(const char* file_name) {
  if (!active_) return true;
  try {
    files_.push_back(
        IndexFileNode{static_cast<uint32_t>(entries_.size()), 0, 0, file_name != nullptr ? file_name : ""});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

uint32_t FileIndexCollection::AddEntry(const void* data, uint32_t size) {
  uint32_t words[3];
  // The limit equals the reserved capacity, so push_back never reallocates.
  if (!read_words(data, size, words) || entries_.size() >= kIndexEntriesMax) return kAuxFailed;
  entries_.push_back(IndexEntry{words[0], words[1], words[2]});
  ++files_.back().entry_count;
  return kAuxOk;
}

uint32_t FileIndexCollection::SetFileValue(const void* data, uint32_t size) {
  uint32_t words[1];
  if (!read_words(data, size, words)) return kAuxFailed;
  files_.back().value = words[0];
  return kAuxOk;
}

uint32_t FileIndexCollection::MarkCount() {
  if (counts_.size() >= kIndexCountsMax) return kAuxFailed;
  // Marks are running totals: marking after 3 entries and again after 2 more stores 3, then 5.
  counts_.push_back(static_cast<uint32_t>(entries_.size()));
  return kAuxOk;
}

uint32_t FileIndexCollection::NewTable(std::vector<std::vector<uint32_t>>& tables, uint32_t most) {
  if (tables.size() >= most) return kAuxFailed;
  try {
    std::vector<uint32_t> table;
    table.reserve(kIndexEntriesMax);
    tables.push_back(std::move(table));
  } catch (const std::bad_alloc&) {
    return kAuxFailed;
  }
  // The answer is the new table's number, counted from 0 within its group; TableAdd expects it as
  // its first word.
  return static_cast<uint32_t>(tables.size() - 1);
}

uint32_t FileIndexCollection::TableAdd(std::vector<std::vector<uint32_t>>& tables, const void* data,
                                       uint32_t size) {
  uint32_t words[2];
  // The words {1, 40} append 40 to the group's second table, and fail if it has fewer than two.
  if (!read_words(data, size, words) || words[0] >= tables.size()) return kAuxFailed;
  std::vector<uint32_t>& table = tables[words[0]];
  if (table.size() >= kIndexEntriesMax) return kAuxFailed;
  table.push_back(words[1]);
  return kAuxOk;
}

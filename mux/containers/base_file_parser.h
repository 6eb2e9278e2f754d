// The frame of a container-file reader: a concrete parser reads the file
// through a byte stream over its source and fills a samples table.
#pragma once

#include <cstdint>
#include <memory>

#include "mux/containers/samples_table.h"
#include "mxf/klv/base_stream.h"

// Base of the positions a container reader seeks to.
class CSeekPosition {
 public:
  virtual ~CSeekPosition() = default;
};

class CBaseFileParser {
 public:
  CBaseFileParser() = default;
  virtual ~CBaseFileParser();
  CBaseFileParser(const CBaseFileParser&) = delete;
  CBaseFileParser& operator=(const CBaseFileParser&) = delete;

  // Reads the file's structure into the samples table.
  virtual int32_t Parse() = 0;
  // Keeps the source, reads it through a new byte stream into a new empty
  // table. 0, -30 for a null name or source, -29 when memory runs out.
  virtual int32_t Open(const char* name, IByteSource* source);
  // Empties the byte stream and the table (nothing to do before Open).
  virtual int32_t Reset();
  // Reads again from the start: the stream rewound, the cursor on the first sample.
  virtual int32_t Rewind();
  // The table's cursor on its first or last sample; null when there is none.
  virtual const SampleRecord* MoveToFirstSample();
  virtual const SampleRecord* MoveToLastSample();
  // Copies a sample's bytes out of the file; 0 or a negative code.
  virtual int32_t ReadSample(const SampleRecord& sample, uint8_t* out, uint32_t size) = 0;

  IByteSource* source() const { return source_; }
  CBaseStream* stream() const { return stream_.get(); }
  CSamplesTable* table() const { return table_.get(); }

 private:
  IByteSource* source_ = nullptr;
  std::unique_ptr<CBaseStream> stream_;
  std::unique_ptr<CSamplesTable> table_;
};

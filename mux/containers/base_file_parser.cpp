/*
 * Opens a source by building a byte stream and a samples table for it, then passes later resets,
 * rewinds and cursor moves on to those two objects. Open comes first: until it succeeds both are
 * null, so the other calls do nothing or return null.
 */
#include "mux/containers/base_file_parser.h"

#include <new>

#include "mux/engine/muxer_records.h"

CBaseFileParser::~CBaseFileParser() = default;

int32_t CBaseFileParser::Open(const char* name, IByteSource* source) {
  if (name == nullptr || source == nullptr) return kMuxNullArgument;
  std::unique_ptr<CBaseStream> stream(new (std::nothrow) CBaseStream());
  std::unique_ptr<CSamplesTable> table(new (std::nothrow) CSamplesTable());
  if (!stream || !table) return kMuxNoMemory;
  int32_t attached = stream->AttachSource(source);
  if (attached < 0) return attached;
  // The members change only once every step that can fail has passed, so a failed Open keeps the
  // earlier stream and table.
  source_ = source;
  stream_ = std::move(stream);
  table_ = std::move(table);
  return kMuxOk;
}

int32_t CBaseFileParser::Reset() {
  // The stream's buffer is its own: freeing it here keeps a reset from leaking it.
  if (stream_) stream_->Reset(true);
  if (table_) table_->Clear();
  return kMuxOk;
}

int32_t CBaseFileParser::Rewind() {
  if (stream_) stream_->Rewind();
  if (table_) table_->MoveCursorToFirst();
  return kMuxOk;
}

const SampleRecord* CBaseFileParser::MoveToFirstSample() {
  return table_ ? table_->MoveCursorToFirst() : nullptr;
}

const SampleRecord* CBaseFileParser::MoveToLastSample() {
  return table_ ? table_->MoveCursorToLast() : nullptr;
}

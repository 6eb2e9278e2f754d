/*
 * Passes picture headers on as reports, and probes a block for H.263 by comparing the source
 * formats of two pictures in a row.
 */
#include "parsing/elementary/h263/h263_parser.h"

namespace SPL_H263 {

bool H263Stream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return HeaderOf<H263HdrPicture>(event) ? OnH263HdrPicture(event, claim) : false;
}

bool H263Stream::OnH263HdrPicture(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return Report(Header, event, claim, 1);
}

bool H263StreamDescriptor::Detect(const uint8_t* data, uint32_t size, int mode) {
  header_.Reset();
  SetDetected(false);  // a probe that fails reports nothing detected
  if (!data) {
    return false;
  }
  H263Parser parser;
  parser.SetData(data, size);
  const uint8_t* first = nullptr;
  // Start codes whose header does not parse are passed over; after the loop first is either null
  // or the place header_ was read from.
  while ((first = parser.FindNextHeader()) && !header_.Parse(first, SPL::BytesFrom(first, data, size))) {
  }
  if (!first || (mode != 1 && first != data)) {
    return false;
  }
  const uint8_t* next = parser.FindNextHeader();
  if (!next) {
    SetDetected(mode != 1);
    return mode != 1;
  }
  SetHeaderBytes(first, static_cast<uint32_t>(next - first));
  H263HdrPicture second;
  // Only the next start code is tried; the search does not go on past a bad one.
  if (!second.Parse(next, SPL::BytesFrom(next, data, size)) || second.source_format != header_.source_format) {
    return false;
  }
  SetDetected(true);
  return true;
}

}  // namespace SPL_H263

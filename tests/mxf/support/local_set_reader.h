// Reads back what the header-metadata classes write: a run of KLV items, and
// the local items of a set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mxf/klv/identifiers.h"
#include "mxf/metadata/coding_settings.h"
#include "mxf/metadata/multiple_descriptor.h"
#include "mxf/metadata/track_info.h"

class CKLVObject;

namespace hmtest {

struct LocalItem {
  uint16_t tag = 0;
  std::vector<uint8_t> value;
};

struct KlvItem {
  uint64_t offset = 0;  // of the key
  std::vector<uint8_t> key;
  uint64_t length = 0;
  uint64_t size = 0;  // key, BER length and value
  std::vector<uint8_t> value;
  // Dictionary name of the key ("" when it has none).
  std::string name;

  // The local items of the value; fails the test when they do not tile it.
  std::vector<LocalItem> Items() const;
  // The value of the item with that tag; fails the test when it is absent.
  std::vector<uint8_t> Item(uint16_t tag) const;
  bool HasItem(uint16_t tag) const;
  std::vector<uint16_t> Tags() const;
  std::vector<uint8_t> InstanceUID() const { return Item(0x3C0A); }
};

// The dictionary names of the items, in order.
inline std::vector<std::string> Names(const std::vector<KlvItem>& items) {
  std::vector<std::string> names;
  for (const KlvItem& item : items) names.push_back(item.name);
  return names;
}

// Splits bytes into consecutive KLV items; fails the test when they do not
// tile the buffer exactly.
std::vector<KlvItem> ParseKlvs(const std::vector<uint8_t>& bytes);

// Sizes object, writes it into a stream of exactly that size and returns the
// bytes; fails the test when the write fails or falls short.
std::vector<uint8_t> Serialise(CKLVObject& object);

uint64_t BigEndian(const std::vector<uint8_t>& bytes, size_t offset = 0, size_t count = 0);
// The 16-byte entries of a batch value; fails the test on a bad header.
std::vector<std::vector<uint8_t>> BatchEntries(const std::vector<uint8_t>& value);
std::vector<uint8_t> Bytes(const uint8_t* data, size_t size);
template <uint32_t N>
std::vector<uint8_t> Bytes(const Identifier<N>& id) {
  return Bytes(id.Data(), id.Size());
}
std::vector<uint8_t> Label(const char* dictionary_name);
// The descriptor request the file writer makes from a track.
MXFDescriptorRequest RequestFor(const MXFTrackInfo& info);
// Coding settings of profile 0 (OP1a) or 3 (OP-Atom).
CMXFCodingSettings ProfileSettings(uint32_t profile);

}  // namespace hmtest

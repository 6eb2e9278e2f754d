/*
 * Turns serialised metadata back into items that tests can inspect, and produces those bytes in
 * the first place. ParseKlvs cuts a buffer into KLV items, and an item's value is cut further into
 * tagged local items or batch entries. Malformed input fails the running test, but the functions
 * still return what they had read up to that point, so callers may receive a partial list.
 */
#include "local_set_reader.h"

#include <gtest/gtest.h>

#include "mxf/klv/base_stream.h"
#include "mxf/klv/klv_object.h"
#include "mxf/file/mxf_file.h"
#include "mxf/klv/ul_dictionary.h"

namespace hmtest {

// A count of 0 means everything from offset to the end. Bytes 01 02 give 258. The loop also stops
// at the end of the vector, so a read that is too long fails the test without touching memory
// outside it.
uint64_t BigEndian(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
  if (count == 0) count = bytes.size() - offset;
  EXPECT_LE(offset + count, bytes.size());
  EXPECT_LE(count, 8u);
  uint64_t value = 0;
  for (size_t i = 0; i < count && offset + i < bytes.size(); ++i) value = (value << 8) | bytes[offset + i];
  return value;
}

std::vector<uint8_t> Bytes(const uint8_t* data, size_t size) {
  return std::vector<uint8_t>(data, data + size);
}

std::vector<uint8_t> Label(const char* dictionary_name) {
  const uint8_t* label = mxf_ul_by_name(dictionary_name);
  EXPECT_NE(label, nullptr) << dictionary_name;
  // An unknown name yields 16 zero bytes, which keeps the result at the length of a label.
  return label != nullptr ? Bytes(label, 16) : std::vector<uint8_t>(16, 0);
}

MXFDescriptorRequest RequestFor(const MXFTrackInfo& info) {
  return CMXFFile::DescriptorRequestFor(info);
}

CMXFCodingSettings ProfileSettings(uint32_t profile) {
  CMXFCodingSettings settings;
  EXPECT_EQ(settings.SetProfile(profile, false), 0);
  return settings;
}

std::vector<KlvItem> ParseKlvs(const std::vector<uint8_t>& bytes) {
  std::vector<KlvItem> items;
  size_t at = 0;
  while (at < bytes.size()) {
    KlvItem item;
    item.offset = at;
    // The smallest item is 17 bytes: a 16-byte key and one length byte.
    if (at + 17 > bytes.size()) {
      ADD_FAILURE() << "truncated KLV at " << at;
      break;
    }
    item.key.assign(bytes.begin() + at, bytes.begin() + at + 16);
    const uint8_t first = bytes[at + 16];
    size_t length_size = 1;
    // With the top bit set, the low seven bits say how many length bytes follow: 83 00 01 00 means
    // three bytes holding 256, so length_size is 4 and the value starts 20 bytes after the key.
    // Otherwise the byte is the length itself.
    if (first & 0x80) {
      length_size = 1 + (first & 0x7F);
      item.length = BigEndian(bytes, at + 17, length_size - 1);
    } else {
      item.length = first;
    }
    const size_t value_at = at + 16 + length_size;
    if (value_at + item.length > bytes.size()) {
      ADD_FAILURE() << "KLV at " << at << " overruns the buffer";
      break;
    }
    item.value.assign(bytes.begin() + value_at, bytes.begin() + value_at + item.length);
    item.size = 16 + length_size + item.length;
    Identifier<16u> key;
    key.Assign(item.key.data());
    const char* name = mxf_ul_name_of(&key);
    item.name = name != nullptr ? name : "";
    items.push_back(std::move(item));
    // Reads the length from the stored item, since the local one has been moved from.
    at = value_at + items.back().length;
  }
  return items;
}

std::vector<LocalItem> KlvItem::Items() const {
  std::vector<LocalItem> items;
  size_t at = 0;
  while (at < value.size()) {
    if (at + 4 > value.size()) {
      ADD_FAILURE() << name << ": truncated local item header";
      break;
    }
    // Each local item is a 2-byte tag, a 2-byte length and the value, so a 16-byte value takes up
    // 20 bytes.
    LocalItem item;
    item.tag = static_cast<uint16_t>(BigEndian(value, at, 2));
    const size_t length = BigEndian(value, at + 2, 2);
    if (at + 4 + length > value.size()) {
      ADD_FAILURE() << name << ": local item " << std::hex << item.tag << " overruns the set";
      break;
    }
    item.value.assign(value.begin() + at + 4, value.begin() + at + 4 + length);
    items.push_back(std::move(item));
    at += 4 + length;
  }
  return items;
}

bool KlvItem::HasItem(uint16_t tag) const {
  // The value is parsed afresh on every call, so even this query fails the test on a malformed
  // set.
  for (const LocalItem& item : Items()) {
    if (item.tag == tag) return true;
  }
  return false;
}

std::vector<uint8_t> KlvItem::Item(uint16_t tag) const {
  // With a repeated tag, the first item wins.
  for (const LocalItem& item : Items()) {
    if (item.tag == tag) return item.value;
  }
  ADD_FAILURE() << name << " has no item " << std::hex << tag;
  return {};
}

std::vector<uint16_t> KlvItem::Tags() const {
  std::vector<uint16_t> tags;
  for (const LocalItem& item : Items()) tags.push_back(item.tag);
  return tags;
}

std::vector<std::vector<uint8_t>> BatchEntries(const std::vector<uint8_t>& value) {
  std::vector<std::vector<uint8_t>> entries;
  if (value.size() < 8) {
    ADD_FAILURE() << "batch shorter than its header";
    return entries;
  }
  const uint64_t count = BigEndian(value, 0, 4);
  const uint64_t item_size = BigEndian(value, 4, 4);
  // An empty batch must end after its 8-byte header; its item size is not checked.
  if (count == 0) {
    EXPECT_EQ(value.size(), 8u);
    return entries;
  }
  EXPECT_EQ(item_size, 16u);
  EXPECT_EQ(value.size(), 8 + count * 16);
  // The second condition stops at the last whole entry when the count promises more than the value
  // holds.
  for (size_t i = 0; i < count && 8 + 16 * (i + 1) <= value.size(); ++i) {
    entries.emplace_back(value.begin() + 8 + 16 * i, value.begin() + 8 + 16 * (i + 1));
  }
  return entries;
}

std::vector<uint8_t> Serialise(CKLVObject& object) {
  // Sizes must be worked out first, because the buffer is allocated from GetTotalSize and the
  // bytes written are compared with it.
  object.CalcSize(true);
  CBaseStream stream;
  EXPECT_EQ(stream.Allocate(object.GetTotalSize()), 0);
  EXPECT_GE(object.Write(&stream), 0);
  EXPECT_EQ(stream.GetBytesWritten(), object.GetTotalSize()) << object.GetName();
  const uint8_t* data = stream.GetBuffer();
  // Copies the bytes out, as the stream and its buffer end with this function.
  return std::vector<uint8_t>(data, data + stream.GetBytesWritten());
}

}  // namespace hmtest

/*
 * Turns nested MPEG-4 descriptors into objects and such objects back into bytes. ParseDescriptors
 * walks sibling descriptors and passes each one that parses to a virtual handler. An IOD, OD or ES
 * descriptor reads its own fields, then runs the same walk over the rest of its body, so its
 * overridden handlers collect the children. A decoder configuration parses its specific info
 * directly instead, since that needs the object and stream types just read. Parse methods start
 * from a cleared object and set valid only after the descriptor's own fields are accepted. Write
 * methods nest through WriteDescriptor, which fills in each length once the body is known.
 */
#include "parsing/elementary/mpeg4/mpeg4_descriptors.h"

#include <memory>

#include "parsing/core/bitstream_reader.h"
#include "parsing/elementary/mpeg4/mpeg4_fields.h"

namespace SPL_MPEG4 {
namespace {

// Bounds URLs as well as descriptor bodies, since both are counted by a single byte.
constexpr uint32_t kMaxLength = 255;
// A 5-bit object type of 31 means that 6 more bits follow, holding the type less 32: a 6-bit value
// of 10 gives type 42.
constexpr uint8_t kAudioObjectTypeEscape = 31;
// With this index the frequency itself follows as a 24-bit number instead of being looked up in
// the table.
constexpr uint8_t kExplicitFrequency = 15;
// Indexes 0 to 12; 13 and 14 are reserved.
constexpr uint32_t kSamplingFrequencies[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint8_t kAudioObjectType = 0x40;
constexpr uint8_t kAudioStreamType = 5;
constexpr uint8_t kAVCObjectType = 0x21;
constexpr uint8_t kVisualStreamType = 4;

// The body of a descriptor with this tag that lies whole inside the data,
// read by reader; its size is the descriptor's length byte.
bool OpenDescriptor(const uint8_t* data, uint32_t size, uint8_t tag, SPL::BitstreamReader& reader,
                    uint32_t* bodySize) {
  // The order matters: the pointer and size are tested before the tag and length bytes are read. A
  // length byte of 10 needs a size of at least 12.
  if (!data || size < 2 || data[0] != tag || uint32_t{data[1]} + 2 > size) {
    return false;
  }
  *bodySize = data[1];
  // The reader is given the body alone, so a field that runs past it counts as an overrun even
  // when sibling descriptors follow in the data.
  reader.SetData(data + 2, *bodySize);
  return true;
}

// The bytes of the body after what the reader has taken.
const uint8_t* Rest(const uint8_t* data, const SPL::BitstreamReader& reader, uint32_t bodySize,
                    uint32_t* restSize) {
  // Call this only after IsOverrun() was found false: the subtraction below relies on used being
  // no larger than bodySize. The fields read before must also end on a byte boundary, as the fixed
  // fields of each caller do.
  const uint32_t used = reader.GetBytePosition();
  *restSize = bodySize - used;
  return data + 2 + used;
}

// An optional URL: length byte and that many characters.
bool ReadURL(SPL::BitstreamReader& reader, std::string* url) {
  const uint32_t length = reader.ReadBits(8);
  url->clear();
  // The overrun test ends the loop early when the length byte promises more characters than the
  // body holds.
  for (uint32_t i = 0; i < length && !reader.IsOverrun(); ++i) {
    url->push_back(static_cast<char>(reader.ReadBits(8)));
  }
  return !reader.IsOverrun();
}

void WriteURL(SPL::BitstreamWriter& writer, const std::string& url) {
  // The size is cut to one byte here, so callers must refuse URLs longer than kMaxLength first;
  // 256 characters would be announced as 0.
  writer.WriteByte(static_cast<uint8_t>(url.size()));
  writer.WriteBytes(reinterpret_cast<const uint8_t*>(url.data()), static_cast<uint32_t>(url.size()));
}

// Tag, a reserved length byte, the body, then the body's length written
// into the reserved byte. Fails when the writer ran out of room or the
// body does not fit a one-byte length.
template <typename Body>
bool WriteDescriptor(SPL::BitstreamWriter& writer, uint8_t tag, Body&& body) {
  writer.WriteByte(tag);
  const uint32_t lengthAt = writer.GetPosition();
  // The body callback may itself call WriteDescriptor, so a parent's length comes to include the
  // tags and lengths of its children.
  if (writer.SkipBytes(1) != 0 || !body()) {
    return false;
  }
  const uint32_t end = writer.GetPosition();
  // The length byte itself is not counted. With the tag at position 0, lengthAt is 1; a 13-byte
  // body ends at 15, and 15 - 1 - 1 gives 13.
  const uint32_t length = end - lengthAt - 1;
  // Checked before going back, so a length is filled in only for a complete body. On failure the
  // tag and part of the body may already be in the writer; callers must drop that output.
  if (writer.HasOverflowed() || length > kMaxLength) {
    return false;
  }
  writer.SetPosition(lengthAt);
  writer.WriteByte(static_cast<uint8_t>(length));
  // Back to the end of the body, so that the next descriptor does not overwrite this one.
  writer.SetPosition(end);
  return true;
}

// Zero bits up to the next byte boundary after bits written.
void PadToByte(SPL::BitstreamWriter& writer, uint32_t bits) {
  // The outer modulo turns a full 8 into 0: 13 bits need 3 more, while 16 bits need none.
  writer.WriteBits(0, static_cast<uint8_t>((8 - bits % 8) % 8));
}

template <typename Descriptor, typename Handler>
bool ParseInto(const uint8_t* data, uint32_t size, uint32_t* consumed, Handler&& handler) {
  // On the heap: a descriptor can hold a few tens of kilobytes, and the
  // walk recurses into nested descriptors.
  auto descriptor = std::make_unique<Descriptor>();
  if (!descriptor->Parse(data, size, consumed)) {
    return false;
  }
  // The descriptor lives only until this function returns, so a handler that wants to keep it must
  // copy it, as the overrides in the descriptor classes do.
  handler(*descriptor);
  return true;
}

bool WriteESList(SPL::BitstreamWriter& writer, const std::list<MPEG4DescriptorES>& list) {
  for (const MPEG4DescriptorES& descriptor : list) {
    if (!descriptor.Write(writer)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The handlers are virtual calls on this object, so a descriptor class that walks its own body
// receives its children through its overrides, while kinds it does not override are parsed and
// dropped. Nesting ends by itself, because each level works on a body at least two bytes shorter
// than the descriptor around it.
void MPEG4DescriptorParser::ParseDescriptors(const uint8_t* data, uint32_t size) {
  if (!data) {
    return;
  }
  uint32_t at = 0;
  // at never passes size, so the subtraction cannot wrap. A single leftover byte cannot hold a tag
  // and a length, and is ignored.
  while (size - at >= 2) {
    const uint8_t* descriptor = data + at;
    const uint32_t left = size - at;
    uint32_t consumed = 0;
    bool parsed = false;
    switch (descriptor[0]) {
      case MPEG4DescriptorIOD::kTag:
        parsed = ParseInto<MPEG4DescriptorIOD>(descriptor, left, &consumed, [this](auto& d) { OnIOD(d); });
        break;
      case MPEG4DescriptorOD::kTag:
        parsed = ParseInto<MPEG4DescriptorOD>(descriptor, left, &consumed, [this](auto& d) { OnOD(d); });
        break;
      case MPEG4DescriptorES::kTag:
        parsed = ParseInto<MPEG4DescriptorES>(descriptor, left, &consumed, [this](auto& d) { OnES(d); });
        break;
      case MPEG4DescriptorSLConfig::kTag:
        parsed = ParseInto<MPEG4DescriptorSLConfig>(descriptor, left, &consumed,
                                                    [this](auto& d) { OnSLConfig(d); });
        break;
      case MPEG4DescriptorDecoderConfig::kTag:
        parsed = ParseInto<MPEG4DescriptorDecoderConfig>(descriptor, left, &consumed,
                                                         [this](auto& d) { OnDecoderConfig(d); });
        break;
      default:
        break;
    }
    // Either way the step is at least 2, so the walk always advances. An unknown tag with length
    // byte 5 is passed over in 7 bytes.
    const uint32_t step = parsed ? consumed : uint32_t{descriptor[1]} + 2;
    // A descriptor that claims more than is left ends the walk: with 4 bytes left and a step of 7,
    // at moves by 4 and reaches size.
    at += step < left ? step : left;
  }
}

// SLConfigDescriptor

void MPEG4DescriptorSLConfig::Reset() { *this = MPEG4DescriptorSLConfig(); }

// Predefined value 0 spells out the whole configuration, 16 bytes with the predefined byte; 1 and
// 2 imply it and store only what the later conditions ask for. A failed parse may leave some
// fields filled in, but valid stays 0, and consumed is set only on success.
bool MPEG4DescriptorSLConfig::Parse(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  Reset();
  SPL::BitstreamReader reader;
  uint32_t bodySize = 0;
  if (!OpenDescriptor(data, size, kTag, reader, &bodySize)) {
    return false;
  }
  predefined = Read<uint8_t>(reader, 8);
  switch (predefined) {
    case 0:
      useAccessUnitStartFlag = Read<uint8_t>(reader, 1);
      useAccessUnitEndFlag = Read<uint8_t>(reader, 1);
      useRandomAccessPointFlag = Read<uint8_t>(reader, 1);
      hasRandomAccessUnitsOnlyFlag = Read<uint8_t>(reader, 1);
      usePaddingFlag = Read<uint8_t>(reader, 1);
      useTimeStampsFlag = Read<uint8_t>(reader, 1);
      useIdleFlag = Read<uint8_t>(reader, 1);
      durationFlag = Read<uint8_t>(reader, 1);
      timeStampResolution = reader.ReadBits(32);
      OCRResolution = reader.ReadBits(32);
      timeStampLength = Read<uint8_t>(reader, 8);
      OCRLength = Read<uint8_t>(reader, 8);
      AU_Length = Read<uint8_t>(reader, 8);
      instantBitrateLength = Read<uint8_t>(reader, 8);
      degradationPriorityLength = Read<uint8_t>(reader, 4);
      AU_seqNumLength = Read<uint8_t>(reader, 5);
      packetSeqNumLength = Read<uint8_t>(reader, 5);
      // These two reserved bits complete the last byte, so the optional fields below start on a
      // byte boundary.
      reader.SkipBits(2);
      break;
    case 1:  // null SL packet header
      // useTimeStampsFlag stays 0 here, so two 32-bit start stamps are still read below. Such a
      // body has 1 + 4 + 4 = 9 bytes.
      timeStampResolution = 1000;
      timeStampLength = 32;
      break;
    case 2:  // time stamps only
      useTimeStampsFlag = 1;
      break;
    default:  // reserved: the packet header layout is unknown
      return false;
  }
  // Must come before the start stamps are read, since timeStampLength is used there as a bit count
  // for 64-bit fields.
  if (timeStampLength > kMaxStampLength || OCRLength > kMaxStampLength || AU_Length > 32 ||
      instantBitrateLength > 32) {
    return false;
  }
  if (durationFlag) {
    timeScale = reader.ReadBits(32);
    accessUnitDuration = Read<uint16_t>(reader, 16);
    compositionUnitDuration = Read<uint16_t>(reader, 16);
  }
  // Without time stamps in the packets, the configuration itself carries the starting ones, each
  // timeStampLength bits wide.
  if (!useTimeStampsFlag) {
    startDecodingTimeStamp = ReadWide(reader, timeStampLength);
    startCompositionTimeStamp = ReadWide(reader, timeStampLength);
  }
  if (reader.IsOverrun()) {
    return false;
  }
  valid = 1;
  *consumed = bodySize + 2;
  return true;
}

// Values implied by a nonzero predefined are not written, yet the flags and timeStampLength still
// decide which optional fields follow. An object filled by hand must therefore set them as Parse
// would, for instance timeStampLength 32 for predefined 1.
bool MPEG4DescriptorSLConfig::Write(SPL::BitstreamWriter& writer) const {
  return WriteDescriptor(writer, kTag, [&] {
    writer.WriteByte(predefined);
    if (predefined == 0) {
      // The order of this list is the bit order, highest bit first, and must match the reads in
      // Parse.
      for (uint8_t flag : {useAccessUnitStartFlag, useAccessUnitEndFlag, useRandomAccessPointFlag,
                           hasRandomAccessUnitsOnlyFlag, usePaddingFlag, useTimeStampsFlag, useIdleFlag,
                           durationFlag}) {
        writer.WriteBits(flag, 1);
      }
      writer.WriteBits(timeStampResolution, 32);
      writer.WriteBits(OCRResolution, 32);
      writer.WriteBits(timeStampLength, 8);
      writer.WriteBits(OCRLength, 8);
      writer.WriteBits(AU_Length, 8);
      writer.WriteBits(instantBitrateLength, 8);
      writer.WriteBits(degradationPriorityLength, 4);
      writer.WriteBits(AU_seqNumLength, 5);
      writer.WriteBits(packetSeqNumLength, 5);
      // Reserved bits are written as ones; Parse skips them without looking.
      writer.WriteBits(3, 2);
    }
    if (durationFlag) {
      writer.WriteBits(timeScale, 32);
      writer.WriteBits(accessUnitDuration, 16);
      writer.WriteBits(compositionUnitDuration, 16);
    }
    if (!useTimeStampsFlag) {
      const uint32_t length = timeStampLength < kMaxStampLength ? timeStampLength : kMaxStampLength;
      writer.WriteBits(startDecodingTimeStamp, static_cast<uint8_t>(length));
      writer.WriteBits(startCompositionTimeStamp, static_cast<uint8_t>(length));
      // Everything before the stamps fills whole bytes, so only their bits count. Two stamps of 33
      // bits make 66, and 6 zero bits bring them to 9 bytes.
      PadToByte(writer, 2 * length);
    }
    return true;
  });
}

// DecoderSpecificInfo and its configurations

bool MPEG4ConfigAudioSpecific::Parse(const uint8_t* data, uint32_t size) {
  *this = MPEG4ConfigAudioSpecific();
  SPL::BitstreamReader reader;
  reader.SetData(data, size);
  // As an example, the bytes 0x12 0x10 split into 00010, 0100 and 0010: object type 2, frequency
  // index 4, which is 44100 Hz, and channel configuration 2.
  audioObjectType = Read<uint8_t>(reader, 5);
  if (audioObjectType == kAudioObjectTypeEscape) {
    audioObjectType = static_cast<uint8_t>(32 + reader.ReadBits(6));
  }
  samplingFrequencyIndex = Read<uint8_t>(reader, 4);
  if (samplingFrequencyIndex == kExplicitFrequency) {
    // The reserved indexes 13 and 14 match neither branch: the frequency stays 0 and the parse
    // goes on.
    samplingFrequency = reader.ReadBits(24);
  } else if (samplingFrequencyIndex < 13) {
    samplingFrequency = kSamplingFrequencies[samplingFrequencyIndex];
  }
  channelConfiguration = Read<uint8_t>(reader, 4);
  if (reader.IsOverrun()) {
    return false;
  }
  // The whole body is kept, not just the leading fields, so that Write can give back what follows
  // them. At most kMaxBytes are kept, the size of the array.
  configSize = size < kMaxBytes ? size : kMaxBytes;
  std::copy(data, data + configSize, configBytes.begin());
  valid = 1;
  return true;
}

bool MPEG4ConfigAudioSpecific::Write(SPL::BitstreamWriter& writer) const {
  // Once a parse has succeeded configSize is not 0, so later changes to the single fields do not
  // reach the output. To write from the fields, configSize must be 0.
  if (configSize != 0) {
    return writer.WriteBytes(configBytes.data(), configSize) == 0;
  }
  // Counts the bits written, for the padding at the end: 13 bits take 3 more, and 37 bits with an
  // explicit frequency also take 3.
  uint32_t bits = 5 + 4 + 4;
  if (audioObjectType >= 32) {
    writer.WriteBits(kAudioObjectTypeEscape, 5);
    writer.WriteBits(audioObjectType - 32u, 6);
    bits += 6;
  } else {
    writer.WriteBits(audioObjectType, 5);
  }
  writer.WriteBits(samplingFrequencyIndex, 4);
  if (samplingFrequencyIndex == kExplicitFrequency) {
    writer.WriteBits(samplingFrequency, 24);
    bits += 24;
  }
  writer.WriteBits(channelConfiguration, 4);
  PadToByte(writer, bits);
  return !writer.HasOverflowed();
}

bool MPEG4ConfigAVCSpecific::Parse(const uint8_t* data, uint32_t size) {
  *this = MPEG4ConfigAVCSpecific();
  // Six bytes hold the fixed fields up to and including the number of sequence parameter sets.
  if (!data || size < 6) {
    return false;
  }
  // Write takes the part after the parameter sets from this copy. It is filled before the checks,
  // so it means something only when valid is set.
  bytes.assign(data, data + size);
  SPL::BitstreamReader reader;
  reader.SetData(data, size);
  configurationVersion = Read<uint8_t>(reader, 8);
  AVCProfileIndication = Read<uint8_t>(reader, 8);
  profile_compatibility = Read<uint8_t>(reader, 8);
  AVCLevelIndication = Read<uint8_t>(reader, 8);
  const uint32_t reserved6 = reader.ReadBits(6);
  lengthSizeMinusOne = Read<uint8_t>(reader, 2);
  const uint32_t reserved3 = reader.ReadBits(3);
  numOfSequenceParameterSets = Read<uint8_t>(reader, 5);
  // Write always puts ones in these reserved bits, so a record with other values could not be
  // given back unchanged. When refused here, it is kept as generic bytes by the caller.
  if (reserved6 != 0x3F || reserved3 != 0x7) {
    return false;
  }
  uint32_t at = 6;
  // Each set: a 16-bit length and that many bytes, inside the record.
  const auto readSets = [&](uint32_t count, std::array<ParameterSet, kMaxParameterSets>& sets) {
    // This can only stop picture parameter sets: their count has 8 bits, while the sequence count
    // has 5 and ends at 31.
    if (count > kMaxParameterSets) {
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      // at never exceeds size, because each length is checked against what is left before at moves
      // on; the subtraction cannot wrap.
      if (size - at < 2) {
        return false;
      }
      // High byte first: 0x00 0x19 is a length of 25.
      const uint32_t length = uint32_t{data[at]} << 8 | data[at + 1];
      at += 2;
      // The first test keeps the copy inside the record, the second inside the fixed slot.
      if (length > size - at || length > kMaxParameterSetSize) {
        return false;
      }
      sets[i].length = length;
      std::copy(data + at, data + at + length, sets[i].data.begin());
      at += length;
    }
    return true;
  };
  // The test of at makes sure that the byte with the number of picture parameter sets exists
  // before it is read.
  if (!readSets(numOfSequenceParameterSets, sequenceParameterSets) || at >= size) {
    return false;
  }
  numOfPictureParameterSets = data[at++];
  if (!readSets(numOfPictureParameterSets, pictureParameterSets)) {
    return false;
  }
  valid = 1;
  return true;
}

bool MPEG4ConfigAVCSpecific::Write(SPL::BitstreamWriter& writer) const {
  writer.WriteByte(configurationVersion);
  writer.WriteByte(AVCProfileIndication);
  writer.WriteByte(profile_compatibility);
  writer.WriteByte(AVCLevelIndication);
  writer.WriteBits(0x3F, 6);
  writer.WriteBits(lengthSizeMinusOne, 2);
  writer.WriteBits(0x7, 3);
  writer.WriteBits(numOfSequenceParameterSets, 5);
  // Follows the same count as at in Parse, starting after the 6 fixed bytes, to find where the
  // kept tail begins in bytes.
  uint32_t written = 6;
  const auto writeSets = [&](uint32_t count, const std::array<ParameterSet, kMaxParameterSets>& sets) {
    for (uint32_t i = 0; i < count && i < kMaxParameterSets; ++i) {
      writer.WriteWord(static_cast<uint16_t>(sets[i].length));
      writer.WriteBytes(sets[i].data.data(), sets[i].length);
      written += 2 + sets[i].length;
    }
  };
  writeSets(numOfSequenceParameterSets, sequenceParameterSets);
  writer.WriteByte(numOfPictureParameterSets);
  ++written;
  writeSets(numOfPictureParameterSets, pictureParameterSets);
  // What follows the parameter sets (the extension of the high profiles)
  // goes back as it was read.
  if (bytes.size() > written) {
    writer.WriteBytes(bytes.data() + written, static_cast<uint32_t>(bytes.size() - written));
  }
  return !writer.HasOverflowed();
}

void MPEG4DescriptorDecoderSpecificInfo::Reset() {
  audioConfig = MPEG4ConfigAudioSpecific();
  avcConfig = MPEG4ConfigAVCSpecific();
  genericConfig.Reset();
  valid = 0;
}

// Fails only when the descriptor itself cannot be opened. After success exactly one of the three
// configurations is valid, so Write puts out a single body.
bool MPEG4DescriptorDecoderSpecificInfo::Parse(const uint8_t* data, uint32_t size, uint32_t* consumed,
                                               uint8_t objectTypeIndication, uint8_t streamType) {
  Reset();
  SPL::BitstreamReader reader;
  uint32_t bodySize = 0;
  if (!OpenDescriptor(data, size, kTag, reader, &bodySize)) {
    return false;
  }
  const uint8_t* body = data + 2;
  bool understood = false;
  // Both types must match, so the same object type in another kind of stream goes to the generic
  // bytes.
  if (objectTypeIndication == kAudioObjectType && streamType == kAudioStreamType) {
    understood = audioConfig.Parse(body, bodySize);
  } else if (objectTypeIndication == kAVCObjectType && streamType == kVisualStreamType) {
    understood = avcConfig.Parse(body, bodySize);
  }
  // A body that is not understood is kept as it is, so it is written back.
  if (!understood) {
    genericConfig.bytes.assign(body, body + bodySize);
    genericConfig.valid = 1;
  }
  valid = 1;
  *consumed = bodySize + 2;
  return true;
}

bool MPEG4DescriptorDecoderSpecificInfo::Write(SPL::BitstreamWriter& writer) const {
  return WriteDescriptor(writer, kTag, [&] {
    if (audioConfig.valid && !audioConfig.Write(writer)) {
      return false;
    }
    if (avcConfig.valid && !avcConfig.Write(writer)) {
      return false;
    }
    if (genericConfig.valid) {
      // The result is not tested here because WriteDescriptor checks the writer for overflow after
      // the body.
      writer.WriteBytes(genericConfig.bytes.data(), static_cast<uint32_t>(genericConfig.bytes.size()));
    }
    return true;
  });
}

// DecoderConfigDescriptor

void MPEG4DescriptorDecoderConfig::Reset() {
  objectTypeIndication = streamType = upStream = 0;
  bufferSizeDB = maxBitrate = avgBitrate = 0;
  decoderSpecificInfo.Reset();
  valid = 0;
}

bool MPEG4DescriptorDecoderConfig::Parse(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  Reset();
  SPL::BitstreamReader reader;
  uint32_t bodySize = 0;
  if (!OpenDescriptor(data, size, kTag, reader, &bodySize)) {
    return false;
  }
  objectTypeIndication = Read<uint8_t>(reader, 8);
  streamType = Read<uint8_t>(reader, 6);
  upStream = Read<uint8_t>(reader, 1);
  reader.SkipBits(1);
  bufferSizeDB = reader.ReadBits(24);
  maxBitrate = reader.ReadBits(32);
  avgBitrate = reader.ReadBits(32);
  // The fixed fields take 13 bytes. This test also meets the condition that Rest sets.
  if (reader.IsOverrun()) {
    return false;
  }
  uint32_t restSize = 0;
  const uint8_t* rest = Rest(data, reader, bodySize, &restSize);
  uint32_t taken = 0;
  // The result is left aside on purpose of the format: specific info is optional, and when it is
  // absent its valid stays 0 and Write leaves it out.
  decoderSpecificInfo.Parse(rest, restSize, &taken, objectTypeIndication, streamType);
  valid = 1;
  *consumed = bodySize + 2;
  return true;
}

bool MPEG4DescriptorDecoderConfig::Write(SPL::BitstreamWriter& writer) const {
  return WriteDescriptor(writer, kTag, [&] {
    writer.WriteByte(objectTypeIndication);
    writer.WriteBits(streamType, 6);
    writer.WriteBits(upStream, 1);
    writer.WriteBits(1, 1);
    writer.WriteBits(bufferSizeDB, 24);
    writer.WriteBits(maxBitrate, 32);
    writer.WriteBits(avgBitrate, 32);
    return !decoderSpecificInfo.IsValid() || decoderSpecificInfo.Write(writer);
  });
}

// ES_Descriptor

void MPEG4DescriptorES::Reset() {
  ES_ID = 0;
  streamDependenceFlag = URL_Flag = OCRstreamFlag = streamPriority = 0;
  dependsOn_ES_ID = OCR_ES_Id = 0;
  URLstring.clear();
  slConfig.Reset();
  decoderConfig.Reset();
  valid = 0;
}

// The body is at least 3 bytes, the ES_ID and one byte of flags and priority; the flags decide
// which of the optional fields follow, in this fixed order.
bool MPEG4DescriptorES::Parse(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  Reset();
  SPL::BitstreamReader reader;
  uint32_t bodySize = 0;
  if (!OpenDescriptor(data, size, kTag, reader, &bodySize)) {
    return false;
  }
  ES_ID = Read<uint16_t>(reader, 16);
  streamDependenceFlag = Read<uint8_t>(reader, 1);
  URL_Flag = Read<uint8_t>(reader, 1);
  OCRstreamFlag = Read<uint8_t>(reader, 1);
  streamPriority = Read<uint8_t>(reader, 5);
  if (streamDependenceFlag) {
    dependsOn_ES_ID = Read<uint16_t>(reader, 16);
  }
  if (URL_Flag && !ReadURL(reader, &URLstring)) {
    return false;
  }
  if (OCRstreamFlag) {
    OCR_ES_Id = Read<uint16_t>(reader, 16);
  }
  if (reader.IsOverrun()) {
    return false;
  }
  // Set before the children are walked: a child that is absent or does not parse leaves its own
  // object invalid but does not fail this descriptor.
  valid = 1;
  uint32_t restSize = 0;
  const uint8_t* rest = Rest(data, reader, bodySize, &restSize);
  ParseDescriptors(rest, restSize);
  *consumed = bodySize + 2;
  return true;
}

bool MPEG4DescriptorES::Write(SPL::BitstreamWriter& writer) const {
  // Refused before anything is written, as WriteURL relies on the size fitting its length byte.
  if (URL_Flag && URLstring.size() > kMaxLength) {
    return false;
  }
  return WriteDescriptor(writer, kTag, [&] {
    writer.WriteWord(ES_ID);
    writer.WriteBits(streamDependenceFlag, 1);
    writer.WriteBits(URL_Flag, 1);
    writer.WriteBits(OCRstreamFlag, 1);
    writer.WriteBits(streamPriority, 5);
    if (streamDependenceFlag) {
      writer.WriteWord(dependsOn_ES_ID);
    }
    if (URL_Flag) {
      WriteURL(writer, URLstring);
    }
    if (OCRstreamFlag) {
      writer.WriteWord(OCR_ES_Id);
    }
    // The decoder configuration goes first whatever order the children were read in. Only these
    // two kinds are kept, so other children do not reappear in the output.
    return (!decoderConfig.IsValid() || decoderConfig.Write(writer)) &&
           (!slConfig.IsValid() || slConfig.Write(writer));
  });
}

// ObjectDescriptor

void MPEG4DescriptorOD::Clear() {
  ObjectDescriptorID = 0;
  URL_Flag = 0;
  URLstring.clear();
  esDescriptors.clear();
  valid = 0;
}

bool MPEG4DescriptorOD::Parse(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  Clear();
  SPL::BitstreamReader reader;
  uint32_t bodySize = 0;
  if (!OpenDescriptor(data, size, kTag, reader, &bodySize)) {
    return false;
  }
  // 10 bits of ID, the flag and 5 reserved bits make two whole bytes, so a URL or the ES
  // descriptors start on a byte boundary.
  ObjectDescriptorID = Read<uint16_t>(reader, 10);
  URL_Flag = Read<uint8_t>(reader, 1);
  reader.SkipBits(5);
  if ((URL_Flag && !ReadURL(reader, &URLstring)) || reader.IsOverrun()) {
    return false;
  }
  valid = 1;
  uint32_t restSize = 0;
  const uint8_t* rest = Rest(data, reader, bodySize, &restSize);
  // Each ES descriptor that parses comes back through OnES and is appended, so the list keeps the
  // order of the stream.
  ParseDescriptors(rest, restSize);
  *consumed = bodySize + 2;
  return true;
}

bool MPEG4DescriptorOD::Write(SPL::BitstreamWriter& writer) const {
  if (URL_Flag && URLstring.size() > kMaxLength) {
    return false;
  }
  return WriteDescriptor(writer, kTag, [&] {
    writer.WriteBits(ObjectDescriptorID, 10);
    writer.WriteBits(URL_Flag, 1);
    writer.WriteBits(0x1F, 5);
    if (URL_Flag) {
      WriteURL(writer, URLstring);
    }
    return WriteESList(writer, esDescriptors);
  });
}

// Only the ES list changes; the ID and URL of this object stay. With entries 1 and 2 here and 2
// and 3 in other, the result is 1, the new 2, then 3.
void MPEG4DescriptorOD::Update(const MPEG4DescriptorOD& other) {
  for (const MPEG4DescriptorES& incoming : other.esDescriptors) {
    bool replaced = false;
    for (MPEG4DescriptorES& kept : esDescriptors) {
      if (kept.ES_ID == incoming.ES_ID) {
        // Replaced in place, so the entry keeps its position. If the list holds an ES_ID twice,
        // only the first is replaced.
        kept = incoming;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // Added through the virtual handler, so an override of OnES sees new entries but not
      // replaced ones.
      OnES(incoming);
    }
  }
}

// IOD descriptor with its InitialObjectDescriptor

void MPEG4DescriptorIOD::Reset() {
  Scope_of_IOD_label = IOD_label = 0;
  ObjectDescriptorID = 0;
  URL_Flag = includeInlineProfileLevelFlag = 0;
  URLstring.clear();
  ODProfileLevelIndication = sceneProfileLevelIndication = audioProfileLevelIndication = 0;
  visualProfileLevelIndication = graphicsProfileLevelIndication = 0;
  esDescriptors.clear();
  valid = 0;
}

bool MPEG4DescriptorIOD::Parse(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  Reset();
  SPL::BitstreamReader reader;
  uint32_t bodySize = 0;
  if (!OpenDescriptor(data, size, kTag, reader, &bodySize)) {
    return false;
  }
  Scope_of_IOD_label = Read<uint8_t>(reader, 8);
  IOD_label = Read<uint8_t>(reader, 8);
  const uint32_t innerTag = reader.ReadBits(8);
  // The reader still covers the whole outer body, so reads are bounded without the inner length.
  reader.SkipBits(8);  // the inner length: the walk below keeps to the outer one
  ObjectDescriptorID = Read<uint16_t>(reader, 10);
  URL_Flag = Read<uint8_t>(reader, 1);
  includeInlineProfileLevelFlag = Read<uint8_t>(reader, 1);
  reader.SkipBits(4);
  if (URL_Flag) {
    if (!ReadURL(reader, &URLstring)) {
      return false;
    }
  } else {
    ODProfileLevelIndication = Read<uint8_t>(reader, 8);
    sceneProfileLevelIndication = Read<uint8_t>(reader, 8);
    audioProfileLevelIndication = Read<uint8_t>(reader, 8);
    visualProfileLevelIndication = Read<uint8_t>(reader, 8);
    graphicsProfileLevelIndication = Read<uint8_t>(reader, 8);
  }
  // The tag is judged only now, together with the overrun; until then the fields may come from
  // some other inner descriptor, but valid is still 0.
  if (innerTag != kInitialObjectDescriptorTag || reader.IsOverrun()) {
    return false;
  }
  valid = 1;
  uint32_t restSize = 0;
  const uint8_t* rest = Rest(data, reader, bodySize, &restSize);
  ParseDescriptors(rest, restSize);
  *consumed = bodySize + 2;
  return true;
}

bool MPEG4DescriptorIOD::Write(SPL::BitstreamWriter& writer) const {
  if (URL_Flag && URLstring.size() > kMaxLength) {
    return false;
  }
  return WriteDescriptor(writer, kTag, [&] {
    writer.WriteByte(Scope_of_IOD_label);
    writer.WriteByte(IOD_label);
    // Both lengths are worked out afresh, the inner one first. The outer limit is the tighter: 2
    // label bytes, the inner tag and length leave at most 251 bytes for the inner body.
    return WriteDescriptor(writer, kInitialObjectDescriptorTag, [&] {
      writer.WriteBits(ObjectDescriptorID, 10);
      writer.WriteBits(URL_Flag, 1);
      writer.WriteBits(includeInlineProfileLevelFlag, 1);
      // The 4 reserved bits are written as ones and complete the second byte after the 10-bit ID
      // and the two flags.
      writer.WriteBits(0xF, 4);
      if (URL_Flag) {
        WriteURL(writer, URLstring);
      } else {
        for (uint8_t level : {ODProfileLevelIndication, sceneProfileLevelIndication, audioProfileLevelIndication,
                              visualProfileLevelIndication, graphicsProfileLevelIndication}) {
          writer.WriteByte(level);
        }
      }
      return WriteESList(writer, esDescriptors);
    });
  });
}

// Returns the first match, or null when there is none. The pointer refers into the list: adding
// entries leaves it usable, but Reset or another Parse removes what it points to.
const MPEG4DescriptorES* MPEG4DescriptorIOD::FindESDescriptor(uint16_t esId) const {
  for (const MPEG4DescriptorES& descriptor : esDescriptors) {
    if (descriptor.ES_ID == esId) {
      return &descriptor;
    }
  }
  return nullptr;
}

}  // namespace SPL_MPEG4

/*
 * Decodes ADTS frame headers and the LATM configuration chain from bit readers. The stream mux
 * parser walks programs and layers, parses an AudioSpecificConfig for a stream or copies the
 * preceding one, and builds the flat stream table that the payload length parser indexes, so a mux
 * must be parsed before its payload lengths. Fields follow one another without byte alignment, so
 * even an unused field has to be consumed at its exact width. The parsers test for overrun before
 * they set validity.
 */
#include "parsing/elementary/aac/aac_headers.h"

namespace SPL_AAC {
namespace {

// sampling_frequency_index 0 to 12; ADTS stops at 11.
constexpr uint32_t kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint32_t kAdtsRateCount = 12;
constexpr uint32_t kExplicitFrequency = 15;
constexpr uint32_t kMaxBytesPerChannel = 768;

bool IsOneOf(uint32_t value, std::initializer_list<uint32_t> set) {
  for (uint32_t item : set) {
    if (item == value) return true;
  }
  return false;
}

template <typename T>
T Read(SPL::BitstreamReader& reader, uint32_t bits) {
  return static_cast<T>(reader.ReadBits(bits));
}

// Parses a configuration from a reader over a byte block.
template <typename Header, typename... Args>
bool ParseBlock(Header& header, const uint8_t* data, uint32_t size, const Args&... args) {
  // args carries what a parser needs besides the bits, such as the mux configuration for payload
  // lengths.
  SPL::BitstreamReader reader;
  reader.SetData(data, size);
  return header.Parse(reader, args...);
}

}  // namespace

uint32_t ChannelCount(uint32_t channelConfiguration) {
  if (channelConfiguration >= 1 && channelConfiguration <= 6) {
    return channelConfiguration;
  }
  return channelConfiguration == 7 ? 8 : 0;
}

bool AACHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  // The sync is 12 bits long, so the low half of the second byte is masked out. The fields read
  // below take 56 bits, exactly the 7 bytes required here.
  if (!data || size <= 6 || data[0] != 0xFF || (data[1] & 0xF0) != 0xF0) {
    return false;
  }
  SPL::BitstreamReader reader;
  reader.SetData(data, size);
  reader.SkipBits(12);
  ID = reader.ReadBits(1);
  layer = Read<uint8_t>(reader, 2);
  protection_absent = Read<uint8_t>(reader, 1);
  profile = Read<uint8_t>(reader, 2);
  sampling_frequency_index = Read<uint8_t>(reader, 4);
  private_bit = Read<uint8_t>(reader, 1);
  channel_configuration = Read<uint8_t>(reader, 3);
  original_copy = Read<uint8_t>(reader, 1);
  home = Read<uint8_t>(reader, 1);
  copyright_identification_bit = Read<uint8_t>(reader, 1);
  copyright_identification_start = Read<uint8_t>(reader, 1);
  aac_frame_length = Read<uint16_t>(reader, 13);
  adts_buffer_fullness = Read<uint16_t>(reader, 11);
  number_of_raw_data_blocks_in_frame = Read<uint8_t>(reader, 2);
  sampleRate = sampling_frequency_index < kAdtsRateCount ? kSampleRates[sampling_frequency_index] : 0;
  channels = ChannelCount(channel_configuration);
  // A frame shorter than its own header is refused too.
  if (layer != 0 || channels == 0 || aac_frame_length < GetHeaderLength() || sampleRate == 0 ||
      aac_frame_length > channels * kMaxBytesPerChannel || reader.IsOverrun()) {
    return false;
  }
  // The division truncates before the multiplication: at 48000 Hz one block lasts 213333 units,
  // and a coded count of 1 means two blocks, 426666.
  frameDuration = (uint64_t{1024} * 10000000u / sampleRate) * (number_of_raw_data_blocks_in_frame + 1u);
  SetValid();
  return true;
}

bool AACHdr::Differs(const AACHdr& other) const {
  return !IsValid() || !other.IsValid() || sampleRate != other.sampleRate ||
         channels != other.channels;
}

bool AACGASpecificConfig::Parse(SPL::BitstreamReader& reader, uint32_t /*channelConfiguration*/,
                                uint32_t audioObjectType) {
  Reset();
  reader.SkipBits(1);  // frameLengthFlag
  if (reader.ReadBits(1)) {
    reader.SkipBits(14);  // coreCoderDelay
  }
  // The flag is read here but acted on only after layerNr, which comes between it and the
  // extension fields in the bit stream.
  const uint32_t extensionFlag = reader.ReadBits(1);
  if (audioObjectType == 6 || audioObjectType == 20) {
    reader.SkipBits(3);  // layerNr
  }
  if (extensionFlag) {
    if (audioObjectType == 22) {
      reader.SkipBits(5 + 11);  // numOfSubFrame, layer_length
    }
    if (IsOneOf(audioObjectType, {17, 19, 20, 23})) {
      reader.SkipBits(3);  // the three resilience flags
    }
    reader.SkipBits(1);  // extensionFlag3
  }
  if (reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool AACAudioSpecificConfig::Parse(SPL::BitstreamReader& reader) {
  Reset();
  audioObjectType = reader.ReadBits(5);
  const uint32_t index = reader.ReadBits(4);
  if (index == kExplicitFrequency) {
    samplingFrequency = reader.ReadBits(24);
  } else {
    // Index 12 is accepted here, unlike in ADTS; the reserved 13 and 14 give a rate of 0 without
    // failing the parse.
    samplingFrequency = index < 13 ? kSampleRates[index] : 0;
  }
  channelConfiguration = Read<uint8_t>(reader, 4);
  if (IsOneOf(audioObjectType, {1, 2, 3, 4, 6, 7})) {
    // The object serves only to move the reader past its fields, so its result is dropped; running
    // out of data is caught by the overrun test below.
    AACGASpecificConfig ga;
    ga.Parse(reader, channelConfiguration, audioObjectType);
  }
  if (audioObjectType == 17 || (audioObjectType >= 19 && audioObjectType <= 27)) {
    if (reader.ReadBits(2) == 3) {
      reader.SkipBits(1);  // directMapping
    }
  }
  if (reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool AACAudioSpecificConfig::Parse(const uint8_t* data, uint32_t size) {
  return ParseBlock(*this, data, size);
}

// Streams are numbered in coding order across programs: with two layers in program 0 and one in
// program 1, streamId[1][0] is 2. The 4-bit and 3-bit counts allow at most 16 programs of 8
// layers, which is just what the arrays hold.
bool AACLATMStreamMuxConfig::Parse(SPL::BitstreamReader& reader) {
  Reset();
  streamCount = 0;
  if (reader.ReadBits(1) != 0) {  // audioMuxVersion 1 is not read here
    return false;
  }
  allStreamsSameTimeFraming = Read<uint8_t>(reader, 1);
  numSubFrames = Read<uint8_t>(reader, 6);
  numProgram = Read<uint8_t>(reader, 4);
  for (uint32_t program = 0; program <= numProgram; ++program) {
    numLayer[program] = Read<uint8_t>(reader, 3);
    for (uint32_t layer = 0; layer <= numLayer[program]; ++layer) {
      Stream& stream = streams[streamCount];
      stream.program = static_cast<uint8_t>(program);
      stream.layer = static_cast<uint8_t>(layer);
      streamId[program][layer] = static_cast<uint8_t>(streamCount);
      const bool firstStream = program == 0 && layer == 0;
      // The order of the operands matters: the first stream has no useSameConfig bit, so none may
      // be read for it. It always parses its own configuration, which guarantees an earlier entry
      // for the copy below.
      if (firstStream || reader.ReadBits(1) == 0) {
        if (!stream.config.Parse(reader)) {
          return false;
        }
      } else {
        stream.config = streams[streamCount - 1].config;  // useSameConfig
      }
      stream.frameLengthType = Read<uint8_t>(reader, 3);
      // The type decides the width of the field that follows; a wrong width would misplace
      // everything read after it. Type 2 ends the parse.
      switch (stream.frameLengthType) {
        case 0: reader.SkipBits(8); break;  // latmBufferFullness
        case 1: stream.frameLength = Read<uint16_t>(reader, 9); break;
        case 2: return false;
        case 3: case 4: case 5: reader.SkipBits(6); break;
        default: reader.SkipBits(1); break;
      }
      ++streamCount;
    }
  }
  if (reader.ReadBits(1)) {  // otherDataPresent: otherDataLenBits, escape-coded
    // A 1 bit stands before a length byte that is followed by another; a 0 bit stands before the
    // last byte, which is skipped after the loop. The overrun test ends the loop on truncated
    // data.
    while (reader.ReadBits(1) && !reader.IsOverrun()) {
      reader.SkipBits(8);
    }
    reader.SkipBits(8);
  }
  if (reader.ReadBits(1)) {
    reader.SkipBits(8);  // crcCheckSum
  }
  if (reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool AACLATMStreamMuxConfig::Parse(const uint8_t* data, uint32_t size) {
  return ParseBlock(*this, data, size);
}

namespace {

// Adds bytes until one is below 255: 255, 255, 10 gives 520, and a length of exactly 255 takes the
// bytes 255, 0. An overrun also ends the loop.
uint16_t ReadMuxSlotLengthBytes(SPL::BitstreamReader& reader) {
  uint32_t length = 0;
  for (uint32_t part = 255; part == 255 && !reader.IsOverrun();) {
    part = reader.ReadBits(8);
    length += part;
  }
  return static_cast<uint16_t>(length);
}

bool IsCodedLengthType(uint8_t frameLengthType) {
  return frameLengthType == 3 || frameLengthType == 5 || frameLengthType == 7;
}

}  // namespace

// With common framing every stream has its turn in table order. Otherwise 1 to 16 chunks name
// their streams by index, and a stream named twice keeps the later values. Type 1 has no bits
// here, as its frame length was read with the mux configuration.
bool AACPayloadLengthInfo::Parse(SPL::BitstreamReader& reader, const AACLATMStreamMuxConfig& mux) {
  Reset();
  chunkCount = 0;
  if (mux.allStreamsSameTimeFraming == 0) {
    chunkCount = reader.ReadBits(4) + 1;
    for (uint32_t chunk = 0; chunk < chunkCount; ++chunk) {
      const uint32_t index = reader.ReadBits(4);
      // Entries past streamCount were not filled by the last mux parse, and their type must not
      // decide how many bits are read.
      if (index >= mux.streamCount) {
        return false;
      }
      const AACLATMStreamMuxConfig::Stream& stream = mux.streams[index];
      chunkProgram[chunk] = stream.program;
      chunkLayer[chunk] = stream.layer;
      Slot& slot = slots[index];
      if (stream.frameLengthType == 0) {
        slot.muxSlotLengthBytes = ReadMuxSlotLengthBytes(reader);
        slot.auEndFlag = Read<uint8_t>(reader, 1);
      } else if (IsCodedLengthType(stream.frameLengthType)) {
        slot.muxSlotLengthCoded = Read<uint8_t>(reader, 2);
      }
    }
  } else {
    for (uint32_t index = 0; index < mux.streamCount; ++index) {
      const uint8_t type = mux.streams[index].frameLengthType;
      if (type == 0) {
        slots[index].muxSlotLengthBytes = ReadMuxSlotLengthBytes(reader);
      } else if (IsCodedLengthType(type)) {
        slots[index].muxSlotLengthCoded = Read<uint8_t>(reader, 2);
      }
    }
  }
  if (reader.IsOverrun()) {
    return false;
  }
  SetValid();
  return true;
}

bool AACPayloadLengthInfo::Parse(const uint8_t* data, uint32_t size, const AACLATMStreamMuxConfig& mux) {
  return ParseBlock(*this, data, size, mux);
}

}  // namespace SPL_AAC

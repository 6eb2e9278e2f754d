/*
 * Produces UUIDs and UMIDs from one process-wide state: random source, clock, a block of four
 * random words and a sequence counter, guarded by one mutex. Functions ending in Locked expect the
 * caller to hold that mutex. The public functions and the default MXF_UUID constructor take it
 * themselves, and it is not recursive, so they must not be called while it is held. A UMID is a
 * 16-byte label followed by 16 bytes taken from a UUID, the clock or random words.
 */
#include "mxf/klv/unique_ids.h"

#include <mutex>
#include <random>

namespace {

// Identifier creation may run for several multiplexers on several threads.
std::mutex& GeneratorMutex() {
  static std::mutex mutex;
  return mutex;
}

struct GeneratorState {
  MXFRandomSource source;
  MXFClock clock;
  uint32_t block[4] = {};
  uint16_t sequence = 0;
};

GeneratorState& State() {
  static GeneratorState state;
  return state;
}

uint32_t DefaultRandom() {
  static std::mt19937 engine{std::random_device{}()};
  return static_cast<uint32_t>(engine() >> 1);
}

uint32_t RandomLocked() {
  GeneratorState& state = State();
  // A replaced source runs with the mutex held, so it must not call back into mxf_random or create
  // an MXF_UUID. The mask keeps its result within the 31 bits that RandomWordLocked scales.
  return (state.source ? state.source() : DefaultRandom()) & 0x7FFFFFFFu;
}

// A word between 1 and 65535.
uint32_t RandomWordLocked() {
  // Scales 31 bits to the range: 0 gives 1, and 2^31 - 1 gives 1 + 65534 = 65535. The product
  // needs 64 bits.
  return 1 + static_cast<uint32_t>((uint64_t{65535} * RandomLocked()) >> 31);
}

void StoreLittleEndianWords(const uint32_t words[4], uint8_t* out) {
  for (int w = 0; w < 4; ++w) {
    for (int b = 0; b < 4; ++b) out[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
  }
}

// Puts the tens in the high four bits and the units in the low four: 59 becomes 5 * 16 + 9 = 0x59.
uint8_t TwoDigitCode(int value) {
  return static_cast<uint8_t>((value / 10) * 16 + value % 10);
}

constexpr uint8_t kUmidLabelFromUuid[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                            0x01, 0x01, 0x0D, 0x43, 0x13, 0x00, 0x00, 0x00};

}  // namespace

void mxf_set_random_source(MXFRandomSource source) {
  std::lock_guard lock(GeneratorMutex());
  State().source = std::move(source);
  State().sequence = 0;
}

void mxf_set_clock(MXFClock clock) {
  std::lock_guard lock(GeneratorMutex());
  State().clock = std::move(clock);
}

uint32_t mxf_random() {
  std::lock_guard lock(GeneratorMutex());
  return RandomLocked();
}

time_t mxf_now() {
  // The clock is copied under the lock and called after its release, so a replaced clock may
  // itself use the functions of this file.
  MXFClock clock;
  {
    std::lock_guard lock(GeneratorMutex());
    clock = State().clock;
  }
  return clock ? clock() : time(nullptr);
}

MXF_UUID::MXF_UUID() {
  std::lock_guard lock(GeneratorMutex());
  GeneratorState& state = State();
  // Zero means a first use, a new random source or a wrapped counter. One block thus serves up to
  // 65536 identifiers, numbered 1 to 65535 and then 0.
  if (state.sequence == 0) {
    for (uint32_t& word : state.block) word = RandomWordLocked();
  }
  StoreLittleEndianWords(state.block, Data());
  ++state.sequence;
  // Block words never exceed 65535, so bytes 14 and 15 were zero and the counter overwrites no
  // random bits. Sequence 258 is stored as 2, 1.
  SetByte(14, static_cast<uint8_t>(state.sequence));
  SetByte(15, static_cast<uint8_t>(state.sequence >> 8));
}

MXF_UUID mxf_new_uuid() {
  return MXF_UUID();
}

UMID mxf_make_umid_from_uuid(const Identifier<16u>* id, int32_t kind) {
  UMID umid;
  if (kind == 0 || kind == 3) std::memcpy(umid.Data(), kUmidLabelFromUuid, 16);
  const MXF_UUID material = id != nullptr ? MXF_UUID(id->Data()) : MXF_UUID();
  std::memcpy(umid.Data() + 16, material.Data(), 16);
  return umid;
}

UMID mxf_make_umid(uint8_t label_byte7, uint8_t material_type, uint8_t number_method) {
  UMID umid;
  uint8_t* bytes = umid.Data();
  const uint8_t label[16] = {0x06, 0x0E, 0x2B,          0x34,
                             0x01, 0x01, 0x01,          label_byte7,
                             0x01, 0x01, material_type, static_cast<uint8_t>(number_method * 16 + 3),
                             0x13, 0x00, 0x00,          0x00};
  std::memcpy(bytes, label, 16);
  uint8_t* material = bytes + 16;
  if (number_method == 1) {
    const time_t now = mxf_now();
    struct tm utc = {};
    gmtime_r(&now, &utc);
    const uint32_t random = mxf_random();
    const uint8_t number[16] = {0x00,
                                TwoDigitCode(utc.tm_sec),
                                TwoDigitCode(utc.tm_min),
                                TwoDigitCode(utc.tm_hour),
                                TwoDigitCode(utc.tm_mday),
                                TwoDigitCode(utc.tm_mon),
                                TwoDigitCode(utc.tm_year),
                                0x80,
                                static_cast<uint8_t>(random >> 8),
                                static_cast<uint8_t>(random),
                                0x00,
                                0x01,
                                0x00,
                                0x00,
                                0x00,
                                0x00};
    std::memcpy(material, number, 16);
  } else if (number_method == 2) {
    uint32_t words[4];
    {
      // One lock covers all four words, so no other thread draws from the source between them.
      std::lock_guard lock(GeneratorMutex());
      for (uint32_t& word : words) word = RandomWordLocked();
    }
    StoreLittleEndianWords(words, material);
  } else {
    const MXF_UUID uuid;
    std::memcpy(material, uuid.Data(), 16);
  }
  return umid;
}

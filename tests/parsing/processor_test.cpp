// The parser processors over a toy format: every header is found exactly
// once at its stream position, whatever the block sizes, and unit bodies
// (which hold false sync words) are skipped in the buffer and in later input.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "parsing/core/codec_stream.h"
#include "parsing/core/parser_processor.h"

namespace {

// Toy unit: A5 5A, 16-bit big-endian unit length (header included), body.
class ToyHdr : public SPL::BaseHeaderSimple {
 public:
  // The size test stands first, so data[0] to data[3] are read only when the block holds them. The
  // length counts its own header, so a value below 4 is refused; A5 5A 00 40 gives 64.
  bool Parse(const uint8_t* data, uint32_t size) {
    Reset();
    if (size < 4 || data[0] != 0xA5 || data[1] != 0x5A) return false;
    length = static_cast<uint32_t>(data[2] << 8 | data[3]);
    if (length < 4) return false;
    SetValid();
    return true;
  }
  uint32_t length = 0;
};

class ToyParser : public SPL::BaseParserSimple {
 public:
  ToyParser() : BaseParserSimple(4, 6) {}
  // Reads two bytes, so p[1] must be readable. The false sync words inside bodies pass this test
  // as well.
  bool IsHeaderStart(const uint8_t* p) const override { return p[0] == 0xA5 && p[1] == 0x5A; }
};

// The defaulted comparison includes unitStart, so the lists from MakeToyStream, which hold false,
// match only hits whose events are not marked as a unit start.
struct Hit {
  uint64_t position;
  uint32_t length;
  bool unitStart;
  bool operator==(const Hit&) const = default;
};

class ToyStream : public SPL::CodecStream<int> {
 public:
  // An event without a ToyHdr is refused before anything is recorded. Otherwise the claim of the
  // unit's whole length is what carries the scan over the body.
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override {
    const ToyHdr* header = HeaderOf<ToyHdr>(event);
    if (!header) return false;
    hits.push_back({event->GetPosition(), header->length, event->IsUnitStart()});
    return Report(0, event, claim, claimLengths ? header->length : 0);
  }
  std::vector<Hit> hits;
  // When false, the claim is zero and the scan goes on inside the body.
  bool claimLengths = true;
};

using InPlace = SPL::ParserProcessorInPlace<ToyParser, SPL::HeaderConsumer<ToyHdr>, ToyStream>;
using Plain = SPL::ParserProcessor<ToyParser, SPL::HeaderConsumer<ToyHdr>, ToyStream>;

struct ToyStreamBytes {
  std::vector<uint8_t> bytes;
  std::vector<Hit> units;
};

// Units of mixed sizes whose bodies are full of false sync words, with
// stretches of sync-free filler between some of them.
ToyStreamBytes MakeToyStream(uint32_t seed, size_t units, uint32_t largest) {
  std::mt19937 random(seed);
  ToyStreamBytes out;
  for (size_t i = 0; i < units; ++i) {
    if (random() % 3 == 0) {
      const size_t filler = random() % 50;
      // Filler bytes end at 0x9F, below 0xA5, so no sync word can begin in them.
      for (size_t f = 0; f < filler; ++f) out.bytes.push_back(static_cast<uint8_t>(random() % 0xA0));
    }
    // Units 0, 7, 14 and so on are 4 to largest + 3 bytes long, the others 4 to 303. The cap below
    // keeps the length within its 16-bit field.
    uint32_t length = 4 + random() % (i % 7 == 0 ? largest : 300);
    length = std::min<uint32_t>(length, 0xFFFF);
    out.units.push_back({out.bytes.size(), length, false});
    out.bytes.insert(out.bytes.end(), {0xA5, 0x5A, static_cast<uint8_t>(length >> 8),
                                       static_cast<uint8_t>(length)});
    // From b = 5 on the body repeats A5 5A 5A 5A 5A. A header read there is accepted with length
    // 0x5A5A = 23130, so a scan that enters a body reports extra hits.
    for (uint32_t b = 4; b < length; ++b) out.bytes.push_back(b % 5 == 0 ? 0xA5 : 0x5A);
  }
  // Trailing filler so the last header is not inside the unscanned tail.
  out.bytes.insert(out.bytes.end(), 16, 0x11);
  return out;
}

// A chunk of 0 stands for random sizes from 1 to 5000, drawn from seed. Positions start at 1000
// and are shifted back at the end, so a processor that confused stream positions with block
// offsets would fail the comparison.
std::vector<Hit> FeedInChunks(const ToyStreamBytes& input, uint32_t chunk, uint32_t seed) {
  InPlace processor;
  std::mt19937 random(seed);
  size_t offset = 0;
  while (offset < input.bytes.size()) {
    uint32_t size = chunk ? chunk : 1 + random() % 5000;
    size = static_cast<uint32_t>(std::min<size_t>(size, input.bytes.size() - offset));
    processor.Process(1000 + offset, input.bytes.data() + offset, size, 0);
    offset += size;
  }
  std::vector<Hit> hits = processor.GetStream().hits;
  for (Hit& hit : hits) hit.position -= 1000;
  return hits;
}

TEST(ParserProcessorInPlace, FindsEveryHeaderOnceAtItsPositionForAnyChunkSize) {
  const ToyStreamBytes input = MakeToyStream(7, 400, 60000);
  // Blocks of 1 byte split each header over four calls, while 65536 is longer than any unit here.
  for (uint32_t chunk : {1u, 3u, 7u, 188u, 4096u, 65536u, 0u}) {
    EXPECT_EQ(FeedInChunks(input, chunk, chunk + 1), input.units) << "chunk " << chunk;
  }
}

TEST(ParserProcessorInPlace, BlocksLargerThanTheBufferAreScannedInPieces) {
  const ToyStreamBytes input = MakeToyStream(99, 40000, 2000);
  // Guards the premise: the single Process call below must bring more than two buffers' worth of
  // data.
  ASSERT_GT(input.bytes.size(), 2u * InPlace::kBufferCapacity);
  InPlace processor;
  processor.Process(0, input.bytes.data(), static_cast<uint32_t>(input.bytes.size()), 0);
  EXPECT_EQ(processor.GetStream().hits, input.units);
}

TEST(ParserProcessorInPlace, OwedBytesSkipLaterBlocks) {
  // The unit at offset 1 is 0x40 = 64 bytes long and 11 of them lie in this block, so 53 are owed.
  // The A5 5A 00 08 at offset 5 is body and must not become a second hit.
  const std::vector<uint8_t> head = {0x11, 0xA5, 0x5A, 0x00, 0x40, 0xA5, 0x5A, 0x00,
                                     0x08, 0x00, 0x00, 0x00};
  InPlace processor;
  processor.Process(500, head.data(), 12, 0);
  ASSERT_EQ(processor.GetStream().hits.size(), 1u);
  EXPECT_EQ(processor.GetStream().hits[0].position, 501u);
  EXPECT_EQ(processor.GetOwed(), 64u - 11u);
  EXPECT_EQ(processor.GetBuffer().GetDataSize(), 0u);
  // These 20 bytes bring the owed count from 53 to 33. The last A5 here and the first 5A of tail
  // would form a sync word across the blocks if skipped bytes were kept.
  const std::vector<uint8_t> sync(20, 0xA5);
  processor.Process(512, sync.data(), 20, 0);  // smaller than owed: skipped whole
  EXPECT_EQ(processor.GetOwed(), 33u);
  processor.Process(532, sync.data(), 0, 0);  // empty: no change
  EXPECT_EQ(processor.GetOwed(), 33u);
  // The 33 owed bytes end the body at 532 + 33 = 565, which is also 501 + 64, and the next header
  // follows at once.
  std::vector<uint8_t> tail(33, 0x5A);
  tail.insert(tail.end(), {0xA5, 0x5A, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0});
  processor.Process(532, tail.data(), static_cast<uint32_t>(tail.size()), 0);
  ASSERT_EQ(processor.GetStream().hits.size(), 2u);
  EXPECT_EQ(processor.GetStream().hits[1].position, 565u);

  // ResetScanner keeps the buffer and the owed count; Reset drops both.
  processor.Process(576, head.data(), 12, 0);
  // Not zero: the unit in head again runs 53 bytes past its block, so the comparison after
  // ResetScanner tests a real count.
  const uint32_t owed = processor.GetOwed();
  processor.ResetScanner();
  EXPECT_EQ(processor.GetOwed(), owed);
  processor.Reset();
  EXPECT_EQ(processor.GetOwed(), 0u);
  EXPECT_EQ(processor.GetBuffer().GetDataSize(), 0u);
}

TEST(ParserProcessorInPlace, BlockWithoutHeaderKeepsOnlyTheLookAhead) {
  InPlace processor;
  const std::vector<uint8_t> filler(100, 0x11);
  processor.Process(0, filler.data(), 100, 0);
  // The last 6 bytes stay because a header could begin in them and go on in the next block; the
  // first of them is at 100 - 6 = 94.
  EXPECT_EQ(processor.GetBuffer().GetDataSize(), 6u);
  EXPECT_EQ(processor.GetBuffer().GetPositionAt(0), 94u);
  InPlace small;
  small.Process(0, filler.data(), 3, 0);
  EXPECT_EQ(small.GetBuffer().GetDataSize(), 3u);
  // Freeing drops the data with the memory, yet the processor stays usable: the next block leaves
  // 3 bytes, not 6.
  small.FreeBuffers();
  EXPECT_EQ(small.GetBuffer().GetCapacity(), 0u);
  small.Process(3, filler.data(), 3, 0);
  EXPECT_EQ(small.GetBuffer().GetDataSize(), 3u);
}

TEST(ParserProcessor, OnlyTheFirstEventOfABlockIsMarkedUnitStart) {
  const ToyStreamBytes input = MakeToyStream(3, 5, 40);
  Plain processor;
  processor.Process(0, input.bytes.data(), static_cast<uint32_t>(input.bytes.size()), 1);
  const auto& hits = processor.GetStream().hits;
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_TRUE(hits[0].unitStart);
  for (size_t i = 1; i < hits.size(); ++i) {
    EXPECT_FALSE(hits[i].unitStart);
    EXPECT_EQ(hits[i].position, input.units[i].position);
  }
}

TEST(ParserProcessor, UnitRunningPastTheBlockEndsTheScan) {
  // The first unit claims 0x0100 = 256 bytes of a 14-byte block, so the scan ends at 14 and the A5
  // 5A 00 04 at offset 4 goes unseen.
  const std::vector<uint8_t> block = {0xA5, 0x5A, 0x01, 0x00, 0xA5, 0x5A, 0x00, 0x04,
                                      0, 0, 0, 0, 0, 0};
  Plain processor;
  processor.Process(0, block.data(), 14, 0);
  EXPECT_EQ(processor.GetStream().hits.size(), 1u);
  EXPECT_EQ(processor.GetProcessedOffset(), 14u);
  processor.GetStream().claimLengths = false;
  // The hits outlive this Reset: the 3 counted below are 1 from the first pass plus the headers at
  // 0 and 4 from the second.
  processor.Reset();
  processor.Process(0, block.data(), 14, 0);
  // With no claimed length the false sync inside the body is found too.
  EXPECT_EQ(processor.GetStream().hits.size(), 3u);
}

// A container-like stream: it claims the 4-byte header and names an
// observer for the body, which arrives in later blocks.
class BodyObserver : public SPL::CodecStream<int> {
 public:
  bool OnEvent(SPL::BaseEvent*, SPL::DataClaim*) override { return false; }
  // Takes what the block has of the body and reports how much is still to come. When want reaches
  // 0 inside a block, the rest stays unclaimed and is left to the scan.
  bool OnData(uint64_t, const uint8_t*, uint32_t size, SPL::DataClaim* claim, uint8_t) override {
    const uint32_t take = std::min(size, want);
    taken += take;
    want -= take;
    claim->claimed = take;
    claim->expected = want;
    return true;
  }
  uint32_t want = 0;
  uint32_t taken = 0;
};

// The processor builds its PacketStream itself, so the test reaches the stream through this
// pointer. It must be set before the first header is scanned.
BodyObserver* g_observer = nullptr;

class PacketStream : public ToyStream {
 public:
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override {
    // Runs first: it records the hit and reports a claim for the whole unit, which the lines below
    // replace with the 4-byte header and a body for the observer.
    ToyStream::OnEvent(event, claim);
    const uint32_t body = HeaderOf<ToyHdr>(event)->length - 4;
    g_observer->want = body;
    claim->claimed = 4;
    claim->expected = body;
    claim->observer = g_observer;
    return true;
  }
};

TEST(ParserProcessor, ObserverTakesThePacketBodyAheadOfTheScan) {
  BodyObserver observer;
  g_observer = &observer;
  SPL::ParserProcessor<ToyParser, SPL::HeaderConsumer<ToyHdr>, PacketStream> processor;
  // Length 0x40 = 64 leaves a body of 60, which arrives as 3 + 30 + 27 bytes. The first call stops
  // behind the header, so the caller passes the remaining 3 bytes again from offset 4.
  const std::vector<uint8_t> first = {0xA5, 0x5A, 0x00, 0x40, 0x11, 0x11, 0x11};
  processor.Process(0, first.data(), 7, 0);
  EXPECT_EQ(processor.GetProcessedOffset(), 4u);
  processor.Process(4, first.data() + 4, 3, 0);
  const std::vector<uint8_t> second(30, 0xA5);
  processor.Process(7, second.data(), 30, 0);
  // Taken whole while more is expected: nothing is searched in it.
  EXPECT_EQ(processor.GetProcessedOffset(), 30u);
  EXPECT_EQ(processor.GetPendingSkip(), 0u);
  // The 27 bytes complete the body and the scan resumes inside the same block, at 37 + 27 = 64.
  // The second unit has no body, so taken stays at 60.
  std::vector<uint8_t> third(27, 0x5A);
  third.insert(third.end(), {0xA5, 0x5A, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0});
  processor.Process(37, third.data(), static_cast<uint32_t>(third.size()), 0);
  EXPECT_EQ(observer.taken, 60u);
  const auto& hits = processor.GetStream().hits;
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].position, 64u);
  g_observer = nullptr;
}

// A container elementary stream whose packets carry a 2-byte header.
class ToyES : public SPL::BaseStream, public SPL::BaseEventConsumer, public SPL::StreamState<int> {
 public:
  ToyES(const SPL::StreamKey& key, SPL::BaseStreamDetector* descriptor) : BaseStream(key, descriptor) {}
  bool OnEvent(SPL::BaseEvent*, SPL::DataClaim*) override { return false; }
  bool OnData(uint64_t position, const uint8_t* data, uint32_t size, SPL::DataClaim* claim,
              uint8_t unitStart) override {
    payload_.Set(position, data, size, unitStart);
    claim->claimed = size;
    return true;
  }
  virtual bool OnPacket(SPL::BaseEvent* packet, SPL::DataClaim* claim) {
    // Keeps the subtraction of 2 below from wrapping. Position, pointer and size move past the
    // header together, while the claim covers the packet with its header.
    if (packet->GetSize() < 2) return false;
    payload_.Set(packet->GetPosition() + 2, packet->GetData() + 2, packet->GetSize() - 2, 1);
    claim->claimed = packet->GetSize();
    return true;
  }
  void Reset() override { payload_.Set(0, nullptr, 0, 0); }
  const SPL::BaseEvent& GetPayloadEvent() const { return payload_; }
  virtual void OnEndOfStream() {}

 private:
  SPL::BaseEvent payload_;
};

TEST(BaseStreamTemplate, FeedsPayloadToItsProcessorAndDetachesOnRelease) {
  using ToyTemplate = SPL::BaseStreamTemplate<InPlace, ToyES>;
  SPL::StreamKey key;
  key.Set(1, 0xE0, 0, 0, 0);
  auto* es = new ToyTemplate(key, new SPL::BaseStreamDetector);
  EXPECT_TRUE(es->IsHeapOwned());
  // The codec stream is the one inside the node's processor, not a heap object of its own, so this
  // pointer is good only while es lives.
  auto* codec = static_cast<ToyStream*>(es->GetCodecStream());
  EXPECT_FALSE(codec->IsHeapOwned());
  EXPECT_EQ(codec, &es->GetProcessor()->GetStream());
  EXPECT_FALSE(*codec->GetKey() < key || key < *codec->GetKey());

  const ToyStreamBytes input = MakeToyStream(5, 30, 200);
  const size_t half = input.bytes.size() / 2;
  std::vector<uint8_t> packet = {0x47, 0x47};
  packet.insert(packet.end(), input.bytes.begin(), input.bytes.begin() + static_cast<long>(half));
  SPL::BaseEvent event;
  // Behind the 2-byte header at 998 the payload starts at 1000. The second half goes on at 1000 +
  // half, so a unit cut in the middle has to be joined.
  event.Set(998, packet.data(), static_cast<uint32_t>(packet.size()), 0);
  SPL::DataClaim claim;
  EXPECT_TRUE(es->OnPacket(&event, &claim));
  EXPECT_TRUE(es->OnData(1000 + half, input.bytes.data() + half,
                         static_cast<uint32_t>(input.bytes.size() - half), &claim, 0));
  std::vector<Hit> expected = input.units;
  for (Hit& hit : expected) hit.position += 1000;
  EXPECT_EQ(codec->hits, expected);

  // The codec stream's own child is detached when the whole node goes.
  SPL::BaseStream root, listenerNode;
  root.AddChild(es);
  codec->AddChild(&listenerNode);
  // es goes with this call, and codec with it, so the checks below use just the two nodes on the
  // stack.
  root.Release();
  EXPECT_TRUE(root.GetChildren().empty());
  EXPECT_TRUE(listenerNode.GetParents().empty());
}

}  // namespace

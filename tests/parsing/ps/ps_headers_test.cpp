// Pack and PES headers: the fields, the refusals, and reads that stay inside
// the block whatever its length.
#include "parsing/core/ps/ps_headers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/parsing/support/ps_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SPL_PS::PSPackHeader;
using SPL_PS::PSPesPacket;

// An MPEG-2 pack header: the top bits of 0x44 are 01, where an MPEG-1 pack has 0010, as in 0x21.
// The SCR is 0 with its marker bits set, and 01 89 C3 holds a mux rate of 25200.
const Bytes kPack = {0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};

TEST(PSPackHeader, ParsesMpeg2PacksAndRefusesMpeg1Packs) {
  PSPackHeader pack;
  ASSERT_TRUE(pack.Parse(kPack.data(), static_cast<uint32_t>(kPack.size())));
  EXPECT_EQ(pack.scrBase, 0u);
  EXPECT_EQ(pack.programMuxRate, 0x018 << 10 | 0x9C3 >> 2);
  Bytes mpeg1 = {0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91, 0x00, 0x00};
  EXPECT_FALSE(pack.Parse(mpeg1.data(), static_cast<uint32_t>(mpeg1.size())));
  EXPECT_FALSE(PSPackHeader::IsSync(mpeg1.data()));
  // Neither is it a PES header.
  PSPesPacket pes;
  EXPECT_FALSE(pes.Parse(mpeg1.data(), static_cast<uint32_t>(mpeg1.size()), 1));
}

TEST(PSPackHeader, OnlyTheMarkerAfterTheScrIsNotTested) {
  Bytes pack = kPack;
  pack[8] &= ~0x04;  // the marker after SCR[14..0]
  PSPackHeader header;
  EXPECT_TRUE(header.Parse(pack.data(), static_cast<uint32_t>(pack.size())));
  // Byte 4 holds the marker after SCR[32..30], byte 6 the one after SCR[29..15], byte 9 the one
  // after the SCR extension and byte 12 the two after the mux rate. The pack is copied afresh each
  // round, so just one marker is missing at a time.
  for (auto [byte, mask] : {std::pair{4, 0x04}, {6, 0x04}, {9, 0x01}, {12, 0x02}, {12, 0x01}}) {
    pack = kPack;
    pack[byte] &= static_cast<uint8_t>(~mask);
    EXPECT_FALSE(header.Parse(pack.data(), static_cast<uint32_t>(pack.size()))) << byte << " " << mask;
  }
}

TEST(PSPesPacket, ReadsLengthsTimeStampsAndSubStreamIds) {
  test_parsing::PsWriter writer;
  // The packet has 9 fixed bytes, 5 of time stamp and 5 of payload. The header length is therefore
  // 9 + 5 = 14, and the sub-stream id is the 0x80 at offset 14.
  writer.Pes({0xBD, {0x80, 1, 0, 1, 0xAA}, 0x1FFFFFFFFull});
  PSPesPacket pes;
  ASSERT_TRUE(pes.Parse(writer.bytes.data(), static_cast<uint32_t>(writer.bytes.size()), 1));
  EXPECT_EQ(pes.streamId, 0xBD);
  EXPECT_EQ(pes.subStreamId, 0x80);
  EXPECT_EQ(pes.GetHeaderLength(), 14u);
  EXPECT_EQ(pes.GetPacketLength(), writer.bytes.size());
  // All 33 bits, the top one included.
  EXPECT_EQ(pes.GetPTS(), 0x1FFFFFFFFull);
  EXPECT_TRUE(pes.HasValidTimeStampMarkers());

  // The five bytes from 0x21 on encode a time stamp of 0: their set bits are just the 0010 prefix
  // and the three markers.
  const Bytes zero = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0x00, 0x01, 0x00, 0x01};
  ASSERT_TRUE(pes.Parse(zero.data(), static_cast<uint32_t>(zero.size()), 1));
  EXPECT_EQ(pes.GetPTS(), 0u);
  EXPECT_EQ(pes.GetPacketLength(), 0u);  // unbounded
  Bytes forbidden = zero;
  // The flag bits 01 announce a DTS without a PTS, which the standard forbids. Parse still accepts
  // the header, so a caller has to ask HasValidTimeStampMarkers before it uses the time stamp.
  forbidden[7] = 0x40;
  ASSERT_TRUE(pes.Parse(forbidden.data(), static_cast<uint32_t>(forbidden.size()), 1));
  EXPECT_FALSE(pes.HasValidTimeStampMarkers());
}

TEST(PSPesPacket, StreamIdsAndStrictness) {
  PSPesPacket pes;
  // The ninth byte counts the header bytes that follow it: 9 + 3 = 12.
  const Bytes map = {0, 0, 1, 0xBC, 0, 10, 0x80, 0x00, 0x03, 1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(pes.Parse(map.data(), static_cast<uint32_t>(map.size()), 1));
  EXPECT_EQ(pes.GetHeaderLength(), 12u);
  const Bytes directory = {0, 0, 1, 0xFF, 0, 10, 0x80, 0x00, 0x00, 1, 2, 3};
  EXPECT_FALSE(pes.Parse(directory.data(), static_cast<uint32_t>(directory.size()), 1));
  // Padding parses without becoming valid, but its length, 6 + 4 = 10, is set, so it can be
  // stepped over.
  const Bytes padding = {0, 0, 1, 0xBE, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(pes.Parse(padding.data(), static_cast<uint32_t>(padding.size()), 1));
  EXPECT_FALSE(pes.IsValid());
  EXPECT_EQ(pes.GetPacketLength(), 10u);
  // 0x0F lacks the top bits 10 that an MPEG-2 PES header has there. The last argument decides: 1
  // refuses such a packet, 0 lets it pass.
  const Bytes mpeg1 = {0, 0, 1, 0xE0, 0, 10, 0x0F, 0x00, 0x00, 1, 2, 3};
  EXPECT_FALSE(pes.Parse(mpeg1.data(), static_cast<uint32_t>(mpeg1.size()), 1));
  EXPECT_TRUE(pes.Parse(mpeg1.data(), static_cast<uint32_t>(mpeg1.size()), 0));
}

// The sub-stream id is the packet's own first payload byte: never the byte
// after a packet without payload, nor a byte past the block.
TEST(PSPesPacket, SubStreamIdOnlyInsideThePacketAndTheBlock) {
  test_parsing::PsWriter writer;
  writer.Pes({0xBD, {}, 90000});
  writer.Pes({0xBD, {0x81, 0, 0}, 90000});
  PSPesPacket pes;
  ASSERT_TRUE(pes.Parse(writer.bytes.data(), static_cast<uint32_t>(writer.bytes.size()), 1));
  EXPECT_EQ(pes.subStreamId, 0);
  // The packet without payload is 14 bytes long, so the second starts there. Its id lies at its
  // own offset 14: a block of 14 bytes stops just before it, one of 15 shows it.
  const Bytes second(writer.bytes.begin() + 14, writer.bytes.end());
  ASSERT_TRUE(pes.Parse(second.data(), 14, 1));
  EXPECT_EQ(pes.subStreamId, 0);
  ASSERT_TRUE(pes.Parse(second.data(), 15, 1));
  EXPECT_EQ(pes.subStreamId, 0x81);

  test_parsing::PsWriter nav;
  nav.Private2({});
  nav.Private2({1, 2});
  // pes still holds 0x81 from the parse before, so the 0 shows that the id is cleared. Private
  // stream 2 has no optional header, so its payload starts at offset 6.
  ASSERT_TRUE(pes.Parse(nav.bytes.data(), static_cast<uint32_t>(nav.bytes.size()), 1));
  EXPECT_EQ(pes.subStreamId, 0);
  ASSERT_TRUE(pes.Parse(nav.bytes.data() + 6, 8, 1));
  EXPECT_EQ(pes.subStreamId, 1);
}

// Every prefix of a packet is parsed from an exact-size copy, so the
// sanitizer sees any read past its end; a prefix that cuts a field it
// needs is refused.
TEST(PSPesPacket, EveryPrefixStaysInsideTheBlock) {
  test_parsing::PsWriter writer;
  writer.Pes({0xBD, {0xA0, 1, 2, 3}, 1234});
  PSPesPacket pes;
  for (size_t size = 0; size <= writer.bytes.size(); ++size) {
    const Bytes prefix(writer.bytes.begin(), writer.bytes.begin() + static_cast<long>(size));
    const bool parsed = pes.Parse(prefix.data(), static_cast<uint32_t>(size), 1);
    // The time stamp ends at offset 14, so prefixes of 0 to 13 bytes are refused, while 14 to 18
    // pass even where the payload is cut.
    EXPECT_EQ(parsed, size >= 14) << size;
    PSPackHeader pack;
    const Bytes packPrefix(kPack.begin(), kPack.begin() + static_cast<long>(std::min(size, kPack.size())));
    pack.Parse(packPrefix.data(), static_cast<uint32_t>(packPrefix.size()));
  }
}

TEST(FindNextPacketStart, PackHeadersNeedAllFiveSyncBytes) {
  // Without its fifth byte an MPEG-2 pack cannot be told from an MPEG-1 one, so it is not reported
  // yet. A PES start needs just four bytes.
  const Bytes tail = {0x11, 0x22, 0, 0, 1, 0xBA};
  EXPECT_EQ(SPL_PS::FindNextPacketStart(tail.data(), static_cast<uint32_t>(tail.size())), -1);
  const Bytes whole = {0x11, 0x22, 0, 0, 1, 0xBA, 0x44};
  EXPECT_EQ(SPL_PS::FindNextPacketStart(whole.data(), static_cast<uint32_t>(whole.size())), 2);
  const Bytes pes = {0x11, 0x22, 0, 0, 1, 0xC0};
  EXPECT_EQ(SPL_PS::FindNextPacketStart(pes.data(), static_cast<uint32_t>(pes.size())), 2);
  // A system header (BB) and a program end code (B9) are start codes too, but the search passes
  // over them.
  const Bytes system = {0, 0, 1, 0xBB, 0, 0, 1, 0xB9, 0};
  EXPECT_EQ(SPL_PS::FindNextPacketStart(system.data(), static_cast<uint32_t>(system.size())), -1);
  EXPECT_EQ(SPL_PS::FindNextPacketStart(pes.data(), 3), -1);
}

// The search jumps between 01 bytes; it agrees with a test of every
// position on blocks dense with zeros and ones.
TEST(FindNextPacketStart, AgreesWithATestOfEveryPosition) {
  std::mt19937 random(5);
  // The repeated zeros make start codes likely in blocks of 0 to 11 bytes, and 0x44 and 0x21 can
  // follow BA as the fifth byte of either kind of pack.
  const uint8_t alphabet[] = {0, 0, 0, 1, 0xBA, 0xBB, 0xBC, 0xC0, 0xE0, 0xFF, 0x44, 0x21};
  for (int round = 0; round < 20000; ++round) {
    Bytes block(random() % 12);
    for (auto& byte : block) byte = alphabet[random() % sizeof alphabet];
    const auto size = static_cast<uint32_t>(block.size());
    int32_t expected = -1;
    // The size test comes first because size - 4 is unsigned and would wrap for shorter blocks. A
    // pack is tried only where five bytes are left, and the loop ends at the first match.
    for (uint32_t i = 0; size >= 4 && i <= size - 4 && expected < 0; ++i) {
      if (PSPesPacket::IsSync(&block[i]) || (size - i >= 5 && PSPackHeader::IsSync(&block[i]))) {
        expected = static_cast<int32_t>(i);
      }
    }
    ASSERT_EQ(SPL_PS::FindNextPacketStart(block.data(), size), expected) << round;
  }
}

}  // namespace

// The Ogg packet block: its 28-byte header and the reassembly of packets split across blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_chain/ALOggPacket.h"

namespace {

// These fields mirror those of ogg_packet. The defaulted equality lets whole vectors of packets be
// compared.
struct TPacket {
  std::vector<std::uint8_t> Data;
  std::int64_t Granule, Number;
  int Bos, Eos;
  friend bool operator==(const TPacket&, const TPacket&) = default;
};

// An ogg_packet is built over APacket's bytes, and the test returns a copy of the block that
// ALMakeOggPacketBlock makes from it. The const_cast is there because ogg_packet's data pointer is
// not const.
std::vector<std::uint8_t> Block(const TPacket& APacket) {
  ogg_packet p{};
  p.packet = const_cast<unsigned char*>(APacket.Data.data());
  p.bytes = static_cast<long>(APacket.Data.size());
  p.granulepos = APacket.Granule;
  p.packetno = APacket.Number;
  p.b_o_s = APacket.Bos;
  p.e_o_s = APacket.Eos;
  auto block = ALMakeOggPacketBlock(p);
  return {block->ByteRead(), block->ByteRead() + block->GetByteSize()};
}

// The sample covers a first packet with bos, an empty payload with granule -1, a granule beyond 32
// bits, and a 300-byte payload with eos.
std::vector<TPacket> SamplePackets() {
  return {{{1, 2, 3, 4, 5}, 0, 0, 1, 0},
          {{}, -1, 1, 0, 0},
          {{9, 8, 7}, 0x123456789AB, 2, 0, 0},
          {std::vector<std::uint8_t>(300, 0x5A), 4410, 3, 0, 1}};
}

TEST(OggPacketBlock, HeaderLayoutIsLittleEndianWithoutPadding) {
  // Reading the expected bytes in order: bytes = 1 (4 bytes), the granule (8 bytes, low byte
  // first), the packet number (8 bytes), then b_o_s and e_o_s (4 bytes each). That makes 28 bytes,
  // followed by the single payload byte 0xEE.
  const auto bytes = Block({{0xEE}, 0x0102030405060708, 0x1112131415161718, 1, 1});
  const std::vector<std::uint8_t> expected = {1,    0,    0,    0,    8,    7, 6, 5, 4, 3, 2, 1, 0x18, 0x17, 0x16,
                                              0x15, 0x14, 0x13, 0x12, 0x11, 1, 0, 0, 0, 1, 0, 0, 0,    0xEE};
  EXPECT_EQ(bytes, expected);
}

// The same packets come out whatever the block boundaries: one packet per block, all packets
// in one block, a cut at every offset, a cut at every pair of offsets, empty blocks between.
TEST(OggPacketAssembler, GivesTheSamePacketsForEverySplit) {
  const auto packets = SamplePackets();
  std::vector<std::uint8_t> stream;
  for (const auto& p : packets) {
    const auto b = Block(p);
    stream.insert(stream.end(), b.begin(), b.end());
  }
  // Run feeds the stream in pieces that end at each cut, plus a zero-length feed at every cut. It
  // returns the packets the assembler hands back.
  auto run = [&](const std::vector<std::size_t>& ACuts) {
    TALOggPacketAssembler assembler;
    std::vector<TPacket> out;
    auto keep = [&](ogg_packet& p) {
      // The payload bytes are copied out of the callback's packet into out.
      out.push_back({{p.packet, p.packet + p.bytes},
                     p.granulepos,
                     p.packetno,
                     static_cast<int>(p.b_o_s),
                     static_cast<int>(p.e_o_s)});
    };
    std::size_t from = 0;
    for (std::size_t cut : ACuts) {
      assembler.Feed(stream.data() + from, cut - from, keep);
      // A feed of zero length must yield nothing and must not disturb a packet that is still
      // partly fed.
      assembler.Feed(stream.data() + cut, 0, keep);
      from = cut;
    }
    assembler.Feed(stream.data() + from, stream.size() - from, keep);
    return out;
  };
  EXPECT_EQ(run({}), packets);
  // Single cuts include 0 and the stream's end, which give an empty first feed or an empty last
  // feed.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) ASSERT_EQ(run({cut}), packets) << "cut at " << cut;
  // Cut pairs have a first cut from 0 to 80 and a second cut stepping by 7 from there, which keeps
  // the number of runs down.
  for (std::size_t a = 0; a <= 80; ++a)
    for (std::size_t b = a; b <= stream.size(); b += 7) ASSERT_EQ(run({a, b}), packets) << a << "," << b;
  std::vector<std::size_t> everyByte;
  // This list cuts between every pair of bytes, so the stream is fed one byte at a time.
  for (std::size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(run(everyByte), packets);
}

TEST(OggPacketAssembler, ANegativeSizeCarriesNoData) {
  // The header claims -5 payload bytes. The next block's header must be read straight after it,
  // with no bytes skipped.
  TALOggPacketHeader header{-5, 7, 1, 0, 0};
  std::vector<std::uint8_t> bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  const auto next = Block({{1, 2}, 8, 2, 0, 0});
  bytes.insert(bytes.end(), next.begin(), next.end());
  TALOggPacketAssembler assembler;
  std::vector<long> sizes;
  // Feed returns how many packets it handed back: the empty one and the two-byte one.
  EXPECT_EQ(assembler.Feed(bytes.data(), bytes.size(), [&](ogg_packet& p) { sizes.push_back(p.bytes); }), 2u);
  EXPECT_EQ(sizes, (std::vector<long>{0, 2}));
}

}  // namespace

#pragma once
// The Ogg packet block: how packets travel on the binary pins between the Ogg reader, the
// Vorbis decoder, the Vorbis encoder and the Ogg writer. Each packet is a 28-byte
// little-endian header (TALOggPacketHeader) followed by its bytes. Producers put one packet in
// each block; consumers reassemble across blocks (TALOggPacketAssembler), as a block may end
// inside a header or inside packet data and may hold several packets. A block of 0 bytes
// carries nothing.

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/pack/SLBuffers.h"

#pragma pack(push, 1)
struct TALOggPacketHeader {
  std::int32_t bytes;       // packet bytes that follow the header
  std::int64_t granulepos;  // as the producer got it (-1 for a packet that ends no page)
  std::int64_t packetno;
  std::int32_t b_o_s;  // non-zero on the first packet of the logical stream
  std::int32_t e_o_s;  // non-zero on the last packet of the logical stream
};
#pragma pack(pop)
static_assert(sizeof(TALOggPacketHeader) == 28);

// A byte block holding APacket: its header, then its bytes.
std::shared_ptr<TSLGenericBuffer> ALMakeOggPacketBlock(const ogg_packet& APacket);

// Collects packets from blocks split anywhere. Each complete packet is handed to the handler
// as an ogg_packet whose data stays valid until the handler returns. A header with a negative
// size carries no data and is handed on as a packet of 0 bytes.
class TALOggPacketAssembler {
 public:
  using TPacketHandler = std::function<void(ogg_packet& APacket)>;

  // Walks AData; returns the number of packets completed.
  std::size_t Feed(const std::uint8_t* AData, std::size_t ASize, const TPacketHandler& AHandler);
  // Forgets a partly collected packet.
  void Reset();
  // Header bytes and data bytes collected of the packet in progress.
  std::size_t GetHeaderFilled() const { return FHeaderFilled; }
  std::size_t GetDataFilled() const { return FDataFilled; }

 private:
  // The packet of the current header with the given bytes.
  ogg_packet Packet(const std::uint8_t* AData, std::size_t ABytes) const;

  std::uint8_t FHeader[sizeof(TALOggPacketHeader)] = {};
  std::size_t FHeaderFilled = 0;
  TALOggPacketHeader FCurrent{};
  std::vector<std::uint8_t> FData;
  std::size_t FDataFilled = 0;
};

/*
 * Turns Ogg packets into blocks of a header plus bytes, and reads such blocks back into packets.
 * ALMakeOggPacketBlock puts one packet in each block. The assembler keeps the header bytes and
 * data it has collected between Feed calls, so later blocks complete a split packet. A packet
 * whole inside one block is handed on in place, without copying, and Reset drops a partial packet.
 */
#include "audio_chain/ALOggPacket.h"

#include <algorithm>
#include <cstring>

std::shared_ptr<TSLGenericBuffer> ALMakeOggPacketBlock(const ogg_packet& APacket) {
  // A negative size is stored as 0, so no data follows the header.
  const std::uint32_t bytes = APacket.bytes > 0 ? static_cast<std::uint32_t>(APacket.bytes) : 0;
  auto block = std::make_shared<TSLGenericBuffer>(static_cast<std::uint32_t>(sizeof(TALOggPacketHeader)) + bytes);
  TALOggPacketHeader header{};
  header.bytes = static_cast<std::int32_t>(bytes);
  header.granulepos = APacket.granulepos;
  header.packetno = APacket.packetno;
  header.b_o_s = static_cast<std::int32_t>(APacket.b_o_s);
  header.e_o_s = static_cast<std::int32_t>(APacket.e_o_s);
  std::uint8_t* out = block->ByteWrite();
  std::memcpy(out, &header, sizeof header);
  if (bytes > 0) std::memcpy(out + sizeof header, APacket.packet, bytes);
  return block;
}

std::size_t TALOggPacketAssembler::Feed(const std::uint8_t* AData, std::size_t ASize, const TPacketHandler& AHandler) {
  std::size_t completed = 0;
  std::size_t pos = 0;
  for (;;) {
    if (FHeaderFilled < sizeof FHeader) {
      // A header may arrive split across blocks, and FHeaderFilled carries its count from one Feed
      // to the next.
      const std::size_t take = std::min(sizeof FHeader - FHeaderFilled, ASize - pos);
      std::memcpy(FHeader + FHeaderFilled, AData + pos, take);
      FHeaderFilled += take;
      pos += take;
      if (FHeaderFilled < sizeof FHeader) break;
      std::memcpy(&FCurrent, FHeader, sizeof FCurrent);
      const std::size_t bytes = FCurrent.bytes > 0 ? static_cast<std::size_t>(FCurrent.bytes) : 0;
      // Example: a 128-byte block with bytes 100 puts pos at 28 after the header; 100 fits, the
      // packet goes out, pos reaches 128 and the loop ends.
      if (bytes <= ASize - pos) {
        // The whole packet is in this block (as producers send it): handed on in place.
        FHeaderFilled = 0;
        ++completed;
        ogg_packet packet = Packet(bytes == 0 ? nullptr : AData + pos, bytes);
        pos += bytes;
        AHandler(packet);
        if (pos == ASize) break;
        continue;
      }
      // Otherwise FHeaderFilled stays full, so later Feeds skip the header step and go on filling
      // FData.
      FData.resize(bytes);
      FDataFilled = 0;
    }
    const std::size_t take = std::min(FData.size() - FDataFilled, ASize - pos);
    if (take > 0) std::memcpy(FData.data() + FDataFilled, AData + pos, take);
    FDataFilled += take;
    pos += take;
    if (FDataFilled < FData.size()) break;
    ogg_packet packet = Packet(FData.empty() ? nullptr : FData.data(), FData.size());
    // Both counts are cleared so the next byte starts a new header.
    FHeaderFilled = 0;
    FDataFilled = 0;
    ++completed;
    AHandler(packet);
    if (pos == ASize) break;
  }
  return completed;
}

ogg_packet TALOggPacketAssembler::Packet(const std::uint8_t* AData, std::size_t ABytes) const {
  ogg_packet packet{};
  // The decoders only read a packet's bytes.
  packet.packet = const_cast<unsigned char*>(AData);
  packet.bytes = static_cast<long>(ABytes);
  packet.b_o_s = FCurrent.b_o_s;
  packet.e_o_s = FCurrent.e_o_s;
  packet.granulepos = FCurrent.granulepos;
  packet.packetno = FCurrent.packetno;
  return packet;
}

void TALOggPacketAssembler::Reset() {
  FHeaderFilled = 0;
  FDataFilled = 0;
  FData.clear();
}

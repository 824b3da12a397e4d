/*
 * Allocates zeroed Ogg and Vorbis records, each behind a hidden header that tags its kind, and
 * frees them all through DLL_FreeStruct. Each allocator returns the address just past the header.
 * DLL_FreeStruct steps back by the same amount, reads the tag, calls the matching clear function
 * and then frees the whole block, so it must only receive pointers that came from these
 * allocators.
 */
#include "platform/codecs/vorbis/VorbisDLL.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

enum class RecordKind : std::uint32_t { DSPState = 1, Block, StreamState, Packet, SyncState, Page };

// Sits in front of every record, so that DLL_FreeStruct knows which clear to call.
struct alignas(std::max_align_t) RecordHeader {
  RecordKind Kind;
};

// alignas(std::max_align_t) makes sizeof(RecordHeader) a multiple of the strictest fundamental
// alignment, so the record placed right after it is aligned for any of these types; calloc zeroes
// both the header and the record.
template <class T>
T* NewRecord(RecordKind AKind) {
  void* p = std::calloc(1, sizeof(RecordHeader) + sizeof(T));
  // Allocation failure reaches the caller as null.
  if (!p) return nullptr;
  static_cast<RecordHeader*>(p)->Kind = AKind;
  return reinterpret_cast<T*>(static_cast<unsigned char*>(p) + sizeof(RecordHeader));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) vorbis_dsp_state* DLL_GetDSPStateStruct(void) {
  return NewRecord<vorbis_dsp_state>(RecordKind::DSPState);
}

__attribute__((visibility("default"))) vorbis_block* DLL_GetVorbisBlockStruct(void) {
  return NewRecord<vorbis_block>(RecordKind::Block);
}

__attribute__((visibility("default"))) ogg_stream_state* DLL_GetOggStreamStateStruct(void) {
  return NewRecord<ogg_stream_state>(RecordKind::StreamState);
}

__attribute__((visibility("default"))) ogg_packet* DLL_Getogg_packetStruct(void) {
  return NewRecord<ogg_packet>(RecordKind::Packet);
}

__attribute__((visibility("default"))) ogg_sync_state* DLL_Getogg_sync_stateStruct(void) {
  return NewRecord<ogg_sync_state>(RecordKind::SyncState);
}

__attribute__((visibility("default"))) ogg_page* DLL_Getogg_pageStruct(void) {
  return NewRecord<ogg_page>(RecordKind::Page);
}

__attribute__((visibility("default"))) void DLL_FreeStruct(void* record) {
  if (!record) return;
  // Undoes the offset NewRecord added, to reach the header and the start of the calloc block.
  auto* block = static_cast<unsigned char*>(record) - sizeof(RecordHeader);
  switch (reinterpret_cast<RecordHeader*>(block)->Kind) {
    case RecordKind::DSPState: vorbis_dsp_clear(static_cast<vorbis_dsp_state*>(record)); break;
    case RecordKind::Block: vorbis_block_clear(static_cast<vorbis_block*>(record)); break;
    case RecordKind::StreamState: ogg_stream_clear(static_cast<ogg_stream_state*>(record)); break;
    case RecordKind::SyncState: ogg_sync_clear(static_cast<ogg_sync_state*>(record)); break;
    // Packets and pages have no clear of their own, so only the block is freed.
    case RecordKind::Packet:
    case RecordKind::Page: break;
  }
  std::free(block);
}

}  // extern "C"

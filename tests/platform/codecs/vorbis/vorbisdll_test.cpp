// libVorbisDLL.so as the audio chain loads it: by file name, every function through its handle.
#include <gtest/gtest.h>

#include <functional>

#include <cstring>
#include <vector>

#include "platform/codecs/vorbis/VorbisDLL.h"
#include "platform/dynlib/DynLib.h"
#include <vorbis/vorbisenc.h>

using namespace velmor::dynlib;

namespace {

// Loads the library once per instance through the dynlib wrappers and frees it at scope end; Get
// returns the named symbol cast to F*, or null when it is absent.
struct Library {
  HMODULE Module = LoadLibrary("VorbisDLL.dll");
  ~Library() { FreeLibrary(Module); }
  template <class F>
  F* Get(const char* AName) const {
    return reinterpret_cast<F*>(GetProcAddress(Module, AName));
  }
};

// True when the first n bytes at p are all zero, compared against a zero-filled buffer of the same
// size.
bool IsZero(const void* p, size_t n) {
  std::vector<unsigned char> zero(n, 0);
  return std::memcmp(p, zero.data(), n) == 0;
}

TEST(VorbisDLL, LoadsFromTheProgramFolderAndOffersTheThreeLibraries) {
  Library lib;
  ASSERT_NE(lib.Module, nullptr) << LastError();
  // The names cover the library's own record allocators, ogg framing, vorbis decoding and the
  // vorbisenc encoder setup.
  for (const char* name : {"DLL_GetDSPStateStruct", "DLL_FreeStruct", "ogg_sync_init", "ogg_stream_pagein",
                           "ogg_page_eos", "vorbis_synthesis_pcmout", "vorbis_analysis_headerout",
                           "vorbis_bitrate_flushpacket", "vorbis_encode_init_vbr"}) {
    EXPECT_NE(GetProcAddress(lib.Module, name), nullptr) << name << ": " << LastError();
  }
}

TEST(VorbisDLL, AllocatorsGiveZeroedRecords) {
  Library lib;
  ASSERT_NE(lib.Module, nullptr) << LastError();
  auto free = lib.Get<void(void*)>("DLL_FreeStruct");
  struct Case {
    const char* Name;
    size_t Size;
    std::function<void*()> Get;
  };
  // Each allocator is called through its own type: a call through another type is undefined.
  auto typed = [&]<class T>(const char* AName, T*) -> Case {
    auto get = lib.Get<T*()>(AName);
    return {AName, sizeof(T), get ? std::function<void*()>([get] { return static_cast<void*>(get()); }) : nullptr};
  };
  const Case cases[] = {
      typed("DLL_GetDSPStateStruct", static_cast<vorbis_dsp_state*>(nullptr)),
      typed("DLL_GetVorbisBlockStruct", static_cast<vorbis_block*>(nullptr)),
      typed("DLL_GetOggStreamStateStruct", static_cast<ogg_stream_state*>(nullptr)),
      typed("DLL_Getogg_packetStruct", static_cast<ogg_packet*>(nullptr)),
      typed("DLL_Getogg_sync_stateStruct", static_cast<ogg_sync_state*>(nullptr)),
      typed("DLL_Getogg_pageStruct", static_cast<ogg_page*>(nullptr)),
  };
  for (const auto& c : cases) {
    const auto& get = c.Get;
    ASSERT_NE(get, nullptr) << c.Name;
    // Twice, so that a reused block that was not zeroed would show.
    for (int i = 0; i < 2; ++i) {
      void* record = get();
      ASSERT_NE(record, nullptr) << c.Name;
      // Each record must meet the strictest fundamental alignment, so that every field type of
      // these structs can be stored in it.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % alignof(std::max_align_t), 0u) << c.Name;
      EXPECT_TRUE(IsZero(record, c.Size)) << c.Name;
      // A packet or page only points into storage others own: freeing one never follows it.
      if (std::strcmp(c.Name, "DLL_Getogg_packetStruct") == 0 || std::strcmp(c.Name, "DLL_Getogg_pageStruct") == 0)
        std::memset(record, 0xA5, c.Size);
      free(record);
    }
  }
  // Freeing null must be accepted and do nothing.
  free(nullptr);
}

// Freeing a record releases what the library attached to it: the sanitizer build reports a
// leak otherwise. A record cleared by its owner first is freed without a second release.
TEST(VorbisDLL, FreeingARecordClearsWhatTheLibraryAttached) {
  Library lib;
  ASSERT_NE(lib.Module, nullptr) << LastError();
  auto free = lib.Get<void(void*)>("DLL_FreeStruct");
  auto streamInit = lib.Get<decltype(ogg_stream_init)>("ogg_stream_init");
  auto streamClear = lib.Get<decltype(ogg_stream_clear)>("ogg_stream_clear");
  auto syncInit = lib.Get<decltype(ogg_sync_init)>("ogg_sync_init");
  auto syncBuffer = lib.Get<decltype(ogg_sync_buffer)>("ogg_sync_buffer");
  auto infoInit = lib.Get<decltype(vorbis_info_init)>("vorbis_info_init");
  auto infoClear = lib.Get<decltype(vorbis_info_clear)>("vorbis_info_clear");
  auto encodeInit = lib.Get<decltype(vorbis_encode_init_vbr)>("vorbis_encode_init_vbr");
  auto analysisInit = lib.Get<decltype(vorbis_analysis_init)>("vorbis_analysis_init");
  auto blockInit = lib.Get<decltype(vorbis_block_init)>("vorbis_block_init");
  auto blockClear = lib.Get<decltype(vorbis_block_clear)>("vorbis_block_clear");

  auto* stream = lib.Get<ogg_stream_state*()>("DLL_GetOggStreamStateStruct")();
  // ogg_stream_init allocates the stream's body buffer, checked as non-null next, so freeing the
  // record alone must release that buffer too.
  ASSERT_EQ(streamInit(stream, 7), 0);
  EXPECT_NE(stream->body_data, nullptr);
  free(stream);

  auto* cleared = lib.Get<ogg_stream_state*()>("DLL_GetOggStreamStateStruct")();
  ASSERT_EQ(streamInit(cleared, 8), 0);
  streamClear(cleared);
  free(cleared);

  auto* sync = lib.Get<ogg_sync_state*()>("DLL_Getogg_sync_stateStruct")();
  ASSERT_EQ(syncInit(sync), 0);
  // ogg_sync_buffer attaches a buffer of at least 4096 bytes to the sync state, which free alone
  // must release.
  ASSERT_NE(syncBuffer(sync, 4096), nullptr);
  free(sync);

  // The vorbis_info lives on the stack, not in a library record, and is cleared last because the
  // analysis state built from it refers to it.
  vorbis_info info;
  infoInit(&info);
  // VBR setup for 2 channels at 44100 Hz and quality 0.1 fills info before the analysis state is
  // built from it.
  ASSERT_EQ(encodeInit(&info, 2, 44100, 0.1f), 0);
  auto* dsp = lib.Get<vorbis_dsp_state*()>("DLL_GetDSPStateStruct")();
  auto* block = lib.Get<vorbis_block*()>("DLL_GetVorbisBlockStruct")();
  ASSERT_EQ(analysisInit(dsp, &info), 0);
  // The block is tied to dsp, so it is cleared and freed before dsp is freed.
  ASSERT_EQ(blockInit(dsp, block), 0);
  blockClear(block);
  free(block);
  free(dsp);
  infoClear(&info);
}

}  // namespace

// The chain's binding of libVorbisDLL.so: entry points resolved at first call, load errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio_chain/VorbisDLL.h"
#include "platform/dynlib/DynLib.h"

namespace {

TEST(VorbisDLLBinding, EveryEntryPointResolves) {
#define VELMOR_CHECK_ENTRY(name) EXPECT_NE(VorbisDLL::Resolve(#name), nullptr) << #name;
  VELMOR_VORBISDLL_ALL(VELMOR_CHECK_ENTRY)
#undef VELMOR_CHECK_ENTRY
}

TEST(VorbisDLLBinding, CallsReachTheLibraries) {
  ogg_sync_state* sync = VorbisDLL::DLL_Getogg_sync_stateStruct();
  ASSERT_NE(sync, nullptr);
  ASSERT_EQ(VorbisDLL::ogg_sync_init(sync), 0);
  char* room = VorbisDLL::ogg_sync_buffer(sync, 64);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(VorbisDLL::ogg_sync_wrote(sync, 0), 0);
  VorbisDLL::DLL_FreeStruct(sync);
}

// The library is kept once loaded, so each failure is seen in a fresh process.
void ExpectLoadError(const std::string& AFile, const std::string& AText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        velmor::dynlib::SetLibraryFile("VorbisDLL.dll", AFile);
        bool ok = false;
        try {
          VorbisDLL::DLL_Getogg_pageStruct();
        } catch (const ESLDLLLoadError& e) {
          ok = e.what() == AText;
        }
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(VorbisDLLBinding, AMissingLibraryIsNamedByItsLinuxFile) {
  ExpectLoadError("/nonexistent/libVorbisDLL.so", "Can't load libVorbisDLL.so");
}

TEST(VorbisDLLBinding, AMissingEntryPointIsNamed) {
  // libogg alone has the Ogg functions but not the allocators.
  ExpectLoadError("libogg.so.0", "Can't get DLL_Getogg_pageStruct");
}

}  // namespace

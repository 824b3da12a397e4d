// The crafted Ogg files the fuzzer found, as regression inputs of the reader. Their own
// executable, as the library's leak on them is let pass only with malloc stacks unwound in full
// (library_leaks.cpp), which slows every allocation.
#include <gtest/gtest.h>

#include "audio_files/ACS_Vorbis.h"
#include "codec_fixtures.h"

using namespace codec_test;

namespace {

const std::string kFinds =
    std::string(VELMOR_TEST_SOURCE_DIR) + "/tests/audio_files/fuzz/regressions/vorbis_in_fuzzer/";

TBytes ReadOn(TAuInput& In) {
  TBytes Out;
  for (;;) {
    uint8_t* P = nullptr;
    uint32_t N = 4096;
    In.GetData(P, N);
    if (N == 0) break;
    Out.insert(Out.end(), P, P + N);
  }
  return Out;
}

}  // namespace

// A link holding pages of another stream made the library's own exact seek use a page it had
// let go of; a failed open of a damaged chained file leaks inside the library. These files are
// read, sought in and closed without harm.
TEST(VorbisFuzzFinds, ReadSoughtAndClosedWithoutHarm) {
  {
    TVorbisIn In;
    In.SetFileName(kFinds + "ogg-pcm-seek-crash.ogg");
    ASSERT_TRUE(In.Valid());
    const TBytes Whole = ReadAll(In);
    const int64_t Frames = In.TotalSamples();
    ASSERT_GT(Frames, 0);
    In.Init();
    EXPECT_EQ(ReadOn(In), Whole);
    // What the library's own seek crashed on: exact here, like a straight read.
    ASSERT_TRUE(In.Seek(Frames / 3));
    const std::size_t Skipped = std::size_t(Frames / 3) * Whole.size() / std::size_t(Frames);
    EXPECT_TRUE(ReadOn(In) == TBytes(Whole.begin() + Skipped, Whole.end()));
    In.Flush();
  }
  for (const char* Name : {"ogg-open-leak.ogg", "chained-open-leak.ogg"}) {
    TVorbisIn Broken;
    Broken.SetFileName(kFinds + Name);
    EXPECT_FALSE(Broken.Valid()) << Name;
  }
}

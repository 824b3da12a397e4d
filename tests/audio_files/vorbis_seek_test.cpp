// Seeking in Ogg Vorbis files: exact on good files (ours, oggenc's, chained).
#include <gtest/gtest.h>

#include "audio_files/ACS_Vorbis.h"
#include "codec_fixtures.h"

using namespace codec_test;

namespace {

// Up to Bytes bytes from where the reader stands.
TBytes ReadFrames(TAuInput& In, std::size_t Bytes) {
  TBytes Out;
  while (Out.size() < Bytes) {
    uint8_t* P = nullptr;
    uint32_t N = static_cast<uint32_t>(std::min<std::size_t>(4096, Bytes - Out.size()));
    In.GetData(P, N);
    if (N == 0) break;
    Out.insert(Out.end(), P, P + N);
  }
  return Out;
}

struct TSeekFile {
  const char* Name;
  std::string Make;  // shell command writing {out} (or {out}.1 and {out}.2); empty: our writer
  unsigned Channels, Rate, Frames;
  bool Chained = false;  // two links: {out}.1 followed by {out}.2, or two runs of our writer
};

}  // namespace

// After each seek the reader delivers exactly the frames a straight decode has there.
TEST(VorbisSeek, GoesOnAtExactlyTheFrameAskedFor) {
  TTempDir Dir;
  const std::string Wav1 = Dir / "a.wav", Wav2 = Dir / "b.wav";
  WriteBytes(Wav1, Wav(Tone(16, 2, 100000, 44100), 16, 2, 44100));
  WriteBytes(Wav2, Wav(Tone(16, 1, 50000, 22050), 16, 1, 22050));
  const TSeekFile Files[] = {
      {"ours", "", 2, 44100, 100000},
      {"ours appended", "", 2, 44100, 150000, true},
      {"oggenc mono", "oggenc -Q -q 2 -o {out} " + Quote(Wav2), 1, 22050, 50000},
      // Two links of one format, each with its own serial number.
      {"chained oggenc",
       "oggenc -Q -q 4 -s 11 -o {out}.1 " + Quote(Wav1) + " && oggenc -Q -q 0 -s 22 -o {out}.2 " + Quote(Wav1), 2,
       44100, 200000, true},
  };
  for (const TSeekFile& F : Files) {
    SCOPED_TRACE(F.Name);
    const std::string Path = Dir / (std::string(F.Name) + ".ogg");
    if (F.Make.empty()) {
      // Appended: a chained file of two runs, 100000 and 50000 frames.
      for (unsigned Run = 0; Run < (F.Chained ? 2u : 1u); ++Run) {
        const unsigned Frames = F.Chained ? (Run == 0 ? 100000 : 50000) : F.Frames;
        TRawPcmIn In(Tone(16, 2, Frames, F.Rate), 16, 2, F.Rate);
        TVorbisOut Out;
        if (Run > 0) Out.SetFileMode(foAppend);
        Out.SetInput(&In);
        Out.SetFileName(Path);
        ASSERT_EQ(RunToEnd(Out), "");
      }
    } else {
      std::string Command = F.Make;
      for (std::size_t At; (At = Command.find("{out}")) != std::string::npos;) Command.replace(At, 5, Quote(Path));
      ASSERT_TRUE(RunQuiet(Command)) << Command;
      if (F.Chained) WriteBytes(Path, tags_files::Concat({ReadBytes(Path + ".1"), ReadBytes(Path + ".2")}));
    }
    TVorbisIn In;
    In.SetFileName(Path);
    const TBytes Whole = ReadAll(In);
    const std::size_t Frame = 2 * F.Channels;
    ASSERT_EQ(Whole.size(), std::size_t(F.Frames) * Frame);

    In.Init();
    EXPECT_EQ(In.BitStreams(), F.Chained ? 2 : 1);
    const int64_t Last = F.Frames - 1;
    // The chained files' second link starts at frame 100000.
    for (int64_t At : {int64_t(30001), int64_t(5), int64_t(1024), int64_t(0), Last - 10, int64_t(F.Frames / 2),
                       int64_t(F.Frames / 2 - 1), int64_t(F.Frames / 2 + 1), int64_t(77777 % F.Frames),
                       int64_t(std::min(100000u, F.Frames - 1)), int64_t(std::min(99999u, F.Frames - 1)), Last}) {
      ASSERT_TRUE(In.Seek(At)) << At;
      EXPECT_EQ(In.Position(), At * int64_t(Frame));
      const std::size_t Want = std::min<std::size_t>(3000 * Frame, Whole.size() - At * Frame);
      const TBytes Got = ReadFrames(In, Want);
      ASSERT_EQ(Got.size(), Want) << At;
      EXPECT_TRUE(std::equal(Got.begin(), Got.end(), Whole.begin() + At * Frame)) << At;
    }
    EXPECT_TRUE(In.Seek(F.Frames));
    EXPECT_TRUE(ReadFrames(In, Frame).empty());
    In.Flush();
  }
}

// Every writer's file decoded by an outside decoder and set against its source from frame 0,
// and every writer meeting a full disk at the start, half way and at the last byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_files/ACS_FLAC.h"
#include "audio_files/ACS_MAC.h"
#include "audio_files/ACS_MPC.h"
#include "audio_files/ACS_TTA.h"
#include "audio_files/ACS_Vorbis.h"
#include "audio_files/ACS_WavPack.h"
#include "audio_files/ACS_Wave.h"
#include "audio_files/ACS_WinMedia.h"
#include "codec_fixtures.h"
#include "decode_alignment.h"
#include "reader_tables.h"
#include "tests/support/test_tmpfs.h"

namespace writer_tables {

using namespace codec_test;

struct TShape {
  unsigned Bits, Channels, Rate;
};

struct TWriterKind {
  const char* Name;
  const char* Extension;
  std::function<std::unique_ptr<TAuFileOut>()> Make;
  // The outside decoder's PCM of File at Bits (8 bits unsigned); Dir is for its files.
  std::function<TBytes(const std::string& File, unsigned Bits, const TTempDir& Dir)> Decode;
  bool Lossless;
  // Lossy: the frames of padding a decode may carry after the source's last (the codec's
  // frame less one); its start lines up with the source's.
  unsigned MaxPadding;
  std::vector<TShape> Shapes;
  // A stop completes the file where the input stopped (the Ogg Vorbis writer adds nothing).
  bool CompletesOnStop = true;
};

// A tool's decode into a WAV file, then that file's PCM at Bits.
std::function<TBytes(const std::string&, unsigned, const TTempDir&)> ByWav(std::string Command) {
  return [Command](const std::string& File, unsigned Bits, const TTempDir& Dir) {
    const std::string Wav = Dir / "decoded.wav";
    std::string Line = Command;
    Line.replace(Line.find("{in}"), 4, Quote(File));
    Line.replace(Line.find("{out}"), 5, Quote(Wav));
    if (!RunQuiet(Line)) return TBytes{};
    return reader_tables::FfmpegPcm(Wav, Bits);
  };
}

TBytes Ffmpeg(const std::string& File, unsigned Bits, const TTempDir&) { return reader_tables::FfmpegPcm(File, Bits); }

const std::vector<TWriterKind>& Kinds() {
  static const std::vector<TWriterKind> List = {
      {"WAV",
       ".wav",
       [] { return std::make_unique<TWaveOut>(); },
       Ffmpeg,
       true,
       0,
       {{8, 1, 22050}, {16, 2, 44100}, {24, 2, 48000}, {32, 1, 96000}}},
      {"TTA",
       ".tta",
       [] { return std::make_unique<TTTAOut>(); },
       Ffmpeg,
       true,
       0,
       {{8, 1, 22050}, {16, 2, 44100}, {24, 2, 48000}}},
      {"FLAC",
       ".flac",
       [] { return std::make_unique<TFLACOut>(); },
       ByWav("flac -d -s -f -o {out} {in}"),
       true,
       0,
       {{8, 1, 22050}, {16, 2, 44100}, {24, 2, 48000}}},
      {"APE",
       ".ape",
       [] { return std::make_unique<TMACOut>(); },
       Ffmpeg,
       true,
       0,
       {{8, 1, 22050}, {16, 2, 44100}, {24, 2, 48000}}},
      {"WV",
       ".wv",
       [] { return std::make_unique<TWVOut>(); },
       ByWav("wvunpack -q -y {in} -o {out}"),
       true,
       0,
       {{8, 1, 22050}, {16, 2, 44100}, {24, 2, 48000}, {32, 1, 96000}}},
      {"Ogg Vorbis",
       ".ogg",
       [] { return std::make_unique<TVorbisOut>(); },
       ByWav("oggdec -Q -o {out} {in}"),
       false,
       0,
       {{16, 1, 22050}, {16, 2, 44100}},
       false},
      {"MPC",
       ".mpc",
       [] { return std::make_unique<TMPCOut>(); },
       ByWav("mpcdec {in} {out}"),
       false,
       0,
       {{16, 2, 44100}, {16, 1, 48000}}},
      {"WMA",
       ".wma",
       [] {
         auto Out = std::make_unique<TWMAOut>();
         Out->SetDesiredBitrate(128);
         return Out;
       },
       Ffmpeg,
       false,
       2047,
       {{16, 1, 22050}, {16, 2, 44100}}},
  };
  return List;
}

bool Exists(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0;
}

std::string Convert(TAuFileOut& Out, TAuInput& In, const std::string& To) {
  Out.SetInput(&In);
  Out.SetFileName(To);
  const std::string Message = RunToEnd(Out);
  Out.SetInput(nullptr);
  return Message;
}

// Lossless: the decode is the source, bit for bit. Lossy (a noise source, 16 bits): the decode
// holds every source frame, at most MaxPadding more, and its best match with the source is at
// lag 0.
TEST(WriterTables, EveryWriterDecodesFromFrameZero) {
  using namespace decode_alignment;
  for (const TWriterKind& Kind : Kinds())
    for (const TShape& Shape : Kind.Shapes) {
      const auto [Bits, Channels, Rate] = Shape;
      SCOPED_TRACE(std::string(Kind.Name) + ", " + std::to_string(Bits) + " bits, " + std::to_string(Channels) +
                   " channels, " + std::to_string(Rate) + " Hz");
      TTempDir Dir;
      const unsigned N = Rate / 3 + 1234;
      const TBytes Pcm = Kind.Lossless ? Tone(Bits, Channels, N, Rate) : LowNoise(Bits, Channels, N);
      const std::string File = Dir / (std::string("out") + Kind.Extension);
      TRawPcmIn In(Pcm, Bits, Channels, Rate);
      auto Out = Kind.Make();
      ASSERT_EQ(Convert(*Out, In, File), "");
      const TBytes Decoded = Kind.Decode(File, Bits, Dir);
      const std::size_t Frame = std::size_t(Bits / 8) * Channels;
      if (Kind.Lossless) {
        EXPECT_EQ(Decoded.size(), Pcm.size());
        EXPECT_TRUE(Decoded == Pcm) << "bit-exact from frame 0";
        continue;
      }
      EXPECT_GE(Decoded.size() / Frame, N);
      EXPECT_LE(Decoded.size() / Frame, N + Kind.MaxPadding);
      const TLag Lag = BestLag(Channel(Pcm, Bits, Channels, 0), Channel(Decoded, Bits, Channels, 0), 4096, 8192);
      EXPECT_EQ(Lag.Lag, 0);
      EXPECT_GT(Lag.Match, 0.8);
    }
}

// The disk fills before the first byte, half way through the file, or at its last byte (as the
// input ends, so that an encoder process started earlier is not limited): every writer's run
// fails with a message and leaves no file. Each case runs in a child of its own, whose file
// size limit stays with it.
TEST(WriterTables, AFullDiskAtEveryStageFailsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  enum TStage { AtOpen, HalfWay, AtTheEnd };
  const struct {
    TStage Stage;
    const char* Name;
  } Stages[] = {{AtOpen, "at open"}, {HalfWay, "half way"}, {AtTheEnd, "at the last byte"}};
  for (const TWriterKind& Kind : Kinds())
    for (const auto& [Stage, StageName] : Stages) {
      SCOPED_TRACE(std::string(Kind.Name) + ", " + StageName);
      EXPECT_EXIT(
          {
            TTempDir Dir;
            const TBytes Pcm = Tone(16, 2, 30000);
            const std::string Good = Dir / (std::string("good") + Kind.Extension);
            const std::string Target = Dir / (std::string("full") + Kind.Extension);
            TRawPcmIn GoodIn(Pcm, 16, 2, 44100);
            auto Out = Kind.Make();
            if (Convert(*Out, GoodIn, Good) != "") std::exit(2);
            const int64_t Size = int64_t(ReadBytes(Good).size());
            std::unique_ptr<TAuFileIn> In;
            if (Stage == AtTheEnd) {
              In = std::make_unique<TDiskFillsAtEndIn>(Pcm, 16, 2, 44100, Size - 1);
            } else {
              LimitFileSize(Stage == AtOpen ? 0 : Size / 2);
              In = std::make_unique<TRawPcmIn>(Pcm, 16, 2, 44100);
            }
            const std::string Message = Convert(*Out, *In, Target);
            LimitFileSize(-1);
            std::fprintf(stderr, "message \"%s\", file %d\n", Message.c_str(), int(Exists(Target)));
            std::exit(!Message.empty() && !Exists(Target) ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "");
    }
}

// A run paused, the disk then full, and stopped: the writer cannot complete its file where
// the input stopped; the run says why and leaves no file.
TEST(WriterTables, AStopOnAFullDiskFailsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const TWriterKind& Kind : Kinds()) {
    if (!Kind.CompletesOnStop) continue;
    SCOPED_TRACE(Kind.Name);
    EXPECT_EXIT(
        {
          TTempDir Dir;
          const std::string Target = Dir / (std::string("stopped") + Kind.Extension);
          TEndlessIn In;
          auto Out = Kind.Make();
          Out->SetInput(&In);
          Out->SetFileName(Target);
          Out->Run();
          // A pause asked for before the first portion would be lost with the run's start.
          const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (In.Delivered() == 0 && std::chrono::steady_clock::now() < Until) std::this_thread::yield();
          Out->Pause();
          LimitFileSize(0);
          Out->Stop(false);
          LimitFileSize(-1);
          const std::string Message = Out->ExceptionMessage();
          std::fprintf(stderr, "message \"%s\", file %d\n", Message.c_str(), int(Exists(Target)));
          const bool Good = !Message.empty() && !Exists(Target);
          Out.reset();  // its events' thread ends before the process's
          std::exit(Good ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The target's folder read-only, or full at open, half way or at the file's last page (a small
// tmpfs, as root): every writer's message keeps its own text and adds the system's reason, and
// no file is left. Where the mount is refused the table is skipped with the reason.
TEST(WriterTables, AFullOrReadOnlyFolderIsSaidWithTheSystemsReason) {
  enum TStage { ReadOnly, AtOpen, HalfWay, AtTheLastPage };
  const struct {
    TStage Stage;
    const char* Name;
    const char* Reason;
  } Stages[] = {{ReadOnly, "read-only", "Read-only file system"},
                {AtOpen, "full at open", "No space left on device"},
                {HalfWay, "full half way", "No space left on device"},
                {AtTheLastPage, "full at the last page", "No space left on device"}};
  constexpr std::uint64_t kPage = 4096;
  for (const TWriterKind& Kind : Kinds()) {
    TTempDir Dir;
    velmor_test::TTmpfs Folder(Dir / "target", "8m");
    if (!Folder.Mounted) GTEST_SKIP() << Folder.Why;
    // Longer than an APE frame (6.7 s), so that one is written half way.
    const TBytes Pcm = Tone(16, 2, 44100 * 8);
    const std::string Target = Folder.Folder / (std::string("out") + Kind.Extension);
    auto Out = Kind.Make();
    // The whole file's pages, in this folder.
    TRawPcmIn GoodIn(Pcm, 16, 2, 44100);
    ASSERT_EQ(Convert(*Out, GoodIn, Target), "") << Kind.Name;
    const std::uint64_t Pages = (ReadBytes(Target).size() + kPage - 1) / kPage;
    ASSERT_GE(Pages, 4u) << Kind.Name;
    std::filesystem::remove(Target);
    for (const auto& [Stage, StageName, Reason] : Stages) {
      SCOPED_TRACE(std::string(Kind.Name) + ", " + StageName);
      if (Stage == ReadOnly) {
        ASSERT_TRUE(Folder.ReadOnly(true));
      } else {
        ASSERT_TRUE(Folder.Fill(Stage == AtOpen ? 0 : Stage == HalfWay ? Pages / 2 * kPage : (Pages - 1) * kPage));
      }
      TRawPcmIn In(Pcm, 16, 2, 44100);
      const std::string Message = Convert(*Out, In, Target);
      // The system's message itself where the file cannot be made, else the writer's own text
      // with the reason in brackets (inside the TrueAudio library's quoted error).
      EXPECT_TRUE(Message == Reason || Message.find(std::string("(") + Reason + ")") != std::string::npos) << Message;
      EXPECT_EQ(Folder.Listing(), std::vector<std::string>{}) << "no part of the file is left";
      if (Stage == ReadOnly) {
        ASSERT_TRUE(Folder.ReadOnly(false));
      } else {
        Folder.Unfill();
      }
    }
    // With room again the writer writes.
    TRawPcmIn In(Pcm, 16, 2, 44100);
    EXPECT_EQ(Convert(*Out, In, Target), "") << Kind.Name;
  }
}

// The writers that keep their work in the program's temporary folder (the Musepack encoder's
// stream, the APE writer's PCM at the insane level) when that folder is full: the run says the
// system's reason and leaves no target.
TEST(WriterTables, AFullTemporaryFolderIsSaidWithTheSystemsReason) {
  TTempDir Dir;
  velmor_test::TTmpfs Temp(Dir / "temp", "256k");
  if (!Temp.Mounted) GTEST_SKIP() << Temp.Why;
  ASSERT_TRUE(Temp.Fill());
  const char* Previous = std::getenv("VELMOR_TEMP_DIR");
  const std::string Kept = Previous ? Previous : "";
  ::setenv("VELMOR_TEMP_DIR", Temp.Folder.c_str(), 1);
  const struct {
    const char* Name;
    const char* Extension;
    std::function<std::unique_ptr<TAuFileOut>()> Make;
  } Writers[] = {{"MPC", ".mpc", [] { return std::make_unique<TMPCOut>(); }}, {"APE at the insane level", ".ape", [] {
                                                                                 auto Out = std::make_unique<TMACOut>();
                                                                                 Out->SetCompressionLevel(5000);
                                                                                 return Out;
                                                                               }}};
  for (const auto& W : Writers) {
    SCOPED_TRACE(W.Name);
    const std::string Target = Dir / (std::string("out") + W.Extension);
    TRawPcmIn In(Tone(16, 2, 44100 * 2), 16, 2, 44100);
    auto Out = W.Make();
    const std::string Message = Convert(*Out, In, Target);
    EXPECT_NE(Message.find("(No space left on device)"), std::string::npos) << Message;
    EXPECT_FALSE(Exists(Target));
  }
  if (Previous) {
    ::setenv("VELMOR_TEMP_DIR", Kept.c_str(), 1);
  } else {
    ::unsetenv("VELMOR_TEMP_DIR");
  }
}

}  // namespace writer_tables

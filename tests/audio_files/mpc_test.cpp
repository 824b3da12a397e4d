// Musepack reader and writer: our writer's files read by libmpcdec (through our reader and
// the mpcdec tool), mpcenc's files through our reader, and the encoder child's lifetime.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "audio_files/ACS_MPC.h"
#include "audio_files/ACS_Wave.h"
#include "audio_files/PcmSamples.h"
#include "codec_fixtures.h"
#include "codec_missing_library.h"
#include "reader_tables.h"

using namespace codec_test;

namespace {

bool Exists(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0;
}

std::string WriteMpc(const std::string& Path, TAuInput& In, const TAPEv2Tags* Tags = nullptr) {
  TMPCOut Out;
  if (Tags) Out.SetAPEv2Tags(*Tags);
  Out.SetInput(&In);
  Out.SetFileName(Path);
  return RunToEnd(Out);
}

// The processes whose parent is this one, zombies included.
std::vector<int> Children() {
  std::vector<int> Found;
  DIR* Proc = ::opendir("/proc");
  if (!Proc) return Found;
  while (dirent* E = ::readdir(Proc)) {
    const int Pid = std::atoi(E->d_name);
    if (Pid <= 0) continue;
    std::ifstream Stat("/proc/" + std::string(E->d_name) + "/stat");
    std::string Line;
    std::getline(Stat, Line);
    const auto Close = Line.rfind(')');
    if (Close == std::string::npos) continue;
    char State = 0;
    int Parent = 0;
    if (std::sscanf(Line.c_str() + Close + 1, " %c %d", &State, &Parent) == 2 && Parent == ::getpid())
      Found.push_back(Pid);
  }
  ::closedir(Proc);
  return Found;
}

// mpcdec's decode of a file: 16-bit PCM.
TBytes MpcdecPcm(const std::string& File) {
  TTempDir Dir;
  if (!RunQuiet("mpcdec " + Quote(File) + " " + Quote(Dir / "d.wav"))) return {};
  return reader_tables::FfmpegPcm(Dir / "d.wav", 16);
}

// "MPCK" and the packets before the first audio packet.
std::size_t MpcHeaderBytes(const TBytes& File) {
  std::size_t At = 4;
  while (At + 3 <= File.size()) {
    if (File[At] == 'A' && File[At + 1] == 'P') return At;
    uint64_t Size = 0;
    std::size_t I = At + 2;
    while (I < File.size()) {
      Size = Size << 7 | (File[I] & 0x7F);
      if (!(File[I++] & 0x80)) break;
    }
    if (Size == 0) break;
    At += Size;
  }
  return std::min(At, File.size());
}

const reader_tables::TReaderKind& MpcKind() {
  static const reader_tables::TReaderKind Kind = reader_tables::WithTags(
      {"MPC", ".mpc", [] { return std::make_unique<TMPCIn>(); },
       [](const reader_tables::TShape&, const std::string& Wav, const std::string& File) {
         return RunQuiet("mpcenc --silent --overwrite " + Quote(Wav) + " " + Quote(File));
       },
       [](const reader_tables::TShape&, const std::string& File) { return MpcdecPcm(File); },
       // mpcdec rounds the decoder's floats, the reader floors them.
       [](const reader_tables::TShape&) { return 1; }, MpcHeaderBytes,
       // The library refuses a stream whose audio is missing altogether.
       "Unable to read stream info!", "Unable to read stream info!", "Unable to read stream info!",
       "The MPC file is truncated", true},
      [](const reader_tables::TShape&, const std::string& Wav, const std::string& File) {
        return RunQuiet("mpcenc --silent --overwrite --tag " + Quote(std::string("Title=") + reader_tables::kTitle) +
                        " --tag " + Quote(std::string("Artist=") + reader_tables::kArtist) + " " + Quote(Wav) + " " +
                        Quote(File));
      });
  return Kind;
}

}  // namespace

TEST(MpcReader, FloatConversionTable) {
  const float Nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float X;
    unsigned Bits;
    int64_t Want;
  } Table[] = {
      {1.0f, 16, 32767},      {-1.0f, 16, -32768},    {0.5f, 16, 16383},
      {1.5f, 16, 32767},      {-0.5f, 16, -16384},    {0.0f, 8, 128},
      {1.0f, 8, 255},         {-1.0f, 8, 0},          {0.5f, 8, 192},
      {-0.999f, 8, 0},        {1.0f, 24, 0x7FFFFF},   {-1.0f, 24, -0x800000},
      {0.5f, 24, 0x3FFFFF},   {1.0f, 32, 2147483647}, {-1.0f, 32, -2147483648LL},
      {0.5f, 32, 1073741823}, {Nan, 16, 0},           {Nan, 8, 128},
  };
  for (const auto& C : Table) {
    uint8_t Out[4] = {};
    TMPCIn::ConvertSample(C.X, C.Bits, Out);
    const int64_t Got = C.Bits == 8 ? int64_t(Out[0]) : int64_t(pcm::Read(Out, C.Bits / 8));
    EXPECT_EQ(Got, C.Want) << C.X << " at " << C.Bits << " bits";
  }
}

TEST(MpcReader, OutBitsPerSampleTable) {
  const std::pair<uint32_t, uint32_t> Table[] = {{0, 8},   {3, 8},   {7, 8},   {8, 8},   {9, 16},  {12, 16},
                                                 {16, 16}, {20, 24}, {24, 24}, {31, 32}, {32, 32}, {40, 32}};
  for (const auto& [Set, Want] : Table) {
    TMPCIn In;
    In.SetOutBitsPerSample(Set);
    EXPECT_EQ(In.OutBitsPerSample(), Want) << Set;
  }
  EXPECT_EQ(TMPCIn().OutBitsPerSample(), 16u);
  // While the file is open the width stays.
  TTempDir Dir;
  TRawPcmIn Pcm(Tone(16, 2, 5000), 16, 2, 44100);
  ASSERT_EQ(WriteMpc(Dir / "a.mpc", Pcm), "");
  TMPCIn In;
  In.SetFileName(Dir / "a.mpc");
  In.Init();
  In.SetOutBitsPerSample(24);
  EXPECT_EQ(In.OutBitsPerSample(), 16u);
  In.Flush();
  In.SetOutBitsPerSample(24);
  EXPECT_EQ(In.OutBitsPerSample(), 24u);
}

struct TMpcShape {
  unsigned Bits, Channels, Rate;
};

class MpcRoundTrip : public ::testing::TestWithParam<TMpcShape> {};

// WAV -> MPC through the writer: libmpcdec reads back the input's length and format, at
// every width the reader hands out, and the tags.
TEST_P(MpcRoundTrip, LengthFormatAndTags) {
  const auto [Bits, Channels, Rate] = GetParam();
  TTempDir Dir;
  const unsigned Frames = Rate / 2 + 333;
  WriteBytes(Dir / "in.wav", Wav(Tone(Bits, Channels, Frames, Rate), Bits, Channels, Rate));
  TAPEv2Tags Tags;
  Tags.SetTitle("Titel \xC3\xA4");
  Tags.SetArtist("Someone");
  Tags.SetAlbum("An album");
  Tags.SetYear("2024");
  Tags.SetTrack("7");
  Tags.SetGenre("Rock");
  TMPCOut Out;
  Out.SetAPEv2Tags(Tags);
  ASSERT_EQ(ConvertWav(Out, Dir / "in.wav", Dir / "x.mpc"), "");
  EXPECT_EQ(MpcdecPcm(Dir / "x.mpc").size(), std::size_t(Frames) * Channels * 2) << "mpcdec";
  for (unsigned Width : {8u, 16u, 24u, 32u}) {
    TMPCIn In;
    In.SetOutBitsPerSample(Width);
    In.SetFileName(Dir / "x.mpc");
    ASSERT_TRUE(In.Valid());
    EXPECT_EQ(In.SampleRate(), Rate);
    EXPECT_EQ(In.Channels(), Channels);
    EXPECT_EQ(In.BitsPerSample(), Width);
    EXPECT_EQ(In.TotalSamples(), int64_t(Frames));
    EXPECT_EQ(ReadAll(In, 3001).size(), std::size_t(Frames) * Channels * Width / 8) << Width;
    EXPECT_EQ(In.CommonTags().Title(), "Titel \xC3\xA4");
    EXPECT_EQ(In.CommonTags().Artist(), "Someone");
    EXPECT_EQ(In.CommonTags().Album(), "An album");
    EXPECT_EQ(In.CommonTags().Year(), "2024");
    EXPECT_EQ(In.CommonTags().Track(), "7");
    EXPECT_EQ(In.CommonTags().Genre(), "Rock");
    EXPECT_EQ(In.APEv2Tags().Title(), "Titel \xC3\xA4");
    EXPECT_GT(In.AverageBitrate(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, MpcRoundTrip,
                         ::testing::Values(TMpcShape{16, 2, 44100}, TMpcShape{8, 1, 32000}, TMpcShape{24, 2, 48000},
                                           TMpcShape{32, 1, 37800}),
                         [](const ::testing::TestParamInfo<TMpcShape>& I) {
                           return std::to_string(I.param.Bits) + "bit_" + std::to_string(I.param.Channels) + "ch_" +
                                  std::to_string(I.param.Rate);
                         });

// The encoder takes four rates exactly and one or two channels; the rest is refused before
// a file is made.
TEST(MpcWriter, RefusesWhatTheEncoderCannotTake) {
  const struct {
    unsigned Rate, Channels;
    const char* Text;
  } Table[] = {{22050, 2, "Unsupported sample rate."},     {96000, 2, "Unsupported sample rate."},
               {44000, 2, "Unsupported sample rate."},     {37000, 1, "Unsupported sample rate."},
               {44100, 3, "Failed to initialize encoder"}, {48000, 6, "Failed to initialize encoder"}};
  for (const auto& C : Table) {
    SCOPED_TRACE(std::to_string(C.Rate) + " Hz, " + std::to_string(C.Channels) + " channels");
    TTempDir Dir;
    TRawPcmIn In(Tone(16, C.Channels, 2000, C.Rate), 16, C.Channels, C.Rate);
    EXPECT_EQ(WriteMpc(Dir / "r.mpc", In), C.Text);
    EXPECT_FALSE(Exists(Dir / "r.mpc"));
  }
  TRawPcmIn In(Tone(16, 2, 100), 16, 2, 44100);
  TMPCOut NoName;
  NoName.SetInput(&In);
  EXPECT_EQ(RunToEnd(NoName), "File name is not assigned.");
}

// Without tags the file carries none; an input of unknown length is encoded whole.
TEST(MpcWriter, NoTagsAndUnknownLength) {
  TTempDir Dir;
  TRawPcmIn In(Tone(16, 2, 20000), 16, 2, 44100, false);
  ASSERT_EQ(WriteMpc(Dir / "u.mpc", In), "");
  const TBytes File = ReadBytes(Dir / "u.mpc");
  ASSERT_GT(File.size(), 64u);
  EXPECT_EQ(std::string(File.begin(), File.end()).find("APETAGEX"), std::string::npos);
  TMPCIn Reader;
  Reader.SetFileName(Dir / "u.mpc");
  EXPECT_EQ(Reader.TotalSamples(), 20000);
  EXPECT_TRUE(Reader.CommonTags().Title().empty());
  EXPECT_EQ(ReadAll(Reader).size(), 80000u);
}

// A request larger than a decoded block collects several; what is left over goes out first
// with the next request, whatever the sizes asked for.
TEST(MpcReader, LeftoverBytesCarryAcrossCalls) {
  TTempDir Dir;
  TRawPcmIn Pcm(Tone(16, 2, 30000), 16, 2, 44100);
  ASSERT_EQ(WriteMpc(Dir / "l.mpc", Pcm), "");
  TMPCIn In;
  In.SetFileName(Dir / "l.mpc");
  const TBytes Whole = ReadAll(In, 1u << 20);
  ASSERT_EQ(Whole.size(), 120000u);
  for (uint32_t Portion : {4u, 1000u, 4608u * 4 + 4u, 50000u}) {
    SCOPED_TRACE(Portion);
    EXPECT_EQ(ReadAll(In, Portion), Whole);
  }
}

// The encoder runs as a child process: a stop ends it, reaps it and keeps a complete file of
// what was encoded.
TEST(MpcWriter, StopLeavesNoChild) {
  ASSERT_TRUE(Children().empty());
  TTempDir Dir;
  TEndlessIn In;
  {
    TMPCOut Out;
    Out.SetInput(&In);
    Out.SetFileName(Dir / "s.mpc");
    Out.Run();
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Children().empty() && std::chrono::steady_clock::now() < Until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(Children().empty()) << "the encoder runs as a child";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Out.Stop(false);
    EXPECT_TRUE(Children().empty());
    EXPECT_EQ(Out.ExceptionMessage(), "");
  }
  TMPCIn Reader;
  Reader.SetFileName(Dir / "s.mpc");
  ASSERT_TRUE(Reader.Valid());
  EXPECT_GT(Reader.TotalSamples(), 0);
  EXPECT_EQ(ReadAll(Reader).size(), std::size_t(Reader.TotalSamples()) * 4);
}

// A failing encoder fails the run with what it said, wherever in the stream it fails, and
// leaves no file: at once, half way through its input, and after all of it (the input ending
// on a partial block, whose stream is completed after the input's end, or on a whole one).
TEST(MpcWriter, FailedEncodeFailsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* When;
    const char* Reads;  // the fake encoder's reading of its input before it fails
    unsigned Frames;
  } Cases[] = {{"at once", "", 20000},
               {"half way", "/usr/bin/head -c 2000000 >/dev/null\n", 44100 * 20},
               {"after its input, a partial last block", "/bin/cat >/dev/null\n", 20000},
               {"after its input, whole blocks", "/bin/cat >/dev/null\n", 4608 * 4}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.When);
    EXPECT_EXIT(
        {
          TTempDir Dir;
          {
            std::ofstream Fake(Dir / "mpcenc");
            Fake << "#!/bin/sh\n" << C.Reads << "printf '\\033[1mERROR\\033[0m: no room left\\n' >&2\nexit 2\n";
          }
          ::chmod((Dir / "mpcenc").c_str(), 0755);
          ::setenv("PATH", Dir.Path().c_str(), 1);
          TRawPcmIn In(Tone(16, 2, C.Frames), 16, 2, 44100);
          const std::string Message = WriteMpc(Dir / "f.mpc", In);
          std::fprintf(stderr, "message \"%s\", file %d\n", Message.c_str(), int(Exists(Dir / "f.mpc")));
          std::exit(Message == "mpcenc: no room left" && !Exists(Dir / "f.mpc") && Children().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The disk fills while the encoded stream is copied into the file, at its start, half way
// or at its last byte: the run fails and the partial file goes.
TEST(MpcWriter, DiskFullInTheFinalCopyFailsTheRun) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 20000);
  TRawPcmIn Good(Pcm, 16, 2, 44100);
  ASSERT_EQ(WriteMpc(Dir / "good.mpc", Good), "");
  const int64_t Size = int64_t(ReadBytes(Dir / "good.mpc").size());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int64_t Limit : {int64_t(0), Size / 2, Size - 1}) {
    SCOPED_TRACE(Limit);
    EXPECT_EXIT(
        {
          TDiskFillsAtEndIn In(Pcm, 16, 2, 44100, Limit);
          const std::string Message = WriteMpc(Dir / "full.mpc", In);
          std::fprintf(stderr, "message \"%s\", file %d\n", Message.c_str(), int(Exists(Dir / "full.mpc")));
          std::exit(Message == "cannot write the encoded stream (File too large)" && !Exists(Dir / "full.mpc") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(MpcLibrary, MissingLibrariesAreNamed) {
  ExpectWithoutLibrary("libmpdec.dll", "libmpcdec.so.6", [] {
    TMPCIn Reader;
    Reader.SetFileName("/nonexistent/x.mpc");
    return InitMessage(Reader) == "libmpcdec.so.6 library could not be loaded.";
  });
  ExpectWithoutLibrary("libmppenc.dll", "libmppenc.so", [] {
    TRawPcmIn In(TBytes(400), 16, 1, 44100);
    TMPCOut Out;
    Out.SetInput(&In);
    TTempDir Dir;
    Out.SetFileName(Dir / "y.mpc");
    return RunToEnd(Out) == "libmppenc.so library could not be loaded." && !Exists(Dir / "y.mpc");
  });
  // Without the encoder program the library is of no use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("PATH", "/nonexistent", 1);
        TTempDir Dir;
        TRawPcmIn In(TBytes(400), 16, 1, 44100);
        std::exit(WriteMpc(Dir / "z.mpc", In) == "libmppenc.so library could not be loaded." ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MpcReader, NotAnMpcFile) {
  TTempDir Dir;
  WriteBytes(Dir / "n.mpc", TBytes(5000, 0x55));
  TMPCIn In;
  In.SetFileName(Dir / "n.mpc");
  EXPECT_EQ(InitMessage(In), "Unable to read stream info!");
  EXPECT_FALSE(In.Valid());
  TMPCIn NoName;
  EXPECT_FALSE(NoName.Valid());
}

TEST(ReaderTables, MpcStartsAndSeeks) {
  reader_tables::RunStartAndSeekTable(MpcKind(), {{"16-bit stereo 44100", 16, 2, 44100},
                                                  {"16-bit mono 32000", 16, 1, 32000},
                                                  {"8-bit stereo 48000", 8, 2, 48000},
                                                  {"16-bit mono 37800", 16, 1, 37800}});
}

TEST(ReaderTables, MpcTwoFiles) {
  reader_tables::RunTwoFilesTable(MpcKind(), {"16-bit stereo 48000", 16, 2, 48000},
                                  {"16-bit mono 32000", 16, 1, 32000});
}

TEST(ReaderTables, MpcBadInput) { reader_tables::RunBadInputTable(MpcKind()); }

// MP4 and raw AAC readers against ffmpeg's AAC encoder and decoder.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "audio_files/ACS_AAC.h"
#include "audio_files/FaadLib.h"
#include "codec_fixtures.h"
#include "codec_missing_library.h"
#include "platform/dynlib/DynLib.h"
#include "reader_tables.h"
#include "tests/support/test_child.h"
#include "tests/support/test_mp4.h"
#include "tests/support/test_mp4_shapes.h"

using namespace codec_test;

namespace {

// Frames of 16-bit stereo.
std::size_t Frames(const TBytes& Pcm, unsigned Channels = 2) { return Pcm.size() / (2 * Channels); }

// Encodes PCM with ffmpeg's AAC encoder; Options are added before the output name.
std::string Encode(const TTempDir& Dir, const std::string& Name, const TBytes& Pcm, unsigned Channels,
                   const std::string& Options = "") {
  const std::string Wave = Dir / (Name + ".wav");
  WriteBytes(Wave, Wav(Pcm, 16, Channels, 44100));
  const std::string Out = Dir / Name;
  if (!RunQuiet("ffmpeg -v error -y -i " + Quote(Wave) + " -c:a aac -b:a 128k " + Options + " " + Quote(Out)))
    return "";
  return Out;
}

// ffmpeg's own decode, 16-bit (down-mixed to stereo for more channels).
TBytes FfmpegDecode(const std::string& Path) {
  return ToolPcm("ffmpeg -v error -i " + Quote(Path) + " -ac 2 -f s16le -");
}

// The mean difference of two 16-bit streams over their common samples, B from SkipB bytes on.
// Two AAC decoders differ a little (noise substitution is random); a stream one block off
// differs by thousands.
double MeanDifference(const TBytes& A, const TBytes& B, std::size_t SkipB = 0) {
  double Sum = 0;
  std::size_t N = 0;
  for (std::size_t I = 0; I + 1 < A.size() && SkipB + I + 1 < B.size(); I += 2, ++N) {
    const int X = int16_t(A[I] | A[I + 1] << 8), Y = int16_t(B[SkipB + I] | B[SkipB + I + 1] << 8);
    Sum += std::abs(X - Y);
  }
  return N ? Sum / double(N) : 1e9;
}

const std::string kMp4Finds = std::string(VELMOR_TEST_SOURCE_DIR) + "/tests/audio_files/fuzz/regressions/mp4_in_fuzzer/";

}  // namespace

// An .m4a of ffmpeg's decodes to ffmpeg's frame count, sample for sample within a decoder's
// rounding, with its tags; a short file ends normally.
TEST(Mp4Reader, DecodesToFfmpegsFramesWithTags) {
  TTempDir Dir;
  const std::string File =
      Encode(Dir, "a.m4a", Tone(16, 2, 44100 * 2 + 123), 2,
             "-metadata title=Tïtle -metadata artist=Artist -metadata album=Album -metadata date=2021 "
             "-metadata genre=Jazz -metadata track=3/9");
  ASSERT_NE(File, "");
  const TBytes Theirs = FfmpegDecode(File);
  TMP4In In;
  In.SetFileName(File);
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.Channels(), 2u);
  EXPECT_EQ(In.SampleRate(), 44100u);
  EXPECT_EQ(In.BitsPerSample(), 16u);
  // ffmpeg keeps the encoder's padding after the end; the container's durations do not.
  EXPECT_EQ(In.TotalSamples(), 44100 * 2 + 123);
  EXPECT_LT(Frames(Theirs) - 44100 * 2 - 123, 1024u);
  EXPECT_EQ(In.CommonTags().Title(), "Tïtle");
  EXPECT_EQ(In.CommonTags().Artist(), "Artist");
  EXPECT_EQ(In.CommonTags().Album(), "Album");
  EXPECT_EQ(In.CommonTags().Year(), "2021");
  EXPECT_EQ(In.CommonTags().Genre(), "Jazz");
  EXPECT_EQ(In.CommonTags().Track(), "3");
  EXPECT_GT(In.Bitrate(), 100000u);
  const TBytes Ours = ReadAll(In);
  EXPECT_EQ(Frames(Ours), 44100u * 2 + 123);
  EXPECT_LT(MeanDifference(Ours, Theirs), 64);
}

// Raw ADTS: FAAD2 gives no samples for the first frame, ffmpeg hands out the encoder's delay;
// everything FAAD2 decodes is handed out, starting with the first block.
TEST(AacReader, AdtsDecodesEveryDecodedFrame) {
  TTempDir Dir;
  const std::string File = Encode(Dir, "a.aac", Tone(16, 2, 44100 * 2 + 123), 2);
  ASSERT_NE(File, "");
  const TBytes Theirs = FfmpegDecode(File);
  TAACIn In;
  In.SetFileName(File);
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.Channels(), 2u);
  EXPECT_EQ(In.SampleRate(), 44100u);
  EXPECT_EQ(In.Size(), -1);
  EXPECT_GT(In.Bitrate(), 90u);
  EXPECT_LT(In.Bitrate(), 200u);
  const TBytes Ours = ReadAll(In);
  EXPECT_EQ(Frames(Ours) + 1024, Frames(Theirs));
  EXPECT_LT(MeanDifference(Ours, Theirs, 1024 * 4), 64);
}

namespace {

// Converts a reader's file into a WAV file; the run's message.
template <class R>
std::string ToWav(const std::string& From, const std::string& To) {
  R In;
  In.SetFileName(From);
  TWaveOut Out;
  Out.SetInput(&In);
  Out.SetFileName(To);
  return RunToEnd(Out);
}

template <class R>
TBytes DecodeFile(const std::string& Path) {
  R In;
  In.SetFileName(Path);
  return ReadAll(In);
}

// Why reading a file (all of it) stopped short: what Init raised or the damage that ended the
// data; "" when it reads to its end.
template <class R>
std::string ReadMessage(const std::string& Path, TBytes* Out = nullptr) {
  R In;
  In.SetFileName(Path);
  try {
    In.Init();
    for (;;) {
      uint8_t* P = nullptr;
      uint32_t N = 4096;
      In.GetData(P, N);
      if (N == 0) break;
      if (Out) Out->insert(Out->end(), P, P + N);
    }
  } catch (const std::exception& E) {
    In.Reset();
    return E.what();
  }
  const std::string Damage = In.Damage();
  In.Flush();
  return Damage;
}

}  // namespace

// A file far shorter than 1024 access units converts to the whole of its audio, with no
// error at its end.
TEST(Mp4Reader, ShortFileConvertsCompletely) {
  TTempDir Dir;
  const std::string File = Encode(Dir, "s.m4a", Tone(16, 1, 30000), 1);
  ASSERT_NE(File, "");
  ASSERT_EQ(ToWav<TMP4In>(File, Dir / "s.wav"), "");
  TWaveIn Wav;
  Wav.SetFileName(Dir / "s.wav");
  EXPECT_EQ(Wav.TotalSamples(), 30000);
}

// The AAC track is found when it is not the first one.
TEST(Mp4Reader, AacTrackAfterAnAlacTrack) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 20000);
  WriteBytes(Dir / "in.wav", Wav(Pcm, 16, 2, 44100));
  ASSERT_TRUE(RunQuiet("ffmpeg -v error -y -i " + Quote(Dir / "in.wav") + " -i " + Quote(Dir / "in.wav") +
                       " -map 0:a -map 1:a -c:a:0 alac -c:a:1 aac " + Quote(Dir / "two.m4a")));
  TMP4In In;
  In.SetFileName(Dir / "two.m4a");
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.TotalSamples(), 20000);
  EXPECT_EQ(Frames(ReadAll(In)), 20000u);

  // ALAC alone is no AAC track at all.
  ASSERT_TRUE(RunQuiet("ffmpeg -v error -y -i " + Quote(Dir / "in.wav") + " -c:a alac " + Quote(Dir / "alac.m4a")));
  TMP4In Alac;
  Alac.SetFileName(Dir / "alac.m4a");
  EXPECT_FALSE(Alac.Valid());
  EXPECT_EQ(InitMessage(Alac), "Unable to find correct AAC sound track in the MP4 file.");
}

namespace {

// Sixteen-bit stereo: two tones, no noise.
TBytes PureTone(unsigned Frames) {
  TBytes Out(std::size_t(Frames) * 4);
  for (unsigned F = 0; F < Frames; ++F)
    for (unsigned C = 0; C < 2; ++C) {
      const auto V = int16_t(std::lrint(20000 * std::sin(2 * M_PI * (440.0 + 110.0 * C) * F / 44100)));
      Out[F * 4 + C * 2] = uint8_t(V);
      Out[F * 4 + C * 2 + 1] = uint8_t(uint16_t(V) >> 8);
    }
  return Out;
}

// Up to 3000 frames read after seeking an initialised reader to Frame.
TBytes AfterSeek(TAuStreamedInput& In, int64_t Frame) {
  TBytes Got;
  if (!In.Seek(Frame)) return Got;
  while (Got.size() < 3000 * 4) {
    uint8_t* P = nullptr;
    uint32_t N = uint32_t(std::min<std::size_t>(4096, 3000 * 4 - Got.size()));
    In.GetData(P, N);
    if (N == 0) break;
    Got.insert(Got.end(), P, P + N);
  }
  return Got;
}

}  // namespace

// Start positions and seeks, forwards and back, land on the frame asked for: what follows is
// the whole decode from there.
TEST(Mp4Reader, SeeksAreExact) {
  TTempDir Dir;
  for (const bool Noisy : {false, true}) {
    const std::string File = Encode(Dir, "k.m4a", Noisy ? Tone(16, 2, 88200) : PureTone(88200), 2);
    ASSERT_NE(File, "");
    const TBytes Whole = DecodeFile<TMP4In>(File);
    ASSERT_EQ(Frames(Whole), 88200u);
    TMP4In In;
    In.SetFileName(File);
    In.Init();
    for (const int64_t Frame : {5000, 0, 1, 1023, 1024, 2047, 44100, 9000, 9001, 77, 88200 - 300}) {
      const TBytes Got = AfterSeek(In, Frame);
      EXPECT_EQ(In.Position(), Frame * 4 + int64_t(Got.size()));
      const TBytes Want(Whole.begin() + Frame * 4,
                        Whole.begin() + std::min<int64_t>(int64_t(Whole.size()), Frame * 4 + 3000 * 4));
      EXPECT_EQ(Got, Want) << Frame;
    }
    In.Flush();
    In.SetStartSample(33333);
    EXPECT_EQ(ReadAll(In), TBytes(Whole.begin() + 33333 * 4, Whole.end()));
  }
}

// Six channels come out down-mixed to stereo, and are announced so.
TEST(AacReaders, SixChannelsAreDownMixed) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 6, 30000);
  for (const std::string Name : {"six.m4a", "six.aac"}) {
    const std::string File = Encode(Dir, Name, Pcm, 6);
    ASSERT_NE(File, "");
    const bool Mp4 = Name.ends_with(".m4a");
    TMP4In M;
    TAACIn A;
    TAuFileIn& In = Mp4 ? static_cast<TAuFileIn&>(M) : A;
    In.SetFileName(File);
    ASSERT_TRUE(In.Valid()) << Name;
    EXPECT_EQ(In.Channels(), 2u) << Name;
    const TBytes Out = ReadAll(In);
    if (Mp4)
      EXPECT_EQ(Frames(Out), 30000u);
    else
      EXPECT_NEAR(double(Frames(Out)), 30000.0, 1024.0);
    // Down-mixed, not silent: FAAD2's matrix differs from ffmpeg's, so only the level is compared.
    double Sum = 0;
    for (std::size_t I = 0; I + 1 < Out.size(); I += 2) Sum += std::abs(int16_t(Out[I] | Out[I + 1] << 8));
    EXPECT_GT(Sum / double(Out.size() / 2), 2000) << Name;
  }
}

// An ID3v2 tag in front is skipped (4096 bytes: the data starts at byte 4106), and a trailing
// ID3v1 tag ends the audio where "TAG" begins.
TEST(AacReader, TagsAroundTheAudio) {
  TTempDir Dir;
  const std::string File = Encode(Dir, "t.aac", Tone(16, 2, 20000), 2);
  ASSERT_NE(File, "");
  const TBytes Plain = DecodeFile<TAACIn>(File);
  ASSERT_FALSE(Plain.empty());
  TBytes Tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 32, 0};
  Tag.resize(4106, 0);
  const TBytes Aac = ReadBytes(File);
  WriteBytes(Dir / "id3.aac", tags_files::Concat({Tag, Aac}));
  EXPECT_EQ(DecodeFile<TAACIn>(Dir / "id3.aac"), Plain);
  TBytes V1(128, 0);
  std::memcpy(V1.data(), "TAGtitle", 8);
  WriteBytes(Dir / "v1.aac", tags_files::Concat({Aac, V1}));
  EXPECT_EQ(DecodeFile<TAACIn>(Dir / "v1.aac"), Plain);
}

// Raw AAC cannot seek; a start time is refused.
TEST(AacReader, NoSeeking) {
  TTempDir Dir;
  const std::string File = Encode(Dir, "n.aac", Tone(16, 2, 50000), 2);
  ASSERT_NE(File, "");
  TAACIn In;
  In.SetFileName(File);
  EXPECT_FALSE(In.SetStartTime(0, 1));
  In.Init();
  EXPECT_FALSE(In.Seek(1000));
  In.Flush();
}

// Damage inside the stream ends the data with FAAD2's own message after the frames before
// it; a conversion keeps those and says why.
TEST(AacReader, CorruptDataRaisesTheDecodersMessage) {
  TTempDir Dir;
  const std::string File = Encode(Dir, "c.aac", Tone(16, 2, 44100), 2);
  ASSERT_NE(File, "");
  TBytes Bytes = ReadBytes(File);
  for (std::size_t I = Bytes.size() / 2; I < Bytes.size() / 2 + 400; ++I) Bytes[I] = uint8_t(I * 37);
  WriteBytes(Dir / "bad.aac", Bytes);
  TBytes Good;
  const std::string Message = ReadMessage<TAACIn>(Dir / "bad.aac", &Good);
  EXPECT_NE(Message, "");
  EXPECT_NE(Message, "Error reading data.");
  EXPECT_GT(Good.size(), 0u);
  EXPECT_EQ(ToWav<TAACIn>(Dir / "bad.aac", Dir / "bad.wav"), Message);
}

// Empty, foreign, header-only and cut files give a clear message, never a crash or a hang.
TEST(AacReaders, BadInputs) {
  TTempDir Dir;
  const std::string M4a = Encode(Dir, "b.m4a", Tone(16, 2, 44100), 2);
  const std::string Adts = Encode(Dir, "b.aac", Tone(16, 2, 44100), 2);
  ASSERT_NE(M4a, "");
  ASSERT_NE(Adts, "");
  TBytes Noise(20000);
  uint32_t X = 1;
  for (auto& B : Noise) B = uint8_t((X = X * 1103515245u + 12345u) >> 24);
  const TBytes M4aBytes = ReadBytes(M4a), AdtsBytes = ReadBytes(Adts);
  struct TCase {
    const char* Name;
    TBytes Bytes;
  };
  const TCase Cases[] = {{"empty", {}},
                         {"noise", Noise},
                         {"m4a head", TBytes(M4aBytes.begin(), M4aBytes.begin() + 40)},
                         {"adts head", TBytes(AdtsBytes.begin(), AdtsBytes.begin() + 7)},
                         // Index units without a time (what the fuzzer found).
                         {"no timestamp a", ReadBytes(kMp4Finds + "mp4-no-timestamp-a.m4a")},
                         {"no timestamp b", ReadBytes(kMp4Finds + "mp4-no-timestamp-b.m4a")},
                         {"no timestamp c", ReadBytes(kMp4Finds + "mp4-no-timestamp-c.m4a")},
                         // A fragment's run claiming millions of samples in a 276-byte file.
                         {"run claims millions", ReadBytes(kMp4Finds + "mp4-fragment-run-claims-millions.m4a")},
                         // Claims within the file one by one, not together, and tracks without
                         // headers.
                         {"80 M samples of a byte", ReadBytes(kMp4Finds + "stsz-constant-80000000.m4a")},
                         {"1000 runs", ReadBytes(kMp4Finds + "many-truns-1000-32768.m4a")},
                         {"empty track", ReadBytes(kMp4Finds + "trak-without-tkhd-fragments.m4a")},
                         {"track of other boxes", ReadBytes(kMp4Finds + "mp4-trun-frag-index-loop-3s.m4a")}};
  for (const TCase& C : Cases) {
    WriteBytes(Dir / "x", C.Bytes);
    TMP4In M;
    M.SetFileName(Dir / "x");
    EXPECT_FALSE(M.Valid()) << C.Name;
    EXPECT_NE(InitMessage(M), "") << C.Name;
    TAACIn A;
    A.SetFileName(Dir / "x");
    const std::string Message = InitMessage(A);
    if (A.Valid())
      EXPECT_EQ(Message, "") << C.Name;
    else
      EXPECT_NE(Message, "") << C.Name;
  }
  // An MP4 whose audio data is cut: the frames before the cut, then "Error reading data.".
  WriteBytes(Dir / "cut.m4a", TBytes(M4aBytes.begin(), M4aBytes.begin() + std::ptrdiff_t(M4aBytes.size() / 2)));
  TBytes Good;
  const std::string Message = ReadMessage<TMP4In>(Dir / "cut.m4a", &Good);
  TMP4In Cut;
  Cut.SetFileName(Dir / "cut.m4a");
  if (Cut.Valid()) {
    EXPECT_EQ(Message, "Error reading data.");
    EXPECT_GT(Good.size(), 0u);
  } else {
    EXPECT_NE(InitMessage(Cut), "");
  }
  // A cut ADTS stream ends at its last whole frame or with the decoder's message.
  WriteBytes(Dir / "cut.aac", TBytes(AdtsBytes.begin(), AdtsBytes.begin() + std::ptrdiff_t(AdtsBytes.size() / 2 + 3)));
  Good.clear();
  ReadMessage<TAACIn>(Dir / "cut.aac", &Good);
  EXPECT_LT(Frames(Good), 44100u / 2 + 2048);
}

TEST(AacLibraries, MissingLibrariesAreNamed) {
  ExpectWithoutLibrary("mp4ff.dll", "libmp4ff.so", [] {
    TMP4In In;
    In.SetFileName("/nonexistent/x.m4a");
    return InitMessage(In) == "libmp4ff.so library could not be loaded.";
  });
  ExpectWithoutLibrary("libfaad2p.dll", "libfaad.so.2", [] {
    TMP4In M;
    M.SetFileName("/nonexistent/x.m4a");
    TAACIn A;
    A.SetFileName("/nonexistent/x.aac");
    return InitMessage(M) == "libfaad.so.2 library could not be loaded." &&
           InitMessage(A) == "libfaad.so.2 library could not be loaded.";
  });
}

namespace {

using reader_tables::TShape;

// Bytes up to the audio data of the first "mdat" box.
std::size_t Mp4HeaderBytes(const TBytes& File) {
  std::size_t At = 0;
  while (At + 8 <= File.size()) {
    const std::size_t Size =
        std::size_t(File[At]) << 24 | std::size_t(File[At + 1]) << 16 | std::size_t(File[At + 2]) << 8 | File[At + 3];
    if (std::memcmp(&File[At + 4], "mdat", 4) == 0) return At + 8;
    if (Size < 8) break;
    At += Size;
  }
  return std::min<std::size_t>(File.size(), 64);
}

const reader_tables::TReaderKind& Mp4Kind() {
  static const reader_tables::TReaderKind Kind = [] {
    reader_tables::TReaderKind K = reader_tables::WithTags({
      "MP4",
      ".m4a",
      [] { return std::make_unique<TMP4In>(); },
      // Index first ("faststart") unless the shape asks for ffmpeg's usual order.
      [](const TShape& S, const std::string& Wav, const std::string& File) {
        return RunQuiet("ffmpeg -v error -y -i " + Quote(Wav) + " -c:a aac -b:a 128k " +
                        (S.Layout == "index last" ? "" : "-movflags +faststart ") + Quote(File));
      },
      // FAAD2 and ffmpeg's decoder part by more than rounding where a tone starts or stops, so
      // starts and seeks are held to FAAD2's own whole decode (and the whole decode to
      // ffmpeg's in the tests above).
      {},
      {},
      Mp4HeaderBytes,
      "Unable to open file.",
      "Error reading data.",
      "Unable to open file.",
      "Error reading data."},
      [](const TShape& S, const std::string& Wav, const std::string& File) {
        return RunQuiet("ffmpeg -v error -y -i " + Quote(Wav) + " -c:a aac -b:a 128k -metadata " +
                        Quote(std::string("title=") + reader_tables::kTitle) + " -metadata " +
                        Quote(std::string("artist=") + reader_tables::kArtist) +
                        (S.Layout == "index last" ? " " : " -movflags +faststart ") + Quote(File));
      });
    // ffmpeg's decoder keeps the encoder's padding after the end; the container holds the
    // source's length.
    K.ReferenceFrames = [](const TShape& S, const std::string&) { return int64_t(reader_tables::FramesOf(S)); };
    return K;
  }();
  return Kind;
}

const reader_tables::TReaderKind& AdtsKind() {
  static const reader_tables::TReaderKind Kind = [] {
    reader_tables::TReaderKind K = {
      "ADTS",
      ".aac",
      [] { return std::make_unique<TAACIn>(); },
      [](const TShape&, const std::string& Wav, const std::string& File) {
        return RunQuiet("ffmpeg -v error -y -i " + Quote(Wav) + " -c:a aac -b:a 128k -f adts " + Quote(File));
      },
      {},
      {},
      [](const TBytes&) { return std::size_t{7}; },
      "Error nitializing the decoder",
      "The AAC file is truncated",
      // The decoder library's own text for a bitstream value outside its allowed range.
      TFaadDecoder().ErrorMessage(32),
      "The AAC file is truncated",
      false};
    // FAAD2 keeps back the first frame, which ffmpeg's decoder hands out; no length is known
    // before the end.
    K.ReferenceFrames = [](const TShape& S, const std::string& File) {
      return int64_t(reader_tables::FfmpegPcm(File, 16).size() / (2 * S.Channels)) - 1024;
    };
    K.AnnouncesLength = false;
    return K;
  }();
  return Kind;
}

}  // namespace

TEST(ReaderTables, Mp4StartsAndSeeks) {
  reader_tables::RunStartAndSeekTable(Mp4Kind(), {{"mono 22050", 16, 1, 22050},
                                                  {"stereo 44100", 16, 2, 44100},
                                                  {"stereo 48000, index last", 16, 2, 48000, "index last"},
                                                  {"mono 8000", 16, 1, 8000}});
}

TEST(ReaderTables, AdtsStartsAndSeeks) {
  reader_tables::RunStartAndSeekTable(
      AdtsKind(), {{"mono 22050", 16, 1, 22050}, {"stereo 44100", 16, 2, 44100}, {"stereo 48000", 16, 2, 48000}});
}

TEST(ReaderTables, Mp4TwoFiles) {
  reader_tables::RunTwoFilesTable(Mp4Kind(), {"stereo 48000", 16, 2, 48000}, {"mono 22050", 16, 1, 22050});
}
TEST(ReaderTables, AdtsTwoFiles) {
  reader_tables::RunTwoFilesTable(AdtsKind(), {"stereo 48000", 16, 2, 48000}, {"mono 22050", 16, 1, 22050});
}

TEST(ReaderTables, Mp4BadInput) { reader_tables::RunBadInputTable(Mp4Kind()); }
TEST(ReaderTables, AdtsBadInput) { reader_tables::RunBadInputTable(AdtsKind()); }

// ADTS headers that claim a frame of no bytes, and a stream the decoder cannot move through,
// end with a message instead of scanning or decoding for ever.
TEST(AacReader, EmptyFramesDoNotSpin) {
  TTempDir Dir;
  TBytes Bytes;
  for (int I = 0; I < 200; ++I) Bytes.insert(Bytes.end(), {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC});
  WriteBytes(Dir / "zero.aac", Bytes);
  TBytes Got;
  EXPECT_NE(ReadMessage<TAACIn>(Dir / "zero.aac", &Got), "");
  EXPECT_TRUE(Got.empty());
}

// The layouts ffmpeg's muxers write read whole, announcing what they deliver: the same frames
// as the plain file, from the first. In fragmented files (index in fragments after an empty
// one) and a delayed start, ffmpeg's decoder does not drop the encoder's delay, so its decode
// is compared from its 1024th frame, where FAAD2's first block starts; the reader delivers
// what the track stores, without the delayed start's silence.
TEST(Mp4Reader, FfmpegsLayoutsReadWhole) {
  TTempDir Dir;
  const unsigned Length = 44100 * 3 + 123;
  const TBytes Pcm = Tone(16, 2, Length);
  const TBytes Whole = DecodeFile<TMP4In>(Encode(Dir, "one.m4a", Pcm, 2));
  ASSERT_EQ(Frames(Whole), Length);
  const std::string Dash =
      "-f dash -single_file 1 -seg_duration 0.5 " + Quote(Dir / "x.mpd") + " && mv " + Quote(Dir / "x-stream0.mp4");
  const std::string TwoTracks = "-filter_complex asplit[a][b] -map [a] -map [b] -c:a aac -b:a 128k";
  struct TCase {
    std::string Name, Options;
    std::size_t TheirDelay;  // frames of ffmpeg's decode before the reader's first
    bool WideOffsets;        // chunk offsets rewritten to 64 bits
  };
  const TCase Cases[] = {
      {"fragmented", "-frag_duration 500000 -movflags frag_keyframe+empty_moov", 1024, false},
      {"fragmented from each fragment", "-frag_duration 500000 -movflags frag_keyframe+empty_moov+default_base_moof",
       1024, false},
      {"dash", Dash, 1024, false},
      {"smooth streaming", "-f ismv", 1024, false},
      {"index first", "-movflags +faststart", 0, false},
      {"delayed start", "-output_ts_offset 0.3", 1024, false},
      {"two tracks", TwoTracks, 0, false},
      {"two tracks fragmented", TwoTracks + " -frag_duration 500000 -movflags frag_keyframe+empty_moov", 1024, false},
      {"64-bit offsets", "", 0, true},
      {"64-bit offsets, index first", "-movflags +faststart", 0, true},
  };
  for (const TCase& Case : Cases) {
    std::string File = Encode(Dir, "shape.m4a", Pcm, 2, Case.Options);
    ASSERT_NE(File, "") << Case.Name;
    if (Case.WideOffsets) {
      const TBytes Wide = velmor_test::Mp4WithWideOffsets(ReadBytes(File));
      ASSERT_NE(Wide, ReadBytes(File)) << Case.Name;
      WriteBytes(File = Dir / "wide.m4a", Wide);
    }
    const TBytes Theirs = FfmpegDecode(File);
    TMP4In In;
    In.SetFileName(File);
    ASSERT_TRUE(In.Valid()) << Case.Name;
    EXPECT_EQ(In.TotalSamples(), int64_t(Length)) << Case.Name;
    const TBytes Ours = ReadAll(In);
    EXPECT_EQ(Frames(Ours), Length) << Case.Name;
    EXPECT_TRUE(Ours == Whole) << Case.Name;
    EXPECT_GE(Frames(Theirs), Length + Case.TheirDelay) << Case.Name;
    EXPECT_LT(MeanDifference(Ours, Theirs, Case.TheirDelay * 4), 64) << Case.Name;
  }
}

// GStreamer's MP4 layouts: its AAC files read whole, the same frames as ffmpeg's decode within a
// decoder's rounding; the others open and are refused for holding no AAC track. So is qtmux's
// mono IMA ADPCM, whose sizes box counts frames (made from ffmpeg's file, as GStreamer's
// encoder is in a package of its own).
TEST(Mp4Reader, GstreamersLayoutsReadWholeOrHaveNoAacTrack) {
  const std::string NoAac = "Unable to find correct AAC sound track in the MP4 file.";
  std::vector<std::string> Skipped;
  for (const velmor_test::TGstLayout& Layout : velmor_test::GstLayouts()) {
    std::string Why;
    const std::filesystem::path Made = velmor_test::MadeByGst(Layout, Why);
    if (Made.empty()) {
      Skipped.push_back(Layout.Name + ": " + Why);
      continue;
    }
    TMP4In In;
    In.SetFileName(Made.string());
    if (!Layout.Aac) {
      EXPECT_EQ(InitMessage(In), NoAac) << Layout.Name;
      continue;
    }
    ASSERT_TRUE(In.Valid()) << Layout.Name;
    const TBytes Ours = ReadAll(In);
    const TBytes Theirs = FfmpegDecode(Made.string());
    EXPECT_EQ(int64_t(Frames(Ours)), In.TotalSamples()) << Layout.Name;
    EXPECT_GE(Frames(Ours), 3u * 44100 - 1024) << Layout.Name;
    // ffmpeg hands out the encoder's delay where the track has no edit list to drop it.
    const std::size_t Delay = Frames(Theirs) >= Frames(Ours) + 1024 ? 1024 : 0;
    EXPECT_LT(MeanDifference(Ours, Theirs, Delay * 4), 64) << Layout.Name;
  }
  TTempDir Dir;
  const std::filesystem::path Ima = velmor_test::MadeByTool(
      "bound-ima-mono.mov", "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=22050:"
                            "duration=6 -c:a adpcm_ima_qt {out}");
  ASSERT_FALSE(Ima.empty());
  WriteBytes(Dir / "counted.m4a", velmor_test::Mp4WithFrameCountedSizes(ReadBytes(Ima.string()), 64));
  TMP4In In;
  In.SetFileName(Dir / "counted.m4a");
  EXPECT_EQ(InitMessage(In), NoAac);
  for (const std::string& S : Skipped) std::cout << "layout not made: " << S << "\n";
}

// An MP4 file refused for more than its allowance says so, and so does one whose helper cannot
// be started (out of descriptors: the same reader opens the file once they are back); a refused
// file opened again unchanged is refused at once, not by a second helper (none could start); a
// file opens with SIGCHLD ignored.
TEST(Mp4Reader, RefusalsSayWhyAndStandWithoutASecondHelper) {
  TTempDir Dir;
  const std::string Good = Encode(Dir, "good.m4a", Tone(16, 2, 44100), 2);
  ASSERT_NE(Good, "");
  const std::string Costly = kMp4Finds + "mp4-trun-frag-index-loop-3s.m4a";
  // The allowance's figure, which the sanitizers' builds make larger, as '#'.
  const auto Figure = [](std::string AText) {
    const std::string Of = "allowance of ";
    const size_t At = AText.find(Of);
    if (At == std::string::npos) return AText;
    const size_t From = At + Of.size(), To = AText.find(' ', From);
    return AText.replace(From, To == std::string::npos ? std::string::npos : To - From, "#");
  };
  // Too few descriptors left for a helper (it takes four before it starts), or one more when
  // AOne. Two are always left: UBSan tests an object's type through a pipe, and out of
  // descriptors it takes every object for a bad one.
  const auto Exhaust = [](bool AOne) {
    constexpr int kSpare = 2;
    int Taken[kSpare + 1];
    for (int& Fd : Taken) Fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit Few{};
    ::getrlimit(RLIMIT_NOFILE, &Few);
    Few.rlim_cur = rlim_t(Taken[kSpare] + 1);
    ::setrlimit(RLIMIT_NOFILE, &Few);
    for (int I = AOne ? 0 : 1; I <= kSpare; ++I) ::close(Taken[I]);
  };
  const auto Valid = [](TMP4In& AIn) { return std::string(AIn.Valid() ? "valid" : "not valid"); };
  const struct {
    const char* Name;
    std::function<std::string()> Run;
    std::string Expected;
  } Cases[] = {
      {"over its processor time, then no descriptor for another helper",
       [&] {
         TMP4In M;
         M.SetFileName(Costly);
         const std::string First = Valid(M);
         Exhaust(false);
         return First + " / " + Figure(InitMessage(M));
       },
       "not valid / Unable to open file. Opening the file needs more processor time than its allowance of # s."},
      {"out of descriptors, then back",
       [&] {
         TMP4In M;
         M.SetFileName(Good);
         Valid(M);
         M.SetFileName("");
         rlimit Before{};
         ::getrlimit(RLIMIT_NOFILE, &Before);
         // The file's own stream and no more.
         Exhaust(true);
         M.SetFileName(Good);
         const std::string First = InitMessage(M);
         ::setrlimit(RLIMIT_NOFILE, &Before);
         return First + " / " + Valid(M);
       },
       "Unable to open file. The MP4 helper " + velmor::dynlib::ProgramFolder() +
           "/mp4probe could not be started: Too many open files. / valid"},
      {"SIGCHLD ignored",
       [&] {
         ::signal(SIGCHLD, SIG_IGN);
         TMP4In M;
         M.SetFileName(Good);
         return Valid(M) + " " + InitMessage(M);
       },
       "valid "},
  };
  for (const auto& C : Cases) EXPECT_EQ(velmor_test::InChild(C.Run), C.Expected) << C.Name;
}

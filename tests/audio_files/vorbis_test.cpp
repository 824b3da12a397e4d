// Ogg Vorbis reader and writer against FFmpeg's and vorbis-tools' view of the files.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_files/ACS_Vorbis.h"
#include "codec_fixtures.h"
#include "codec_missing_library.h"

using namespace codec_test;

namespace {

// Takes the writer by reference so the caller can set bit rates, comments or append mode before
// the run and inspect the writer afterwards; returns RunToEnd's message, empty on success.
std::string WriteOgg(const std::string& Path, TAuFileIn& In, TVorbisOut& Out) {
  Out.SetInput(&In);
  Out.SetFileName(Path);
  return RunToEnd(Out);
}

// Same run with a default writer, used where the test needs no encoder settings.
std::string WriteOgg(const std::string& Path, TAuFileIn& In) {
  TVorbisOut Out;
  return WriteOgg(Path, In, Out);
}

// The serial numbers of the file's Ogg pages, in order of first appearance.
std::vector<uint32_t> PageSerials(const TBytes& File) {
  std::vector<uint32_t> Serials;
  // The loop stops once fewer than 27 bytes remain, the size of an Ogg page header, so reading the
  // serial at offsets 14 to 17 never goes past the end.
  for (std::size_t I = 0; I + 27 <= File.size();) {
    if (std::memcmp(&File[I], "OggS", 4) != 0) {
      ++I;
      continue;
    }
    uint32_t S = 0;
    // The serial is little-endian: bytes 0x0B 0x00 0x00 0x00 give 11.
    for (int B = 0; B < 4; ++B) S |= uint32_t(File[I + 14 + B]) << (8 * B);
    // A linear search keeps the first-appearance order; a plain file yields one serial and a
    // two-link chain yields two.
    if (std::find(Serials.begin(), Serials.end(), S) == Serials.end()) Serials.push_back(S);
    // Only the 27 header bytes are skipped, so the page body is scanned byte by byte for the next
    // "OggS".
    I += 27;
  }
  return Serials;
}

}  // namespace

// 10 s of stereo at the application's quality: FFmpeg sees the rate, channels and length,
// and our reader the length in bytes and seconds.
TEST(VorbisWriter, TenSecondsOpenInFFprobeAndOurReader) {
  TTempDir Dir;
  const std::string Path = Dir / "ten.ogg";
  // 441000 frames at 44100 Hz is exactly 10 s.
  TRawPcmIn In(Tone(16, 2, 441000), 16, 2, 44100);
  ASSERT_EQ(WriteOgg(Path, In), "");
  EXPECT_EQ(
      Capture("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,duration_ts "
              "-of csv=p=0 " +
              Quote(Path)),
      "vorbis,44100,2,441000\n");
  TVorbisIn Reader;
  Reader.SetFileName(Path);
  ASSERT_TRUE(Reader.Valid());
  // Size is in bytes of 16-bit stereo output: 441000 frames times 4 bytes is 1764000.
  EXPECT_EQ(Reader.Size(), 10 * 44100 * 4);
  EXPECT_EQ(Reader.TotalTime(), 10u);
  EXPECT_EQ(ReadAll(Reader).size(), 10u * 44100 * 4);
}

// A float WAV source read by the WAV reader: the decoded 16 bits follow its top 16 bits.
TEST(VorbisWriter, FloatWavSourceKeepsTheSignal) {
  TTempDir Dir;
  const TBytes Pcm = FloatWav(Dir / "float.wav");
  // 44100 frames of two channels at 4 bytes per sample.
  ASSERT_EQ(Pcm.size(), 44100u * 2 * 4);
  TVorbisOut Ogg;
  ASSERT_EQ(ConvertWav(Ogg, Dir / "float.wav", Dir / "f.ogg"), "");
  TVorbisIn In;
  In.SetFileName(Dir / "f.ogg");
  const TBytes Out = ReadAll(In);
  // The decoder delivers 16-bit samples, so the output is half the size of the 4-byte source.
  ASSERT_EQ(Out.size(), Pcm.size() / 2);
  double Error = 0, Signal = 0;
  for (std::size_t I = 2000; I < Out.size() / 2 - 2000; ++I) {
    // Bytes 2 and 3 of each 4-byte little-endian source sample form its top 16 bits.
    const double Want = double(int16_t(Pcm[4 * I + 2] | Pcm[4 * I + 3] << 8));
    const double Got = double(int16_t(Out[2 * I] | Out[2 * I + 1] << 8));
    Error += (Got - Want) * (Got - Want);
    Signal += Want * Want;
  }
  // 20 dB means the error power stays below 1% of the signal power.
  EXPECT_GT(10 * std::log10(Signal / Error), 20.0);
}

TEST(VorbisWriter, BitRateSettersKeepTheirOrder) {
  TVorbisOut Out;
  // With a nominal rate of 128 kbit/s and nothing else set, ManagedRates reports the minimum equal
  // to the nominal and -1 for the maximum.
  Out.SetDesiredNominalBitrate(bitrate128);
  const auto R = Out.ManagedRates();
  EXPECT_EQ(R.Maximum, -1);
  EXPECT_EQ(R.Nominal, 128000);
  EXPECT_EQ(R.Minimum, 128000);
  // A maximum of 64 kbit/s is below the nominal 128 kbit/s, so it reads back as brAutoSelect.
  Out.SetDesiredMaximumBitrate(bitrate64);
  EXPECT_EQ(Out.DesiredMaximumBitrate(), brAutoSelect);
  Out.SetDesiredMaximumBitrate(bitrate192);
  // A minimum of 160 kbit/s is above the nominal 128 kbit/s and is likewise turned into
  // brAutoSelect.
  Out.SetMinimumBitrate(bitrate160);
  EXPECT_EQ(Out.MinimumBitrate(), brAutoSelect);
  Out.SetMinimumBitrate(bitrate96);
  // A nominal rate of 80 kbit/s below the minimum of 96 kbit/s pulls the minimum down to 80, while
  // the maximum of 192 kbit/s stays.
  Out.SetDesiredNominalBitrate(bitrate80);
  EXPECT_EQ(Out.MinimumBitrate(), bitrate80);
  EXPECT_EQ(Out.DesiredMaximumBitrate(), bitrate192);
  // Resetting the nominal rate to automatic also clears the maximum.
  Out.SetDesiredNominalBitrate(brAutoSelect);
  EXPECT_EQ(Out.DesiredMaximumBitrate(), brAutoSelect);
}

// Managed bit rates reach the file; setups the encoder refuses end the run with the message.
TEST(VorbisWriter, ManagedRatesAndRefusedSetups) {
  TTempDir Dir;
  TRawPcmIn In(Tone(16, 2, 44100), 16, 2, 44100);
  TVorbisOut Managed;
  Managed.SetDesiredNominalBitrate(bitrate128);
  ASSERT_EQ(WriteOgg(Dir / "m.ogg", In, Managed), "");
  TVorbisIn Reader;
  Reader.SetFileName(Dir / "m.ogg");
  EXPECT_EQ(Reader.NominalBitrate(), 128000);

  const std::string Refused = "Vorbis codec setup with the requested bitrate failed. Try a lower bitrate.";
  // A 1 MHz sample rate makes the encoder setup fail and return the fixed message.
  TRawPcmIn OddRate(Tone(16, 2, 1000), 16, 2, 1000000);
  EXPECT_EQ(WriteOgg(Dir / "r.ogg", OddRate), Refused);
  TVorbisOut TooHigh;
  // 499 kbit/s is too high for 8 kHz mono, which gives the same refusal.
  TooHigh.SetDesiredNominalBitrate(bitrate499);
  TRawPcmIn Mono(Tone(16, 1, 8000, 8000), 16, 1, 8000);
  EXPECT_EQ(WriteOgg(Dir / "h.ogg", Mono, TooHigh), Refused);
}

// Appending makes a chained file with a second serial number, read as two bitstreams.
TEST(VorbisWriter, AppendMakesAChainedFile) {
  TTempDir Dir;
  const std::string Path = Dir / "chain.ogg";
  TRawPcmIn First(Tone(16, 2, 44100), 16, 2, 44100), Second(Tone(16, 2, 22050), 16, 2, 44100);
  ASSERT_EQ(WriteOgg(Path, First), "");
  TVorbisOut Append;
  Append.SetFileMode(foAppend);
  // The second run appends to the existing file as a new link.
  ASSERT_EQ(WriteOgg(Path, Second, Append), "");
  EXPECT_EQ(PageSerials(ReadBytes(Path)).size(), 2u);
  EXPECT_TRUE(RunQuiet("ogginfo " + Quote(Path)));
  TVorbisIn Reader;
  Reader.SetFileName(Path);
  EXPECT_EQ(Reader.TotalSamples(), 44100 + 22050);
  Reader.Init();
  EXPECT_EQ(Reader.BitStreams(), 2);
  // Selecting link 1 puts the position at the end of the first link: 44100 frames times 4 bytes is
  // 176400.
  Reader.SetCurrentBitStream(1);
  EXPECT_EQ(Reader.Position(), 44100 * 4);
  uint8_t* P;
  uint32_t N = 4096;
  Reader.GetData(P, N);
  EXPECT_EQ(Reader.CurrentBitStream(), 1);
  Reader.Flush();
}

// Comments from FFmpeg's encoder are matched without regard to case; ours reach the file
// and apply to one run only.
TEST(VorbisComments, ReadAndWritten) {
  TTempDir Dir;
  WriteBytes(Dir / "in.wav", Wav(Tone(16, 1, 22050), 16, 1, 22050));
  // TITLE is upper case and artist is lower case, so the keys are matched regardless of case; the
  // value "a=b" shows that only the first '=' separates key from value.
  ASSERT_TRUE(RunQuiet("ffmpeg -v error -y -i " + Quote(Dir / "in.wav") +
                       " -c:a libvorbis -metadata TITLE=a=b -metadata artist=Ärtist -metadata date=2001 " +
                       Quote(Dir / "ff.ogg")));
  TVorbisIn Reader;
  Reader.SetFileName(Dir / "ff.ogg");
  EXPECT_EQ(Reader.Comments().Title(), "a=b");
  EXPECT_EQ(Reader.Comments().Artist(), "Ärtist");
  EXPECT_EQ(Reader.CommonTags().Year(), "2001");

  TVorbisTags Tags;
  Tags.SetTitle("Ours");
  Tags.SetTrack("3");
  TVorbisOut Out;
  Out.SetComments(Tags);
  TRawPcmIn In(Tone(16, 1, 8000), 16, 1, 44100);
  ASSERT_EQ(WriteOgg(Dir / "ours.ogg", In, Out), "");
  // The writer's comments are empty after the run, so a later run on the same writer writes none.
  EXPECT_TRUE(Out.Comments().Empty());
  EXPECT_EQ(Capture("ffprobe -v error -show_entries stream_tags=title,track -of csv=p=0 " + Quote(Dir / "ours.ogg")),
            "Ours,3\n");
}

// A lost page in the middle is a hole: reading goes on after it.
TEST(VorbisReader, ReadsOnAfterAHole) {
  TTempDir Dir;
  TRawPcmIn In(Tone(16, 2, 441000), 16, 2, 44100);
  ASSERT_EQ(WriteOgg(Dir / "whole.ogg", In), "");
  TBytes File = ReadBytes(Dir / "whole.ogg");
  std::vector<std::size_t> Pages;
  // Every "OggS" match is taken as a page start.
  for (std::size_t I = 0; I + 4 <= File.size(); ++I)
    if (std::memcmp(&File[I], "OggS", 4) == 0) Pages.push_back(I);
  ASSERT_GT(Pages.size(), 10u);
  const std::size_t Cut = Pages.size() / 2;
  // Removing the bytes from one page start to the next drops a single page in the middle of the
  // stream.
  File.erase(File.begin() + Pages[Cut], File.begin() + Pages[Cut + 1]);
  WriteBytes(Dir / "hole.ogg", File);
  TVorbisIn Reader;
  Reader.SetFileName(Dir / "hole.ogg");
  // More than 80% of the 1764000 expected bytes must still come out.
  EXPECT_GT(ReadAll(Reader).size(), 441000u * 4 * 8 / 10);
}

// Non-Ogg data is not valid; a cut file ends its data early without harm.
TEST(VorbisReader, GarbageAndTruncatedFiles) {
  TTempDir Dir;
  WriteBytes(Dir / "junk.ogg", TBytes(9000, 0x33));
  TVorbisIn Junk;
  Junk.SetFileName(Dir / "junk.ogg");
  EXPECT_FALSE(Junk.Valid());
  try {
    // Init throws EAuException with the library's reason; FAIL runs only when nothing is thrown.
    Junk.Init();
    FAIL();
  } catch (const EAuException& E) {
    EXPECT_EQ(std::string(E.what()), "Failed to open an ogg file: not an Ogg Vorbis file");
  }
  TVorbisIn Missing;
  Missing.SetFileName(Dir / "none.ogg");
  EXPECT_FALSE(Missing.Valid());
  EXPECT_THROW(Missing.Init(), EAuException);

  TRawPcmIn In(Tone(16, 2, 100000), 16, 2, 44100);
  ASSERT_EQ(WriteOgg(Dir / "full.ogg", In), "");
  TBytes File = ReadBytes(Dir / "full.ogg");
  File.resize(File.size() / 2);
  WriteBytes(Dir / "half.ogg", File);
  TVorbisIn Half;
  Half.SetFileName(Dir / "half.ogg");
  // A file cut in half may not open at all; only when it does open is it checked for short data.
  if (Half.Valid()) {
    EXPECT_LT(ReadAll(Half).size(), 100000u * 4);
  }
}

TEST(VorbisLibrary, MissingLibraryIsReported) {
  // The lambda runs with the library made unloadable, and both the reader and the writer must fail
  // for its result to be true.
  ExpectWithoutLibrary("vorbisfile.dll", "libvorbisfile.so.3", [] {
    TVorbisIn In;
    In.SetFileName("/nonexistent/x.ogg");
    TVorbisOut Out;
    TRawPcmIn Pcm(TBytes(4), 16, 1, 8000);
    Out.SetInput(&Pcm);
    Out.SetFileName("/nonexistent/y.ogg");
    return !In.Valid() && RunToEnd(Out) == "libvorbisfile.so.3 library could not be loaded.";
  });
}

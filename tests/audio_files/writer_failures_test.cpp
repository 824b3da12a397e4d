// Writers that fail or refuse: what they say, and that they leave no file of their own
// behind (an appended file keeps what it had); a chained Ogg file whose links differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "audio_files/ACS_FLAC.h"
#include "audio_files/ACS_Vorbis.h"
#include "audio_files/ACS_WavPack.h"
#include "audio_files/ACS_Wave.h"
#include "codec_fixtures.h"
#include "reader_tables.h"

namespace {

using namespace codec_test;

// A memory stream whose writes fail past Limit bytes, or (NoRewrite) before the furthest
// byte written so far: a disk that fills up, a header that cannot be rewritten.
class TFailingStream : public TAuMemoryStream {
 public:
  TFailingStream(int64_t Limit, bool NoRewrite) : FLimit(Limit), FNoRewrite(NoRewrite) {}
  int64_t Write(const void* Buffer, int64_t Count) override {
    const int64_t At = GetPosition();
    if (At + Count > FLimit || (FNoRewrite && At < FHigh)) return 0;
    FHigh = std::max(FHigh, At + Count);
    return TAuMemoryStream::Write(Buffer, Count);
  }

 private:
  int64_t FLimit, FHigh = 0;
  bool FNoRewrite;
};

// PCM that fails to read after Good bytes, as a source on a failing disk does.
class TBreakingIn : public TRawPcmIn {
 public:
  TBreakingIn(TBytes Data, std::size_t Good) : TRawPcmIn(std::move(Data), 16, 2, 44100), FGood(Good) {}
  ~TBreakingIn() override { BeforeDestruction(); }

 protected:
  void GetDataInternal(uint8_t*& Buffer, uint32_t& Bytes) override {
    if (FDelivered >= FGood) throw EAuException("Read error");
    TRawPcmIn::GetDataInternal(Buffer, Bytes);
    FDelivered += Bytes;
  }
  void CloseFile() override {
    FDelivered = 0;
    TRawPcmIn::CloseFile();
  }

 private:
  std::size_t FGood, FDelivered = 0;
};

struct TWriterKind {
  const char* Name;
  std::function<std::unique_ptr<TAuFileOut>()> Make;
};

const TWriterKind kWriters[] = {
    {"WAV", [] { return std::make_unique<TWaveOut>(); }},
    {"FLAC", [] { return std::make_unique<TFLACOut>(); }},
    {"Ogg Vorbis", [] { return std::make_unique<TVorbisOut>(); }},
    {"WavPack", [] { return std::make_unique<TWVOut>(); }},
};

std::string Convert(TAuFileOut& Out, TAuInput& In, const std::string& To) {
  Out.SetInput(&In);
  Out.SetFileName(To);
  const std::string Message = RunToEnd(Out);
  Out.SetInput(nullptr);
  return Message;
}

}  // namespace

TEST(WriterFailures, NoFileIsLeftBehind) {
  for (const TWriterKind& Kind : kWriters) {
    SCOPED_TRACE(Kind.Name);
    TTempDir Dir;
    const std::string Target = Dir / "target";
    {
      SCOPED_TRACE("a source that is not valid");
      WriteBytes(Dir / "noise.wav", TBytes(5000, 0x5A));
      TWaveIn Noise;
      Noise.SetFileName(Dir / "noise.wav");
      auto Out = Kind.Make();
      EXPECT_EQ(Convert(*Out, Noise, Target), "Not a valid wave file");
      EXPECT_FALSE(std::filesystem::exists(Target)) << "the input is checked before the target is made";
      // An existing file is not even opened.
      WriteBytes(Target, TBytes{1, 2, 3});
      EXPECT_EQ(Convert(*Out, Noise, Target), "Not a valid wave file");
      EXPECT_EQ(ReadBytes(Target), (TBytes{1, 2, 3}));
      std::filesystem::remove(Target);
    }
    {
      SCOPED_TRACE("a source that fails half way");
      TBreakingIn Breaking(Tone(16, 2, 100000), 200000);
      auto Out = Kind.Make();
      EXPECT_EQ(Convert(*Out, Breaking, Target), "Read error");
      EXPECT_FALSE(std::filesystem::exists(Target)) << "the partial file is deleted";
    }
  }
}

// Appending is the user's file: a failure keeps what it had, with sizes that match.
TEST(WriterFailures, AFailedAppendKeepsTheFile) {
  TTempDir Dir;
  const std::string Target = Dir / "append.wav";
  TRawPcmIn First(Tone(16, 2, 1000), 16, 2, 44100);
  TWaveOut Out;
  ASSERT_EQ(Convert(Out, First, Target), "");
  Out.SetFileMode(foAppend);
  TBreakingIn Breaking(Tone(16, 2, 100000), 200000);
  EXPECT_EQ(Convert(Out, Breaking, Target), "Read error");
  const TBytes File = ReadBytes(Target);
  ASSERT_GT(File.size(), 44u + 4000);
  auto LE32 = [&](std::size_t At) {
    return uint32_t(File[At]) | uint32_t(File[At + 1]) << 8 | uint32_t(File[At + 2]) << 16 |
           uint32_t(File[At + 3]) << 24;
  };
  EXPECT_EQ(LE32(40), File.size() - 44);
  EXPECT_EQ(LE32(4), File.size() - 8);
}

TEST(WriterFailures, FlacWriteFailuresFailTheRun) {
  struct TCase {
    const char* What;
    int64_t Limit;
    bool NoRewrite;
  } Cases[] = {{"the header", 0, false}, {"the data", 20000, false}, {"the final header rewrite", 1 << 30, true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TFailingStream Stream(C.Limit, C.NoRewrite);
    TRawPcmIn In(Tone(16, 2, 20000), 16, 2, 44100);
    TFLACOut Out;
    Out.SetStream(&Stream);
    Out.SetInput(&In);
    EXPECT_EQ(RunToEnd(Out), "Failed to encode data.");
    Out.SetInput(nullptr);
  }
}

TEST(WriterFailures, ImaRefusalNamesTheWidth) {
  for (unsigned Bits : {8u, 24u, 32u}) {
    TTempDir Dir;
    TRawPcmIn In(Tone(Bits, 2, 100, 22050), Bits, 2, 22050);
    TWaveOut Out;
    Out.SetWavType(wtDVIADPCM);
    EXPECT_EQ(Convert(Out, In, Dir / "ima.wav"), "Cannot encode " + std::to_string(Bits) + " bit sound into ADPCM.");
    EXPECT_FALSE(std::filesystem::exists(Dir / "ima.wav"));
  }
}

// Two links in different formats: the first is delivered, with its own length, and the
// run says why the rest is not.
TEST(WriterFailures, ChainedOggLinksOfAnotherFormatEndTheData) {
  TTempDir Dir;
  ASSERT_TRUE(reader_tables::MakeSourceWav({"first", 16, 2, 44100, "", 44100}, Dir / "a.wav"));
  ASSERT_TRUE(reader_tables::MakeSourceWav({"second", 16, 1, 22050, "", 22050}, Dir / "b.wav"));
  ASSERT_TRUE(RunQuiet("oggenc -Q -s 1 -o " + Quote(Dir / "a.ogg") + " " + Quote(Dir / "a.wav")));
  ASSERT_TRUE(RunQuiet("oggenc -Q -s 2 -o " + Quote(Dir / "b.ogg") + " " + Quote(Dir / "b.wav")));
  WriteBytes(Dir / "chain.ogg", tags_files::Concat({ReadBytes(Dir / "a.ogg"), ReadBytes(Dir / "b.ogg")}));
  TVorbisIn In;
  In.SetFileName(Dir / "chain.ogg");
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.SampleRate(), 44100u);
  EXPECT_EQ(In.Channels(), 2u);
  EXPECT_EQ(In.Size(), 44100 * 4);
  EXPECT_EQ(reader_tables::ReadFrom(In).size(), 44100u * 4);
  EXPECT_EQ(In.Damage(),
            "Failed to read an ogg file: the next link of the chained file has another sample rate or channel count");
  TWaveOut Out;
  EXPECT_EQ(Convert(Out, In, Dir / "out.wav"),
            "Failed to read an ogg file: the next link of the chained file has another sample rate or channel count");
  EXPECT_EQ(ReadBytes(Dir / "out.wav").size(), 44u + 44100 * 4);
}

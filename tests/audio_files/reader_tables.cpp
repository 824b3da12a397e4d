/*
 * Runs the shared reader checks. sox makes a WAV source with one tone per channel, each kind's
 * Encode turns it into its own format, and a reader from Kind.Make is driven through Init,
 * GetData, Seek and Flush. Its bytes are compared with a reference decode by Difference. ReadFrom
 * pulls everything from Init to the end and then flushes, while Portion takes a bounded amount
 * from a reader that is already running. RunStartAndSeekTable reuses one reader object for every
 * shape, and RunTwoFilesTable checks a reused reader against a fresh one for each file.
 * RunBadInputTable pushes damaged files through a TWaveOut, and StrongestTone tells channels apart
 * by their tone.
 */
#include "reader_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "audio_files/ACS_Wave.h"
#include "tests/support/test_files.h"

namespace reader_tables {

using velmor_test::Capture;
using velmor_test::Quote;
using velmor_test::RunQuiet;
using TTempDir = velmor_test::TempDir;
// Thin wrappers, so the runners below read and write files through the same helpers as the rest of
// the test support.
inline TBytes ReadBytes(const std::string& Path) { return velmor_test::ReadFile(Path); }
inline void WriteBytes(const std::string& Path, const TBytes& Data) { velmor_test::WriteFile(Path, Data); }

namespace {

// Reads sample Index as a little-endian integer of Width bytes. 8-bit data is unsigned and
// recentred on 128, so 0 gives -128 and 255 gives 127. Wider samples are sign-extended from their
// top bit.
int64_t SampleAt(const TBytes& Pcm, std::size_t Index, unsigned Width) {
  const uint8_t* P = Pcm.data() + Index * Width;
  if (Width == 1) return int64_t(P[0]) - 128;
  uint32_t U = 0;
  for (unsigned B = 0; B < Width; ++B) U |= uint32_t(P[B]) << (8 * B);
  // The Width < 4 guard keeps the shift below 32 bits. For 24-bit bytes FF FF FF, U is 0xFFFFFF
  // with bit 23 set, so it becomes 0xFFFFFFFF and the int32_t cast gives -1.
  if (Width < 4 && (U >> (8 * Width - 1)) & 1) U |= ~0u << (8 * Width);
  return int32_t(U);
}

// Where Got first differs from Want by more than Tolerance per sample ("" when it does not).
std::string Difference(const TBytes& Got, const TBytes& Want, unsigned Bits, int Tolerance) {
  const unsigned Width = Bits / 8;
  // Lengths are compared first, so a decode that stops early is reported as short rather than as a
  // sample mismatch at its end.
  if (Got.size() != Want.size())
    return "lengths differ: " + std::to_string(Got.size()) + " bytes delivered, " + std::to_string(Want.size()) +
           " expected";
  for (std::size_t I = 0; I < Got.size() / Width; ++I) {
    const int64_t A = SampleAt(Got, I, Width), B = SampleAt(Want, I, Width);
    if (std::llabs(A - B) > Tolerance)
      return "sample " + std::to_string(I) + ": " + std::to_string(A) + " delivered, " + std::to_string(B) +
             " expected";
  }
  return "";
}

// A start at or past the end yields no bytes, which is what a reader must deliver when StartSample
// or Seek lands there.
TBytes Tail(const TBytes& Pcm, std::size_t From) {
  return From >= Pcm.size() ? TBytes() : TBytes(Pcm.begin() + static_cast<std::ptrdiff_t>(From), Pcm.end());
}

// Pulls up to Want bytes from a reader that is already initialised, asking each time only for what
// is still missing. N goes in as the request and comes back as the count delivered. The loop stops
// at the end (N 0 or P null), so the result can be shorter than Want, as it is near the end of a
// file.
TBytes Portion(TAuInput& In, std::size_t Want) {
  TBytes Out;
  while (Out.size() < Want) {
    uint8_t* P = nullptr;
    uint32_t N = static_cast<uint32_t>(Want - Out.size());
    In.GetData(P, N);
    if (N == 0 || !P) break;
    Out.insert(Out.end(), P, P + N);
  }
  return Out;
}

// Xorshift32 with a fixed seed, so every run writes the same "noise" bytes; each byte is the top 8
// bits of the state after one step.
TBytes Noise(std::size_t Count) {
  TBytes Out(Count);
  uint32_t X = 2463534242u;
  for (auto& B : Out) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    B = static_cast<uint8_t>(X >> 24);
  }
  return Out;
}

// The caller must make sure At + 4 does not pass the end of B.
uint32_t LE32(const TBytes& B, std::size_t At) {
  return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}

}  // namespace

// An explicit Frames wins; otherwise the length is max(Rate / 3, 9000) + 7. At 44100 Hz that is
// 14700 + 7 = 14707 frames, and at 8000 Hz the floor gives 9007. Either way it is above the 8194
// frames RunStartAndSeekTable asserts.
unsigned FramesOf(const TShape& Shape) { return Shape.Frames ? Shape.Frames : std::max(Shape.Rate / 3, 9000u) + 7; }

// Channel C gets a sine at 250 + 150·C Hz, so three channels carry 250, 400 and 550 Hz. The bit
// depth is capped at 32, so a 64-bit shape still gets a 32-bit source. gain -3 keeps the summed
// tones below full scale.
bool MakeSourceWav(const TShape& Shape, const std::string& Path, const std::string& SoxEncoding) {
  std::string Tones;
  for (unsigned C = 0; C < Shape.Channels; ++C) Tones += " sine " + std::to_string(250 + 150 * C);
  const std::string Encoding = SoxEncoding.empty() ? "" : " -e " + SoxEncoding;
  const std::string Rate = std::to_string(Shape.Rate);
  return RunQuiet("sox -D -r " + Rate + " -n -r " + Rate + " -c " + std::to_string(Shape.Channels) + " -b " +
                  std::to_string(std::min(Shape.Bits, 32u)) + Encoding + " " + Quote(Path) + " synth " +
                  std::to_string(FramesOf(Shape)) + "s" + Tones + " gain -3");
}

// 8 bits maps to u8, 16 to s16le and 24 to s24le; every other width, float shapes included, is
// asked for as s32le.
TBytes FfmpegPcm(const std::string& File, unsigned Bits) {
  const char* Format = Bits == 8 ? "u8" : Bits == 16 ? "s16le" : Bits == 24 ? "s24le" : "s32le";
  const std::string Out = Capture("ffmpeg -v error -i " + Quote(File) + " -f " + Format + " -");
  return TBytes(Out.begin(), Out.end());
}

// A negative Start leaves StartSample as it was. Each request is for 4099 bytes, a prime that no
// frame size used here divides, so chunks end inside frames. Flush at the end lets the same reader
// be used again.
TBytes ReadFrom(TAuFileIn& In, int64_t Start) {
  if (Start >= 0) In.SetStartSample(Start);
  In.Init();
  TBytes Out;
  for (;;) {
    uint8_t* P = nullptr;
    uint32_t N = 4099;
    In.GetData(P, N);
    if (N == 0 || !P) break;
    Out.insert(Out.end(), P, P + N);
  }
  In.Flush();
  return Out;
}

// A Goertzel filter runs for each candidate frequency over at most a quarter second (Rate / 4
// frames; 12000 at 48000 Hz), reading only samples Channel, Channel + Channels, and so on. Because
// the comparison is strict, ties keep the lower frequency. Empty PCM gives zero power everywhere
// and returns 100.
double StrongestTone(const TBytes& Pcm, unsigned Bits, unsigned Channels, unsigned Channel, unsigned Rate) {
  const unsigned Width = Bits / 8;
  const std::size_t Frames = std::min<std::size_t>(Pcm.size() / (Width * Channels), Rate / 4);
  double Best = 0, BestPower = -1;
  for (double F = 100; F <= 2000; F += 10) {
    const double W = 2 * M_PI * F / Rate;
    double S1 = 0, S2 = 0;
    for (std::size_t I = 0; I < Frames; ++I) {
      const double S = double(SampleAt(Pcm, I * Channels + Channel, Width)) + S1 * 2 * std::cos(W) - S2;
      S2 = S1;
      S1 = S;
    }
    const double Power = S1 * S1 + S2 * S2 - 2 * std::cos(W) * S1 * S2;
    if (Power > BestPower) {
      BestPower = Power;
      Best = F;
    }
  }
  return Best;
}

void RunStartAndSeekTable(const TReaderKind& Kind, const std::vector<TShape>& Shapes) {
  // One reader reads every shape: nothing of one file may stay for the next.
  std::unique_ptr<TAuFileIn> In = Kind.Make();
  for (const TShape& Shape : Shapes) {
    SCOPED_TRACE(Kind.Name + " " + Shape.Name);
    TTempDir Dir;
    const std::string Wav = Dir / "source.wav", File = Dir / ("file" + Kind.Extension);
    ASSERT_TRUE(MakeSourceWav(Shape, Wav)) << "sox";
    ASSERT_TRUE(Kind.Encode(Shape, Wav, File)) << "the reference tool failed";
    // Ref stays empty when the kind has no Reference, or when its Reference returns nothing for
    // this shape.
    TBytes Ref = Kind.Reference ? Kind.Reference(Shape, File) : TBytes();
    In->SetFileName(File);
    ASSERT_TRUE(In->Valid());
    const unsigned Bits = In->BitsPerSample();
    // Bytes per frame, for example 6 channels at 16 bits gives 12. Every length and Position below
    // is in bytes, so frame counts are multiplied by this.
    const std::size_t Frame = std::size_t(In->Channels()) * Bits / 8;
    ASSERT_EQ(In->Channels(), Shape.Channels);
    ASSERT_EQ(In->SampleRate(), Shape.Rate);
    const int64_t RefFrames = !Ref.empty()           ? int64_t(Ref.size() / Frame)
                              : Kind.ReferenceFrames ? Kind.ReferenceFrames(Shape, File)
                                                     : -1;
    // Before anything asked for the length, as a user's first seek does.
    if (RefFrames > 0 && Kind.AnnouncesLength) {
      // This runs before TotalSamples or Init, so the reader must know its end on its own. Seek(0)
      // then returns it to the start before the lengths are read.
      EXPECT_FALSE(In->Seek(RefFrames + 7)) << "a seek past the end before Init";
      In->Seek(0);
    }
    // Read before ReadFrom calls Init, and compared with what was delivered once the whole decode
    // is done.
    const int64_t Announced = In->TotalSamples(), AnnouncedSize = In->Size();
    const int Tolerance = Kind.Tolerance ? Kind.Tolerance(Shape) : 0;
    const TBytes Whole = ReadFrom(*In);
    const int64_t Delivered = int64_t(Whole.size() / Frame);
    if (Kind.AnnouncesLength) {
      EXPECT_EQ(Announced, Delivered) << "TotalSamples announced before Init";
      EXPECT_EQ(AnnouncedSize, Delivered * int64_t(Frame)) << "Size announced before Init";
    } else {
      EXPECT_EQ(Announced, -1) << "a length the reader cannot know";
    }
    if (RefFrames >= 0) {
      EXPECT_EQ(Delivered, RefFrames) << "the reference decode's length";
    }
    // With no reference, the reader's own whole decode becomes the reference for every later start
    // and seek, so those checks test consistency only.
    if (Ref.empty()) Ref = Whole;
    ASSERT_EQ(Difference(Whole, Ref, Bits, Tolerance), "") << "the whole decode";
    const int64_t Frames = static_cast<int64_t>(Ref.size() / Frame);
    // The starts around 4096 and the seeks to Frames / 2 + 1 and Frames − 300 need more than two
    // 4097-frame spans to fall inside the file.
    ASSERT_GT(Frames, 4097 * 2);

    // The set sorts the starts and drops duplicates. Frames and Frames + 7 must deliver nothing,
    // because Tail is empty there.
    std::set<int64_t> Starts = {1, 4095, 4096, 4097, Frames / 2, Frames - 1, Frames, Frames + 7};
    for (const int64_t Start : Starts) {
      SCOPED_TRACE("start " + std::to_string(Start) + " of " + std::to_string(Frames));
      EXPECT_EQ(Difference(ReadFrom(*In, Start), Tail(Ref, std::size_t(Start) * Frame), Bits, Tolerance), "");
    }

    // Init again after the start reads, then 1000 frames are read, so the seeks below happen in
    // the middle of a run. A kind that cannot seek must still report Position at 1000 frames.
    In->Init();
    if (Kind.AnnouncesLength) {
      EXPECT_EQ(In->Size(), Delivered * int64_t(Frame)) << "Size after Init";
    }
    Portion(*In, 1000 * Frame);
    // The targets go backwards and forwards: a third of the way in, near the start, the last
    // frame, the middle, and just before the end.
    for (const int64_t To : {Frames / 3, int64_t(3), Frames - 1, Frames / 2 + 1, Frames - 300}) {
      SCOPED_TRACE("seek to " + std::to_string(To));
      if (!Kind.Seeks) {
        EXPECT_FALSE(In->Seek(To));
        EXPECT_EQ(In->Position(), 1000 * int64_t(Frame)) << "a failed seek leaves Position";
        continue;
      }
      ASSERT_TRUE(In->Seek(To));
      EXPECT_EQ(In->Position(), To * int64_t(Frame));
      // At most 5000 frames are read after each seek. The target Frames − 300 reads 300 frames and
      // Frames − 1 reads one.
      const std::size_t Want = std::min<std::size_t>(Ref.size() - std::size_t(To) * Frame, 5000 * Frame);
      TBytes Expected = Tail(Ref, std::size_t(To) * Frame);
      Expected.resize(Want);
      EXPECT_EQ(Difference(Portion(*In, Want), Expected, Bits, Tolerance), "");
    }
    if (Kind.Seeks) {
      // Near the end: what remains, and then the end.
      ASSERT_TRUE(In->Seek(Frames - 3));
      // This asks for 100 frames where only 3 remain. Portion stops at the end and Tail holds
      // exactly 3 frames, so any extra or missing frame shows up as a length difference.
      EXPECT_EQ(Difference(Portion(*In, 100 * Frame), Tail(Ref, std::size_t(Frames - 3) * Frame), Bits, Tolerance),
                "")
          << "a seek near the end";
    }
    const int64_t Before = In->Position();
    // This also runs for kinds that cannot seek; a failed Seek must leave Position where the reads
    // left it.
    EXPECT_FALSE(In->Seek(Frames + 5)) << "past the end";
    EXPECT_EQ(In->Position(), Before) << "a failed seek leaves Position";
    // Flush before the next shape's SetFileName, as ReadFrom does.
    In->Flush();
  }
}

void RunTwoFilesTable(const TReaderKind& Kind, const TShape& First, const TShape& Second) {
  SCOPED_TRACE(Kind.Name + ": " + First.Name + ", then " + Second.Name);
  TTempDir Dir;
  const std::string FirstWav = Dir / "first-source.wav", SecondWav = Dir / "second-source.wav",
                    FirstFile = Dir / ("first" + Kind.Extension), SecondFile = Dir / ("second" + Kind.Extension);
  ASSERT_TRUE(MakeSourceWav(First, FirstWav) && MakeSourceWav(Second, SecondWav)) << "sox";
  // Only the first file is tagged, and only when the kind has a tagged encoder; the second file is
  // always untagged.
  const bool Tags = bool(Kind.EncodeTagged);
  ASSERT_TRUE(Tags ? Kind.EncodeTagged(First, FirstWav, FirstFile) : Kind.Encode(First, FirstWav, FirstFile));
  ASSERT_TRUE(Kind.Encode(Second, SecondWav, SecondFile));
  std::unique_ptr<TAuFileIn> In = Kind.Make();
  struct TFile {
    const TShape& Shape;
    std::string Path;
    bool Tagged;
  };
  // Back to the first as well: what the second cleared comes back with its file.
  for (const TFile& F : {TFile{First, FirstFile, Tags}, TFile{Second, SecondFile, false}, TFile{First, FirstFile, Tags}}) {
    SCOPED_TRACE(F.Shape.Name);
    // A new reader for each file gives the values the reused reader In must match exactly.
    std::unique_ptr<TAuFileIn> Fresh = Kind.Make();
    Fresh->SetFileName(F.Path);
    ASSERT_TRUE(Fresh->Valid());
    const int64_t Total = Fresh->TotalSamples();
    In->SetFileName(F.Path);
    ASSERT_TRUE(In->Valid());
    // When the length is unknown (TotalSamples −1), the check that a seek past the end fails
    // before Init is skipped.
    if (Total > 0) {
      EXPECT_FALSE(In->Seek(Total + 7)) << "a seek past this file's end before Init";
      In->Seek(0);
    }
    EXPECT_EQ(In->Channels(), F.Shape.Channels);
    EXPECT_EQ(In->SampleRate(), F.Shape.Rate);
    EXPECT_EQ(In->BitsPerSample(), Fresh->BitsPerSample());
    EXPECT_EQ(In->TotalSamples(), Total);
    EXPECT_EQ(In->Size(), Fresh->Size());
    EXPECT_EQ(In->TotalTime(), Fresh->TotalTime());
    // The tag checks run only for readers derived from TAuTaggedFileIn. Title and artist must
    // disappear for the second file and come back for the third. The other tags must equal what a
    // fresh reader finds.
    if (const auto* Tagged = dynamic_cast<const TAuTaggedFileIn*>(In.get())) {
      const TCommonTags& Got = Tagged->CommonTags();
      EXPECT_EQ(Got.Title(), F.Tagged ? kTitle : "");
      EXPECT_EQ(Got.Artist(), F.Tagged ? kArtist : "");
      const TCommonTags& Want = dynamic_cast<const TAuTaggedFileIn&>(*Fresh).CommonTags();
      EXPECT_EQ(Got.Album(), Want.Album());
      EXPECT_EQ(Got.Year(), Want.Year());
      EXPECT_EQ(Got.Track(), Want.Track());
      EXPECT_EQ(Got.Genre(), Want.Genre());
    }
    const TBytes Pcm = ReadFrom(*In);
    const std::size_t Frame = std::size_t(In->Channels()) * In->BitsPerSample() / 8;
    if (Kind.AnnouncesLength) {
      EXPECT_EQ(int64_t(Pcm.size() / Frame), Total);
    }
    // Tolerance 0: a reused reader must decode bit for bit as a new one does.
    EXPECT_EQ(Difference(Pcm, ReadFrom(*Fresh), In->BitsPerSample(), 0), "") << "as a new reader reads it";
  }
  // A file that is no audio after them: nothing of the first stays.
  const std::string Bad = Dir / ("noise" + Kind.Extension);
  // 8192 xorshift bytes with the kind's extension, so the noise is presented as a file of that
  // kind.
  WriteBytes(Bad, Noise(8192));
  In->SetFileName(Bad);
  EXPECT_FALSE(In->Valid());
  uint32_t Time = 0;
  int64_t Frames = 0;
  // An invalid reader may throw here. The exception is swallowed and Time and Frames stay 0, which
  // both expectations accept.
  try {
    Time = In->TotalTime();
    Frames = In->TotalSamples();
  } catch (const std::exception&) {
  }
  EXPECT_EQ(Time, 0u) << "the time of the noise";
  // Both −1 and 0 are accepted as no length.
  EXPECT_LE(Frames, 0) << "the length of the noise";
  if (const auto* Tagged = dynamic_cast<const TAuTaggedFileIn*>(In.get())) {
    EXPECT_EQ(Tagged->CommonTags().Title(), "");
    EXPECT_EQ(Tagged->CommonTags().Artist(), "");
  }
}

// A 128-byte ID3v1 record: "TAG", the title at 3 (a 30-byte field), the artist at 33, NUL padding
// everywhere else, and 255 in the last byte as the genre. The record is appended after the file's
// own data.
void AppendId3v1(const std::string& File) {
  TBytes Record(128, 0);
  std::memcpy(Record.data(), "TAG", 3);
  std::memcpy(Record.data() + 3, kTitle, std::strlen(kTitle));
  std::memcpy(Record.data() + 33, kArtist, std::strlen(kArtist));
  Record[127] = 255;
  TBytes Bytes = ReadBytes(File);
  Bytes.insert(Bytes.end(), Record.begin(), Record.end());
  WriteBytes(File, Bytes);
}

void RunBadInputTable(const TReaderKind& Kind) {
  TTempDir Dir;
  // 88200 frames at 44100 Hz is two seconds of audio.
  const TShape Shape{"16-bit stereo", 16, 2, 44100, "", 88200};
  const std::string Wav = Dir / "source.wav", Good = Dir / ("good" + Kind.Extension);
  ASSERT_TRUE(MakeSourceWav(Shape, Wav));
  ASSERT_TRUE(Kind.Encode(Shape, Wav, Good));
  const TBytes File = ReadBytes(Good);
  TBytes Decoded;
  {
    std::unique_ptr<TAuFileIn> In = Kind.Make();
    In->SetFileName(Good);
    Decoded = ReadFrom(*In);
  }
  struct TCase {
    const char* What;
    TBytes Bytes;
    std::string Text;
    bool Damaged;
  };
  const std::size_t Header = Kind.HeaderBytes(File);
  // The truncated case keeps the header plus 60% of the rest. For a 44-byte header in a
  // 352844-byte file that is 44 + 352800·6/10 = 211724 bytes.
  const std::vector<TCase> Cases = {
      {"empty", {}, Kind.EmptyText, false},
      {"header only", TBytes(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Header)), Kind.HeaderText, false},
      {"noise", Noise(8192), Kind.NoiseText, false},
      {"truncated",
       TBytes(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Header + (File.size() - Header) * 6 / 10)),
       Kind.DamagedText, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Kind.Name + " " + Case.What);
    const std::string Bad = Dir / ("bad" + Kind.Extension), Out = Dir / "out.wav";
    WriteBytes(Bad, Case.Bytes);
    // Out is removed first, so a file left by an earlier case cannot satisfy the existence checks
    // below.
    std::filesystem::remove(Out);
    std::unique_ptr<TAuFileIn> In = Kind.Make();
    In->SetFileName(Bad);
    std::string Message;
    {
      TWaveOut Writer;
      Writer.SetInput(In.get());
      Writer.SetFileName(Out);
      try {
        // BlockingRun may throw for bad input. The expected text is read afterwards from
        // ExceptionMessage rather than from the exception.
        Writer.BlockingRun();
      } catch (const std::exception&) {
      }
      Message = Writer.ExceptionMessage();
      // Detaches In from the writer before the writer goes out of scope.
      Writer.SetInput(nullptr);
    }
    EXPECT_EQ(Message, Case.Text);
    if (!Case.Damaged) {
      EXPECT_FALSE(std::filesystem::exists(Out)) << "no file is left behind";
      continue;
    }
    // The good part is kept as it was decoded, with sizes that match and no padding.
    const TBytes Written = ReadBytes(Out);
    // The output must have a bare 44-byte header: the RIFF size at offset 4 is the file size minus
    // 8, and the data size at 40 is the file size minus 44, so there is no other chunk and no
    // padding.
    ASSERT_GE(Written.size(), 44u);
    EXPECT_EQ(LE32(Written, 4), Written.size() - 8);
    EXPECT_EQ(LE32(Written, 40), Written.size() - 44);
    const TBytes Data(Written.begin() + 44, Written.end());
    EXPECT_GT(Data.size(), 0u);
    // Only about 60% of the encoded data is kept, so the written PCM must be non-empty and under
    // 70% of the full decode. The margin allows for compressed data not scaling exactly.
    EXPECT_LT(Data.size(), Decoded.size() * 7 / 10);
    EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Decoded.begin())) << "what was read is the start of the file";
  }
}

}  // namespace reader_tables

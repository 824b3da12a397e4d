/*
 * Drives TWaveOut end to end. Each test builds a source, which is a TSynthIn sine, a TWaveIn on a
 * fixture file or the endless TZeroIn, runs the writer to completion with RunToDone, and then
 * checks the bytes of the file or stream it made. Results are read back with ParseWave, and where
 * the format matters, also through sox and ffmpeg. TWriter ties a writer to a file under TempDir.
 * TFullStream and TCountingStream take the place of that file through SetStream, to force write
 * failures or to reach 4 GiB without storing the data. A run that returns an empty string has
 * succeeded; any other string is the reported error.
 */
#include "audio_files/ACS_Wave.h"
#include "audio_files/WaveLittleEndian.h"

#include "classes_fakes.h"
#include "tests/support/test_files.h"
#include "wave_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace wave_test;

namespace {

// Returns the four-character chunk id that starts at byte offset at.
std::string Id(const Bytes& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// The tests pass announced as -1 for a source of unknown length, as a frame count smaller or
// larger than frames, or leave the default of -2.
TSynthIn::Options Synth(std::uint32_t rate, std::uint32_t channels, std::int64_t frames, std::int64_t announced = -2) {
  TSynthIn::Options o;
  o.rate = rate;
  o.channels = channels;
  o.frames = frames;
  o.sizeFrames = announced;
  o.portionFrames = 1000;
  o.sine = true;
  return o;
}

// Builds the expected data bytes: each frame puts the same synthesized 16-bit value on every
// channel, low byte first.
Bytes SynthData(const TSynthIn::Options& o, std::int64_t frames) {
  Bytes b;
  for (std::int64_t f = 0; f < frames; ++f)
    for (std::uint32_t c = 0; c < o.channels; ++c) {
      const auto v = static_cast<std::uint16_t>(TSynthIn::Value(f, o.sine, o.rate));
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  return b;
}

// A writer and the file it makes.
struct TWriter {
  TWaveOut Out;
  std::filesystem::path Path;
  explicit TWriter(const std::string& name, bool nonMsHeaders = false) : Path(TempDir() / name) {
    Out.SetFileName(Path.string());
    Out.SetCreateNonMsHeaders(nonMsHeaders);
  }
  // Returns the run's message, which is empty on success; the same writer can be run again on a
  // new input.
  std::string Run(TAuInput& in) {
    Out.SetInput(&in);
    return RunToDone(Out);
  }
  Bytes File() const { return ReadFile(Path); }
};

// A memory stream whose writes fail once the stream would pass `limit` bytes.
class TFullStream : public TAuMemoryStream {
 public:
  explicit TFullStream(std::int64_t limit) : FLimit(limit) {}
  // A write that would cross the limit is refused whole, with 0 bytes written, so a later header
  // rewrite at the start of the stream still succeeds.
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (GetPosition() + count > FLimit) return 0;
    return TAuMemoryStream::Write(buffer, count);
  }

 private:
  std::int64_t FLimit;
};

// Keeps no bytes: counts where writes end.
class TCountingStream : public TAuStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    FPos += count;
    FSize = std::max(FSize, FPos);
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    // A seek from the end is measured from the highest position ever written, because no bytes are
    // kept.
    FPos = (origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : FSize) + offset;
    return FPos;
  }
  bool SetSize(std::int64_t size) override {
    FSize = size;
    return true;
  }
  std::int64_t FPos = 0, FSize = 0;
};

// Endless silence of unknown length, handed out without copying.
class TZeroIn : public TAuFileIn {
 public:
  TZeroIn() { SetFileName("zeros"); }
  ~TZeroIn() override { BeforeDestruction(); }

 protected:
  // FSize of -1 gives a source with no known length: 2-channel, 16-bit, 44100 Hz.
  void OpenFile() override {
    std::lock_guard lock(OpenCS);
    if (FOpened > 0) return;
    FValid = true;
    FChan = 2;
    FBPS = 16;
    FSR = 44100;
    FSize = -1;
    ++FOpened;
  }
  void CloseFile() override { FOpened = 0; }
  // Each request is capped at the 1 MiB static buffer and pointed at it, so endless data costs no
  // copying.
  void GetDataInternal(std::uint8_t*& Buffer, std::uint32_t& Bytes) override {
    static std::uint8_t zeros[1 << 20];
    Bytes = std::min<std::uint32_t>(Bytes, sizeof zeros);
    Buffer = zeros;
  }
  bool SeekInternal(std::int64_t&) override { return false; }
};

TEST(WaveOut, CopiesWavFilesExactlyThroughTheWorker) {
  struct Case {
    const char* name;
    std::uint32_t headerSize;
  };
  // Plain PCM up to 16 bits gets a 44-byte header, while 24-bit, 32-bit and 6-channel sources get
  // a 68-byte extensible header.
  for (const auto& [name, headerSize] : {Case{"pcm-8.wav", 44}, Case{"pcm-16.wav", 44}, Case{"pcm-24.wav", 68},
                                         Case{"pcm-32.wav", 68}, Case{"ext-6ch.wav", 68}}) {
    SCOPED_TRACE(name);
    const auto source = Made(Fixtures(name)[0]);
    TWaveIn in;
    in.SetFileName(source.string());
    TWriter w(std::string("copy-") + name);
    EXPECT_EQ(w.Run(in), "");
    const Bytes out = w.File();
    const TParsedWave original = ParseWave(ReadFile(source), false), copy = ParseWave(out, false);
    EXPECT_EQ(copy.Data, original.Data);
    // The data size field ends the header; the file holds that size plus one pad byte when it is
    // odd, and the RIFF size counts everything after its first 8 bytes.
    EXPECT_EQ(GetLE32(&out[headerSize - 4]), original.Data.size());
    EXPECT_EQ(out.size(), headerSize + original.Data.size() + original.Data.size() % 2);
    EXPECT_EQ(GetLE32(&out[4]), out.size() - 8);
    EXPECT_EQ(GetLE16(&out[20]), headerSize == 44 ? 1 : 0xFFFE);
    EXPECT_EQ(SoxInfo(w.Path, "-s"), std::to_string(22050) + "\n");
  }
}

TEST(WaveOut, HeadersForStereo16AndFor24Bits) {
  TSynthIn in16(Synth(44100, 2, 100));
  TWriter w16("h16.wav");
  ASSERT_EQ(w16.Run(in16), "");
  const Bytes a = w16.File();
  ASSERT_EQ(a.size(), 44u + 400);
  EXPECT_EQ(Id(a, 0), "RIFF");
  // 100 stereo 16-bit frames make 400 data bytes: the block align is 2 x 2 = 4, and the byte rate
  // is 44100 x 4 = 176400.
  EXPECT_EQ(GetLE32(&a[4]), 36u + 400);
  EXPECT_EQ(GetLE16(&a[32]), 4);
  EXPECT_EQ(GetLE32(&a[28]), 176400u);
  EXPECT_EQ(ParseWave(a, false).Data, SynthData(Synth(44100, 2, 100), 100));

  TWaveIn in24;
  in24.SetFileName(Made(Fixtures("ext-24.wav")[0]).string());
  TWriter w24("h24.wav");
  ASSERT_EQ(w24.Run(in24), "");
  const Bytes b = w24.File();
  EXPECT_EQ(GetLE16(&b[20]), 0xFFFE);
  EXPECT_EQ(GetLE16(&b[38]), 24) << "valid bits";
  // Mask 3 marks the front left and front right speakers.
  EXPECT_EQ(GetLE32(&b[40]), 3u) << "channel mask";
  EXPECT_EQ(SoxInfo(w24.Path, "-b"), "24\n");
  EXPECT_EQ(SoxInfo(w24.Path, "-c"), "2\n");
}

TEST(WaveOut, TheExtensibleChoiceIsMadePerRun) {
  TWriter w("per-run.wav");
  TWaveIn in24;
  in24.SetFileName(Made(Fixtures("ext-24.wav")[0]).string());
  ASSERT_EQ(w.Run(in24), "");
  EXPECT_EQ(GetLE16(&w.File()[20]), 0xFFFE);
  TSynthIn in16(Synth(44100, 2, 100));
  ASSERT_EQ(w.Run(in16), "");
  const Bytes b = w.File();
  // The second run chooses plain PCM again and overwrites the file (44 + 400 bytes), because the
  // extensible header of the first run is not stored in WavType.
  EXPECT_EQ(b.size(), 444u);
  EXPECT_EQ(GetLE16(&b[20]), 1);
  EXPECT_EQ(w.Out.WavType(), wtPCM);
}

// Silence made up to the announced length would pass a damaged source off as whole.
TEST(WaveOut, AnEarlyEndIsNotPaddedTheSizesSayWhatWasWritten) {
  const auto o = Synth(8000, 1, 1000, 1500);
  TSynthIn in(o);
  TWriter w("early.wav");
  ASSERT_EQ(w.Run(in), "");
  const Bytes b = w.File();
  ASSERT_EQ(b.size(), 44u + 2000);
  // Only the 1000 delivered frames are counted, not the announced 1500.
  EXPECT_EQ(GetLE32(&b[40]), 2000u);
  EXPECT_EQ(GetLE32(&b[4]), b.size() - 8);
  EXPECT_EQ(ParseWave(b, false).Data, SynthData(o, 1000));
}

TEST(WaveOut, AnUnknownLengthIsPatchedAtTheEnd) {
  const auto o = Synth(8000, 2, 1234, -1);
  TSynthIn in(o);
  TWriter w("unknown.wav");
  ASSERT_EQ(w.Run(in), "");
  const Bytes b = w.File();
  // With no length known in advance, the sizes of 1234 x 4 = 4936 data bytes are written once the
  // data has ended.
  ASSERT_EQ(b.size(), 44u + 1234 * 4);
  EXPECT_EQ(GetLE32(&b[40]), 1234u * 4);
  EXPECT_EQ(GetLE32(&b[4]), b.size() - 8);
}

TEST(WaveOut, OddDataGetsItsPadByte) {
  const Bytes file =
      Chunk("RIFF",
            Cat({Bytes{'W', 'A', 'V', 'E'}, Chunk("fmt ", FmtBody(1, 1, 8000, 1, 8)), Chunk("data", {1, 2, 3, 4, 5})}));
  const auto source = TempDir() / "odd8.wav";
  WriteFile(source, file);
  TWaveIn in;
  in.SetFileName(source.string());
  TWriter w("odd.wav");
  ASSERT_EQ(w.Run(in), "");
  const Bytes b = w.File();
  // The 5 data bytes are followed by one zero pad byte, while the data size stays 5.
  ASSERT_EQ(b.size(), 44u + 5 + 1);
  EXPECT_EQ(GetLE32(&b[40]), 5u);
  EXPECT_EQ(GetLE32(&b[4]), b.size() - 8);
  EXPECT_EQ(b.back(), 0);
  EXPECT_EQ(SoxInfo(w.Path, "-s"), "5\n");
}

TEST(WaveOut, ImaAdpcmOutputDecodesInSoxAndFfmpeg) {
  struct Case {
    std::uint32_t channels;
    std::int64_t frames;
    std::uint32_t framesPerBlock, blocks;
  };
  for (const auto& [channels, frames, framesPerBlock, blocks] :
       {Case{1, 10000, 2041, 5}, Case{2, 10000, 1017, 10}, Case{1, 3 * 2041, 2041, 4}}) {
    SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
    const auto o = Synth(22050, channels, frames);
    TSynthIn in(o);
    TWriter w("ima-out.wav");
    w.Out.SetWavType(wtDVIADPCM);
    w.Out.SetBlockSize(1024);
    ASSERT_EQ(w.Run(in), "");
    const Bytes b = w.File();
    // The IMA header is 60 bytes: a 20-byte fmt body, the fact count at 48 and the data size at
    // 56.
    ASSERT_EQ(b.size(), 60u + blocks * 1024) << "an input ending on a block boundary gets one silent block more";
    EXPECT_EQ(GetLE16(&b[20]), 0x11);
    EXPECT_EQ(GetLE16(&b[32]), 1024);
    EXPECT_EQ(GetLE16(&b[38]), framesPerBlock);
    EXPECT_EQ(GetLE32(&b[48]), frames) << "fact: the frames taken from the input";
    EXPECT_EQ(GetLE32(&b[56]), blocks * 1024u) << "data: the blocks written";
    EXPECT_EQ(GetLE32(&b[4]), b.size() - 8);
    const auto pcm = AsSamples(SynthData(o, frames));
    EXPECT_GT(SnrDb(pcm, SoxS16(w.Path)), 30);
    EXPECT_GT(SnrDb(pcm, FfmpegS16(w.Path)), 30);
    TWaveIn back;
    back.SetFileName(w.Path.string());
    // Reading the file back reports the fact count, not the block capacity.
    EXPECT_EQ(back.TotalSamples(), frames);
  }
}

TEST(WaveOut, AppendsToAFileOfTheSameFormat) {
  const auto o = Synth(22050, 2, 500);
  TWriter w("append.wav");
  TSynthIn first(o);
  ASSERT_EQ(w.Run(first), "");
  w.Out.SetFileMode(foAppend);
  TSynthIn second(o);
  ASSERT_EQ(w.Run(second), "");
  const Bytes b = w.File();
  // 2 x 500 stereo 16-bit frames make 4000 data bytes, and the header is rewritten to cover both
  // runs.
  EXPECT_EQ(b.size(), 44u + 4000);
  EXPECT_EQ(GetLE32(&b[40]), 4000u);
  EXPECT_EQ(GetLE32(&b[4]), b.size() - 8);
  EXPECT_EQ(ParseWave(b, false).Data, Cat({SynthData(o, 500), SynthData(o, 500)}));

  TSynthIn other(Synth(44100, 2, 500));
  // A different sample rate is refused, and the file is left byte for byte as it was.
  EXPECT_EQ(w.Run(other), "Cannot append data in different audio format.");
  EXPECT_EQ(w.File(), b);
}

TEST(WaveOut, AppendsToAnImaFileInItsBlockSize) {
  const auto o = Synth(22050, 1, 3000);
  TWriter w("append-ima.wav");
  w.Out.SetWavType(wtDVIADPCM);
  w.Out.SetBlockSize(512);
  TSynthIn first(o);
  ASSERT_EQ(w.Run(first), "");
  const std::size_t firstSize = w.File().size();
  w.Out.SetFileMode(foAppend);
  w.Out.SetBlockSize(1024);
  TSynthIn second(o);
  ASSERT_EQ(w.Run(second), "");
  const Bytes b = w.File();
  // Appending keeps the file's own 512-byte blocks even though the property now asks for 1024.
  EXPECT_EQ(GetLE16(&b[32]), 512);
  EXPECT_EQ((b.size() - 60) % 512, 0u);
  EXPECT_GT(b.size(), firstSize);
  EXPECT_EQ(GetLE32(&b[56]), b.size() - 60);
  // After appending, the fact count is every block times the 1017 frames a 512-byte mono block
  // holds: (512 - 4) x 2 + 1.
  EXPECT_EQ(GetLE32(&b[48]), (b.size() - 60) / 512 * 1017);
  EXPECT_EQ(w.Out.BlockSize(), 1024) << "the property keeps its own value";
  EXPECT_EQ(SoxInfo(w.Path, "-s"), std::to_string((b.size() - 60) / 512 * 1017) + "\n");
}

TEST(WaveOut, RefusesWhatItCannotWrite) {
  TWriter floatFile("append-float.wav");
  std::filesystem::copy_file(Made(Fixtures("float-32.wav")[0]), floatFile.Path,
                             std::filesystem::copy_options::overwrite_existing);
  floatFile.Out.SetFileMode(foAppend);
  TSynthIn a(Synth(22050, 2, 100));
  EXPECT_EQ(floatFile.Run(a), "Cannot append data to this .wav file.");
  // A refused append leaves the existing file untouched.
  EXPECT_EQ(floatFile.File(), ReadFile(Made(Fixtures("float-32.wav")[0])));  // the user's file as it was

  TWaveIn eight;
  eight.SetFileName(Made(Fixtures("pcm-8.wav")[0]).string());
  TWriter ima("ima-8.wav");
  ima.Out.SetWavType(wtDVIADPCM);
  EXPECT_EQ(ima.Run(eight), "Cannot encode 8 bit sound into ADPCM.");

  TWaveOut unnamed;
  TSynthIn b(Synth(22050, 2, 100));
  unnamed.SetInput(&b);
  EXPECT_EQ(RunToDone(unnamed), "File name is not assigned.");

  // Neither refused run creates its output file.
  EXPECT_FALSE(std::filesystem::exists(ima.Path));

  // Past what 32-bit sizes hold, as PCM or IMA ADPCM: refused before anything is written, and no
  // empty file is left where none was.
  TWriter tooBig("too-big.wav");
  // 2^30 stereo 16-bit frames make 2^32 bytes, one past what a 32-bit size holds.
  TSynthIn huge(Synth(44100, 2, 10, std::int64_t{1} << 30));  // 4 GiB of announced data
  EXPECT_EQ(tooBig.Run(huge), "The wave file would exceed 4 GB");
  EXPECT_FALSE(std::filesystem::exists(tooBig.Path));
  TWriter imaTooBig("ima-too-big.wav");
  imaTooBig.Out.SetWavType(wtDVIADPCM);
  TSynthIn hugeIma(Synth(44100, 2, 10, std::int64_t{1} << 34));  // 16 GiB: its blocks pass 4 GiB
  EXPECT_EQ(imaTooBig.Run(hugeIma), "The wave file would exceed 4 GB");
  EXPECT_FALSE(std::filesystem::exists(imaTooBig.Path));
}

TEST(WaveOut, SetterLimits) {
  TWaveOut w;
  EXPECT_EQ(w.WavType(), wtPCM);
  EXPECT_EQ(w.BlockSize(), 512);
  EXPECT_TRUE(w.CreateNonMsHeaders());
  w.SetWavType(wtExtPCM);
  // wtExtPCM is not kept: the type stays wtPCM.
  EXPECT_EQ(w.WavType(), wtPCM);
  w.SetWavType(wtDVIADPCM);
  EXPECT_EQ(w.WavType(), wtDVIADPCM);
  // Each refused block size leaves the previous value, 512, in place.
  for (std::uint16_t bad : {0, 6, 1023}) {
    w.SetBlockSize(bad);
    EXPECT_EQ(w.BlockSize(), 512);
  }
  w.SetBlockSize(1024);
  EXPECT_EQ(w.BlockSize(), 1024);
}

TEST(WaveOut, AFullDiskFailsTheRun) {
  if (!velmor_test::HasFullDevice()) GTEST_SKIP() << "/dev/full is not a character device here";
  TWriter full("unused.wav");
  full.Out.SetFileName("/dev/full");
  TSynthIn in(Synth(8000, 1, 100));
  // The device error text is added to the message in parentheses.
  EXPECT_EQ(full.Run(in), "Error writing wave file (No space left on device)");
}

TEST(WaveOut, WriteErrorsFailTheRun) {
  struct Case {
    const char* what;
    std::int64_t limit;
    std::int64_t frames, announced;
  };
  // However the run ends, the size fields describe the bytes the file holds.
  for (const auto& c : {Case{"in the data", 44 + 1000, 2000, -2}, Case{"of unknown length", 44 + 3000, 4000, -1},
                        Case{"short of the announced size", 44 + 3000, 1000, 2000}}) {
    SCOPED_TRACE(c.what);
    // Limits: 1000 data bytes against 4000 written, 3000 against 8000, and 3000 against 2000. The
    // first two runs fail; the third fits and succeeds even though the source ends short of its
    // announced size.
    TFullStream stream(c.limit);
    TWaveOut w;
    w.SetStream(&stream);
    TSynthIn in(Synth(8000, 1, c.frames, c.announced));
    w.SetInput(&in);
    const std::string message = RunToDone(w);
    const Bytes& b = stream.Bytes();
    ASSERT_GE(b.size(), 44u);
    // Even after a failed write, both size fields describe the bytes the stream holds.
    EXPECT_EQ(GetLE32(&b[40]), b.size() - 44);
    EXPECT_EQ(GetLE32(&b[4]), b.size() - 8);
    if (c.frames * 2 > c.limit - 44)
      EXPECT_EQ(message, "Error writing wave file");
    else
      EXPECT_EQ(message, "");
  }
}

TEST(WaveOut, StopsBeforeTheSizesWouldWrap) {
  TCountingStream stream;
  TZeroIn zeros;
  TWaveOut w;
  w.SetStream(&stream);
  w.SetInput(&zeros);
  // Endless silence runs until the next write would overflow the 32-bit sizes.
  EXPECT_EQ(RunToDone(w), "The wave file would exceed 4 GB");
  EXPECT_LE(stream.FSize, 0xFFFFFFFFll + 8);
  // The run stops within 64 KiB of the limit and never passes 0xFFFFFFFF + 8, the most the RIFF
  // size can describe.
  EXPECT_GT(stream.FSize, 0xFFFFFFFFll - 65536);
}

TEST(WaveOut, AStoppedRunLeavesAFileSoxAccepts) {
  TSynthIn in(Synth(8000, 1, 4000000));
  TWriter w("stopped.wav");
  w.Out.SetInput(&in);
  std::atomic<int> progress{0};
  std::atomic<bool> done{false};
  w.Out.OnProgress = [&](TAuOutput* s) { progress = s->Progress(); };
  w.Out.OnDone = [&](TAuOutput*) { done = true; };
  w.Out.Run();
  // Stops once the run reports at least 3 percent progress, long before 4,000,000 frames
  // (8,000,000 bytes) are written.
  PumpUntil([&] { return progress.load() >= 3 || done.load(); });
  w.Out.Stop(false);
  ASSERT_FALSE(done.load()) << "the run ended before it was stopped";
  const Bytes b = w.File();
  const std::uint32_t data = GetLE32(&b[40]);
  // A stopped file still has sizes that match its bytes, and sox counts data / 2 samples in it.
  EXPECT_EQ(b.size(), 44u + data);
  EXPECT_GT(data, 0u);
  EXPECT_LT(data, 8000000u);
  EXPECT_EQ(GetLE32(&b[4]), b.size() - 8);
  EXPECT_EQ(SoxInfo(w.Path, "-s"), std::to_string(data / 2) + "\n");
}

}  // namespace

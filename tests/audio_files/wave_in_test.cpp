/*
 * Tests TWaveIn, the wave reader, on files made by sox and ffmpeg and on files built by hand. Each
 * test opens a file by name or by stream and checks Valid and the reported format. It then reads
 * through Init, GetData and Flush and compares the bytes with a reference decoder or with expected
 * samples. Further tests cover seeking, fact counts that disagree with the data, and files the
 * reader must refuse by raising EAuException.
 */
#include "audio_files/ACS_Wave.h"
#include "audio_files/WaveHeaders.h"
#include "audio_files/WaveLittleEndian.h"

#include "wave_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace wave_test;

namespace {

// Our output brought to 16 bits the way ffmpeg does it: 8-bit unsigned recentred and
// widened, wider samples cut to their top 16 bits.
std::vector<std::int16_t> To16(const Bytes& pcm, unsigned bits) {
  // For 24 bits the two upper bytes of each sample are kept, so the low byte is dropped. For 8
  // bits, 0 becomes -32768 and 255 becomes 32512.
  std::vector<std::int16_t> s;
  const unsigned width = bits / 8;
  for (std::size_t at = 0; at + width <= pcm.size(); at += width) {
    if (bits == 8)
      s.push_back(static_cast<std::int16_t>((pcm[at] - 128) * 256));
    else
      s.push_back(static_cast<std::int16_t>(pcm[at + width - 2] | pcm[at + width - 1] << 8));
  }
  return s;
}

// Opens the file by name in its constructor, so each case gets a fresh reader.
struct TOpened {
  TWaveIn In;
  explicit TOpened(const std::filesystem::path& file) { In.SetFileName(file.string()); }
};

// Cases that reuse a name overwrite the earlier file.
std::filesystem::path Hand(const std::string& name, const Bytes& bytes) {
  const auto path = TempDir() / name;
  WriteFile(path, bytes);
  return path;
}

Bytes Riff(const Bytes& chunks) { return Chunk("RIFF", Cat({Bytes{'W', 'A', 'V', 'E'}, chunks})); }

Bytes Head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

Bytes Frames16(std::initializer_list<int> samples) {
  Bytes b;
  // Each value is written as 16-bit little-endian; casting to uint16 turns -2 into 0xFFFE.
  for (int v : samples) b = Cat({b, LE(static_cast<std::uint16_t>(v), 2)});
  return b;
}

TEST(WaveIn, ReadsWhatSoxAndFfmpegWrite) {
  struct Case {
    const char* name;
    TWavType type;
    unsigned bits;  // delivered
    unsigned channels;
  };
  // float-64 is delivered as 32 bits, and the 6-channel file as 16 bits.
  const Case cases[] = {
      {"pcm-8.wav", wtPCM, 8, 2},           {"pcm-16.wav", wtPCM, 16, 2},
      {"pcm-24.wav", wtPCM, 24, 2},         {"pcm-32.wav", wtPCM, 32, 1},
      {"ext-24.wav", wtExtPCM, 24, 2},      {"ext-32.wav", wtExtPCM, 32, 2},
      {"ext-6ch.wav", wtExtPCM, 16, 6},     {"float-32.wav", wtIEEEFloat, 32, 2},
      {"float-64.wav", wtIEEEFloat, 32, 1}, {"extfloat-32.wav", wtExtIEEEFloat, 32, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fixtures = Fixtures(c.name);
    ASSERT_EQ(fixtures.size(), 1u);
    const auto file = Made(fixtures[0]);
    ASSERT_FALSE(file.empty());
    TOpened o(file);
    ASSERT_TRUE(o.In.Valid());
    EXPECT_EQ(o.In.WavType(), c.type);
    EXPECT_EQ(o.In.BitsPerSample(), c.bits);
    EXPECT_EQ(o.In.Channels(), c.channels);
    EXPECT_EQ(o.In.SampleRate(), 22050u);
    EXPECT_EQ(o.In.TotalSamples(), 22050);
    EXPECT_EQ(o.In.TotalTime(), 1u);
    const Bytes data = ReadAllData(o.In);
    // 22050 frames times channels times bytes per sample, e.g. 22050 * 2 * 2 = 88200 for pcm-16.
    EXPECT_EQ(data.size(), 22050u * c.channels * c.bits / 8);
    const auto ours = To16(data, c.bits);
    const auto theirs = FfmpegS16(file);
    ASSERT_EQ(ours.size(), theirs.size());
    const bool isFloat = c.type == wtIEEEFloat || c.type == wtExtIEEEFloat;
    if (!isFloat) {
      EXPECT_EQ(ours, theirs);
    } else {
      // Float input is converted differently from ffmpeg's path, so a difference of 1 per sample
      // is allowed.
      for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_LE(std::abs(ours[i] - theirs[i]), 1) << i;
    }
  }
}

TEST(WaveIn, DecodesAdpcmAsTheReferenceDecoders) {
  // IMA as sox does (ffmpeg rounds its steps differently), MS as ffmpeg does.
  auto fixtures = Fixtures("ima-");
  for (const auto& f : Fixtures("ms-")) fixtures.push_back(f);
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.Name);
    const auto file = Made(f);
    ASSERT_FALSE(file.empty());
    TOpened o(file);
    ASSERT_TRUE(o.In.Valid());
    const bool ima = f.Name.rfind("ima-", 0) == 0;
    EXPECT_EQ(o.In.WavType(), ima ? wtDVIADPCM : wtMSADPCM);
    EXPECT_EQ(o.In.BitsPerSample(), 16u);
    const TParsedWave w = ParseWave(ReadFile(file), true);
    // TotalSamples is the fact count, not a value derived from the data size.
    EXPECT_EQ(o.In.TotalSamples(), w.Fact);
    const auto ours = AsSamples(ReadAllData(o.In));
    ASSERT_EQ(ours.size(), w.Fact * f.Channels);
    auto reference = ima ? SoxS16(file) : FfmpegS16(file);
    ASSERT_GE(reference.size(), ours.size());
    reference.resize(ours.size());
    EXPECT_EQ(ours, reference);
  }
}

TEST(WaveIn, Mp3DataIsConvertedToItsDecodedLength) {
  for (const auto& f : Fixtures("mp3-")) {
    SCOPED_TRACE(f.Name);
    const auto file = Made(f);
    ASSERT_FALSE(file.empty());
    TOpened o(file);
    ASSERT_TRUE(o.In.Valid());
    EXPECT_EQ(o.In.WavType(), wtACM);
    EXPECT_EQ(o.In.BitsPerSample(), 16u);
    EXPECT_EQ(o.In.Channels(), f.Channels);
    EXPECT_EQ(o.In.SampleRate(), 22050u);
    const auto ours = AsSamples(ReadAllData(o.In));
    const auto reference = FfmpegS16(file);
    // Lengths are compared in frames and may differ by up to 1152.
    EXPECT_LE(std::labs(long(ours.size() / f.Channels) - long(reference.size() / f.Channels)), 1152);
    std::size_t zeros = 0;
    while (zeros < ours.size() && ours[ours.size() - 1 - zeros] == 0) ++zeros;
    EXPECT_LT(zeros, 64u * f.Channels) << "no silence appended";
    // The converted PCM is held whole: it seeks exactly.
    o.In.Init();
    ASSERT_TRUE(o.In.Seek(100));
    // Position is in bytes: 100 frames * 2 bytes * channels.
    EXPECT_EQ(o.In.Position(), 100 * 2 * std::int64_t(f.Channels));
    std::uint8_t* p = nullptr;
    std::uint32_t bytes = 64;
    o.In.GetData(p, bytes);
    ASSERT_EQ(bytes, 64u);
    // The data after the seek must match the same bytes of the full read.
    EXPECT_TRUE(std::equal(p, p + 64, reinterpret_cast<const std::uint8_t*>(ours.data()) + 100 * 2 * f.Channels));
    o.In.Flush();
  }
}

TEST(WaveIn, HandMadeFilesAreReadAsTheyAre) {
  const Bytes fmt = Chunk("fmt ", FmtBody(1, 1, 8000, 2, 16));
  const Bytes samples = Frames16({1, -2, 3, -4, 5});
  const Bytes data = Chunk("data", samples);
  const Bytes list = Chunk("LIST", Cat({Bytes{'I', 'N', 'F', 'O'}, Chunk("INAM", Bytes(5, 'a'))}));
  Bytes lowerCase = Riff(Cat({Chunk("fmt ", FmtBody(1, 1, 8000, 2, 16)), Chunk("data", samples)}));
  // These offsets are "RIFF", "WAVE", the letters of "fmt " (15 is the space) and "data" in the
  // 44-byte file.
  for (int i : {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 36, 37, 38, 39})
    lowerCase[i] = static_cast<std::uint8_t>(std::tolower(lowerCase[i]));
  Bytes bigSize = Riff(Cat({fmt, data}));
  // Offset 40 holds the data size, so the data runs past the end of the file.
  PutLE32(&bigSize[40], 0xFFFFFFFF);
  struct Case {
    const char* what;
    Bytes file;
    Bytes expected;
  };
  // The truncated case keeps 7 data bytes, which give three whole samples with the odd byte
  // dropped. The 37 junk bytes come before "RIFF".
  const Case cases[] = {
      {"junk before RIFF", Cat({Bytes(37, 'j'), Riff(Cat({fmt, data}))}), samples},
      {"lower-case ids", lowerCase, samples},
      {"odd chunk with its pad byte", Riff(Cat({fmt, Chunk("junk", Bytes(3, 0xEE)), data})), samples},
      {"LIST chunk", Riff(Cat({fmt, list, data})), samples},
      {"data size 0xFFFFFFFF", bigSize, samples},
      {"truncated data", Head(Riff(Cat({fmt, data})), 44 + 7), Frames16({1, -2, 3})},
      {"a chunk after the data", Riff(Cat({fmt, data, Chunk("LIST", Bytes(64, 0x55))})), samples},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TOpened o(Hand("hand.wav", c.file));
    ASSERT_TRUE(o.In.Valid());
    // Size is counted in bytes and must equal what is actually read.
    EXPECT_EQ(o.In.Size(), static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(ReadAllData(o.In), c.expected);
  }
}

TEST(WaveIn, FilesItCannotReadAreInvalid) {
  const Bytes data = Chunk("data", Bytes(16, 1));
  Bytes imaBadBits = FmtBody(0x11, 1, 8000, 256, 3, Cat({LE(2, 2), LE(505, 2)}));
  // Two coefficient pairs, (256, 0) and (512, -256); LE writes the low 16 bits of -256.
  const Bytes msFmt = FmtBody(2, 1, 8000, 256, 4,
                              Cat({LE(32, 2), LE(500, 2), LE(2, 2), LE(256, 2), LE(0, 2), LE(512, 2), LE(-256, 2)}));
  Bytes msBlock(256, 0);
  msBlock[0] = 2;  // beyond the two pairs
  struct Case {
    const char* what;
    Bytes file;
  };
  // In "no data within the scan" a 70000-byte LIST pushes the data chunk far back, and "huge fmt
  // chunk" has a fmt body of over 70000 bytes. Both are expected to be invalid.
  const Case cases[] = {
      {"unknown tag", Riff(Cat({Chunk("fmt ", FmtBody(0x161, 2, 44100, 4, 16)), data}))},
      {"no data within the scan",
       Riff(Cat({Chunk("fmt ", FmtBody(1, 1, 8000, 2, 16)), Chunk("LIST", Bytes(70000, 0)), data}))},
      {"huge fmt chunk", Riff(Cat({Chunk("fmt ", Cat({FmtBody(1, 1, 8000, 2, 16), Bytes(70000, 0)})), data}))},
      {"extensible with another sub-format",
       Riff(Cat({Chunk("fmt ", FmtBody(0xFFFE, 2, 44100, 4, 16, Bytes(24, 9))), data}))},
      {"IMA with 3 bits", Riff(Cat({Chunk("fmt ", imaBadBits), Chunk("fact", LE(505, 4)), data}))},
      {"ADPCM without fact", Riff(Cat({Chunk("fmt ", msFmt), Chunk("data", msBlock)}))},
      {"MS predictor beyond its pairs",
       Riff(Cat({Chunk("fmt ", msFmt), Chunk("fact", LE(500, 4)), Chunk("data", msBlock)}))},
      {"MS 33 pairs",
       Riff(Cat({Chunk("fmt ", FmtBody(2, 1, 8000, 256, 4, Cat({LE(32, 2), LE(500, 2), LE(33, 2), Bytes(132, 0)}))),
                 Chunk("fact", LE(500, 4)), Chunk("data", Bytes(256, 0))}))},
      {"PCM of 12 bits", Riff(Cat({Chunk("fmt ", FmtBody(1, 1, 8000, 2, 12)), data}))},
      {"no channels", Riff(Cat({Chunk("fmt ", FmtBody(1, 0, 8000, 2, 16)), data}))},
      {"MPEG data that is noise", Riff(Cat({Chunk("fmt ", FmtBody(0x55, 1, 8000, 1, 0, Bytes(14, 0))),
                                            Chunk("fact", LE(0, 4)), Chunk("data", Bytes(999, 0x5A))}))},
      {"truncated header", Head(Riff(data), 10)},
      {"empty file", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TOpened o(Hand("bad.wav", c.file));
    EXPECT_FALSE(o.In.Valid());
    // Init on an invalid file must raise this exact message and must not leave the reader busy.
    try {
      o.In.Init();
      ADD_FAILURE() << "Init of an invalid file must raise";
    } catch (const EAuException& e) {
      EXPECT_STREQ(e.what(), "Not a valid wave file");
    }
    EXPECT_FALSE(o.In.IsBusy());
  }
  // A file that does not exist is invalid, not an error.
  TOpened missing(TempDir() / "does-not-exist.wav");
  EXPECT_FALSE(missing.In.Valid());
}

TEST(WaveIn, FloatSamplesBecome32BitIntegers) {
  Bytes doubles;
  for (double v : {1.0, -1.0, 0.5, 0.0, 2.0, -0.25}) {
    std::uint8_t b[8];
    std::memcpy(b, &v, 8);
    doubles.insert(doubles.end(), b, b + 8);
  }
  TOpened o(Hand("f64.wav", Riff(Cat({Chunk("fmt ", FmtBody(3, 1, 8000, 8, 64)), Chunk("data", doubles)}))));
  ASSERT_TRUE(o.In.Valid());
  // 64-bit floats arrive as 32-bit integers, halving the bytes: 48 become 24.
  EXPECT_EQ(o.In.Size(), static_cast<std::int64_t>(doubles.size() / 2));
  EXPECT_EQ(o.In.BitsPerSample(), 32u);
  const Bytes out = ReadAllData(o.In);
  ASSERT_EQ(out.size(), 24u);
  std::int32_t v[6];
  std::memcpy(v, out.data(), 24);
  // 1.0 maps to 2147483647 and -1.0 to INT32_MIN. 0.5 floors 1073741823.5 to 1073741823, and 2.0
  // saturates at the maximum.
  EXPECT_EQ(v[0], 2147483647);
  EXPECT_EQ(v[1], -2147483647 - 1);
  EXPECT_EQ(v[2], 1073741823);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(v[4], 2147483647);
  EXPECT_EQ(v[5], static_cast<std::int32_t>(std::floor(-0.25 * 2147483647)));
}

TEST(WaveIn, SeeksExactlyInPcmAndToBlockStartsInAdpcm) {
  {
    // Stereo 16-bit frames are 4 bytes, so Seek(1000) places the reader at byte 4000.
    TOpened o(Made(Fixtures("pcm-16.wav")[0]));
    const Bytes all = ReadAllData(o.In);
    o.In.Init();
    ASSERT_TRUE(o.In.Seek(1000));
    EXPECT_EQ(o.In.Position(), 4000);
    std::uint8_t* p = nullptr;
    std::uint32_t bytes = 8;
    o.In.GetData(p, bytes);
    ASSERT_EQ(bytes, 8u);
    EXPECT_TRUE(std::equal(p, p + 8, all.begin() + 4000));
    o.In.Flush();
  }
  for (const char* name : {"ima-sox-1.wav", "ms-ffmpeg-2.wav"}) {
    SCOPED_TRACE(name);
    const auto f = Fixtures(name)[0];
    TOpened o(Made(f));
    const Bytes all = ReadAllData(o.In);
    const TParsedWave w = ParseWave(ReadFile(Made(f)), true);
    // Bytes 18-19 of both ADPCM fmt bodies hold the samples per block.
    const unsigned spb = GetLE16(&w.Fmt[18]);
    o.In.Init();
    // A target 10 frames into the third block moves to that block's start, spb * 2 frames.
    ASSERT_TRUE(o.In.Seek(spb * 2 + 10));
    const std::size_t frame = 2 * f.Channels;
    EXPECT_EQ(o.In.Position(), static_cast<std::int64_t>(spb * 2 * frame)) << "the start of the block";
    std::uint8_t* p = nullptr;
    std::uint32_t bytes = 64;
    o.In.GetData(p, bytes);
    ASSERT_EQ(bytes, 64u);
    EXPECT_TRUE(std::equal(p, p + 64, all.begin() + spb * 2 * frame));
    o.In.Flush();
  }
  // Extensible and float layouts seek exactly too (the reader tables cover each layout).
  for (const char* name : {"ext-24.wav", "float-32.wav"}) {
    TOpened o(Made(Fixtures(name)[0]));
    const Bytes all = ReadAllData(o.In);
    o.In.Init();
    ASSERT_TRUE(o.In.Seek(10)) << name;
    // Frame size in bytes: 6 for ext-24 stereo, 8 for float-32 stereo.
    const std::size_t frame = o.In.Channels() * o.In.BitsPerSample() / 8;
    EXPECT_EQ(o.In.Position(), static_cast<std::int64_t>(10 * frame));
    std::uint8_t* p = nullptr;
    std::uint32_t bytes = 60;
    o.In.GetData(p, bytes);
    // Only whole frames are delivered: 60 bytes for 6-byte frames, 56 for 8-byte frames.
    ASSERT_EQ(bytes, 60u - 60u % frame);
    EXPECT_TRUE(std::equal(p, p + bytes, all.begin() + 10 * frame)) << name;
    o.In.Flush();
  }
}

TEST(WaveIn, ImaBlocksOfTheUsualSizesAndLargerOnes) {
  struct Case {
    unsigned channels, blockAlign, framesPerBlock;
  };
  for (const auto& [channels, blockAlign, framesPerBlock] :
       {Case{1, 1024, 2041}, Case{2, 2048, 2041}, Case{1, 8192, 16377}, Case{2, 8192, 8185}}) {
    SCOPED_TRACE(testing::Message() << channels << " x " << blockAlign);
    // Two full blocks plus 5 frames, so the third block is mostly padding.
    const auto pcm = Tone16(22050, channels, framesPerBlock * 2 + 5);
    Bytes blocks;
    TDVIADPCMEncodeState state;
    for (std::size_t at = 0; at < pcm.size(); at += framesPerBlock * channels) {
      std::vector<std::int16_t> frames(framesPerBlock * channels, 0);
      std::copy(pcm.begin() + at, pcm.begin() + std::min(pcm.size(), at + framesPerBlock * channels), frames.begin());
      Bytes block(blockAlign);
      channels == 1 ? EncodeDVIADPCMMono(frames.data(), blockAlign, state, block.data())
                    : EncodeDVIADPCMStereo(frames.data(), blockAlign, state, block.data());
      blocks = Cat({blocks, block});
    }
    // The fact count is the real frame count, so the reader must drop the padding.
    const auto frames = static_cast<std::uint32_t>(pcm.size() / channels);
    const TDVIADPCMHeader h =
        FillHeaderDVIADPCM(channels, 22050, blockAlign, frames, static_cast<std::uint32_t>(blocks.size()));
    const auto file = Hand("ima.wav", Cat({Bytes(h.begin(), h.end()), blocks}));
    TOpened o(file);
    ASSERT_TRUE(o.In.Valid());
    EXPECT_EQ(o.In.TotalSamples(), frames);
    const auto ours = AsSamples(ReadAllData(o.In));
    auto sox = SoxS16(file);
    ASSERT_GE(sox.size(), ours.size());
    sox.resize(ours.size());
    EXPECT_EQ(ours, sox);
  }
}

TEST(WaveIn, AnAnnouncedLengthPastTheDataIsCut) {
  // A fact count of ten blocks over two blocks of data.
  const Bytes fmt = FmtBody(0x11, 1, 8000, 256, 4, Cat({LE(2, 2), LE(505, 2)}));
  TOpened o(Hand("ima-short.wav", Riff(Cat({Chunk("fmt ", fmt), Chunk("fact", LE(5050, 4)),
                                            Chunk("data", Bytes(512, 0x11)), Chunk("LIST", Bytes(256, 0x77))}))));
  ASSERT_TRUE(o.In.Valid());
  // The 5050 announced frames are cut to 2 blocks * 505 = 1010, and the LIST chunk after the data
  // adds nothing.
  EXPECT_EQ(o.In.TotalSamples(), 1010);
  EXPECT_EQ(ReadAllData(o.In).size(), 1010u * 2);
}

TEST(WaveIn, AFactCountOfZeroLeavesTheLengthToTheBlocks) {
  // A 256-byte stereo block holds (256 - 8) / 8 = 31 groups * 8 + 1 = 249 frames.
  const Bytes fmt = FmtBody(0x11, 2, 8000, 256, 4, Cat({LE(2, 2), LE(249, 2)}));
  TOpened o(Hand("ima-fact0.wav",
                 Riff(Cat({Chunk("fmt ", fmt), Chunk("fact", LE(0, 4)), Chunk("data", Bytes(3 * 256, 0x11))}))));
  ASSERT_TRUE(o.In.Valid());
  // 3 blocks of 249 frames, each frame 2 channels * 2 bytes.
  EXPECT_EQ(o.In.TotalSamples(), 3 * 249);
  EXPECT_EQ(ReadAllData(o.In).size(), 3u * 249 * 4);
}

TEST(WaveIn, ABadMsBlockLaterInTheFileFailsTheRead) {
  const Bytes fmt = FmtBody(2, 1, 8000, 256, 4,
                            Cat({LE(32, 2), LE(500, 2), LE(2, 2), LE(256, 2), LE(0, 2), LE(512, 2), LE(-256, 2)}));
  Bytes good(256, 0), bad(256, 0);
  good[1] = bad[1] = 16;
  // Predictor index 5, with only two pairs declared.
  bad[0] = 5;
  TOpened o(
      Hand("ms-bad.wav", Riff(Cat({Chunk("fmt ", fmt), Chunk("fact", LE(1000, 4)), Chunk("data", Cat({good, bad}))}))));
  ASSERT_TRUE(o.In.Valid());
  o.In.Init();
  std::uint8_t* p = nullptr;
  std::uint32_t bytes = 65536;
  o.In.GetData(p, bytes);
  // The first call stops after the good block's 500 mono frames, which is 1000 bytes.
  EXPECT_EQ(bytes, 1000u);
  bytes = 65536;
  // The next call reaches the bad block and throws.
  EXPECT_THROW(o.In.GetData(p, bytes), EAuException);
  o.In.Flush();
}

TEST(WaveIn, DataBeforeInitIsRefused) {
  TOpened o(Made(Fixtures("pcm-16.wav")[0]));
  ASSERT_TRUE(o.In.Valid());
  std::uint8_t* p = nullptr;
  std::uint32_t bytes = 100;
  try {
    o.In.GetData(p, bytes);
    ADD_FAILURE() << "no exception";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "The Stream is not opened");
  }
}

TEST(WaveIn, ReadsFromAnAssignedStream) {
  const Bytes file = Riff(Cat({Chunk("fmt ", FmtBody(1, 2, 8000, 4, 16)), Chunk("data", Frames16({1, 2, 3, 4}))}));
  TAuMemoryStream stream(file);
  TWaveIn in;
  in.SetStream(&stream);
  ASSERT_TRUE(in.Valid());
  EXPECT_EQ(ReadAllData(in), Frames16({1, 2, 3, 4}));
  // Reading to the end and flushing must leave the stream at position 0.
  EXPECT_EQ(stream.GetPosition(), 0) << "rewound when closed";
}

}  // namespace

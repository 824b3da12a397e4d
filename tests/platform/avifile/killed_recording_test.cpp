// A recording whose program was killed while it recorded, as the recorder's file layer leaves
// it (sizes still as written before the first sample), and its siblings: the WAV readers take
// a last data chunk that declares nothing, 0xFFFFFFFF or more than the file holds as running
// to the end of the file, in whole frames, past 4 GiB too, and leave a data chunk with chunks
// after it alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio_files/ACS_Wave.h"
#include "audio_files/WaveRiffScan.h"
#include "platform/dshow/DSAudioSource.h"
#include "platform/riff/RiffBytes.h"
#include "platform/riff/RiffReader.h"
#include "platform/riff/RiffWriter.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

using velmor_test::Bytes;

constexpr unsigned kFrames = 5 * 44100;

// The file killed_recording leaves, made once per test program.
const Bytes& Killed() {
  static const Bytes bytes = [] {
    const std::string path = (velmor_test::ProcessTempDir() / "killed.wav").string();
    if (!velmor_test::RunQuiet(velmor_test::Quote(VELMOR_KILLED_RECORDING) + " " + velmor_test::Quote(path) + " " +
                               std::to_string(kFrames)))
      return Bytes{};
    return velmor_test::ReadFile(path);
  }();
  return bytes;
}

const Bytes& Tone() {
  static const Bytes tone = velmor_test::TonePcm(16, 2, kFrames, 44100);
  return tone;
}

Bytes PlayerFrames(const std::string& APath, std::int64_t& ADuration) {
  std::unique_ptr<dshow::AudioSource> source;
  ADuration = -1;
  if (dshow::OpenAudioSource(APath, source) != dshow::S_OK) return {};
  ADuration = source->Duration();
  Bytes out;
  std::vector<std::uint8_t> block(4096 * source->BlockAlign());
  for (std::uint32_t frames = 1; frames > 0;) {
    if (source->Read(block.data(), 4096, frames) != dshow::S_OK) break;
    out.insert(out.end(), block.begin(), block.begin() + std::ptrdiff_t(frames * source->BlockAlign()));
  }
  return out;
}

Bytes ConverterFrames(TWaveIn& AIn, const std::string& APath, std::int64_t& ATotal) {
  AIn.SetFileName(APath);
  ATotal = AIn.TotalSamples();
  Bytes out;
  AIn.Init();
  for (;;) {
    std::uint8_t* data = nullptr;
    std::uint32_t bytes = 65536;
    AIn.GetData(data, bytes);
    if (bytes == 0) break;
    out.insert(out.end(), data, data + bytes);
  }
  AIn.Flush();
  return out;
}

Bytes FfmpegFrames(const std::string& APath) {
  const std::string s =
      velmor_test::Capture("ffmpeg -nostdin -loglevel error -i " + velmor_test::Quote(APath) + " -f s16le -");
  return Bytes(s.begin(), s.end());
}

void Put32(Bytes& AFile, std::size_t AAt, std::uint32_t AValue) { riff::SetU32(AFile.data() + AAt, AValue); }

}  // namespace

// Killed after 5 s: the file player's source and the converter's reader announce and deliver
// every frame written, as ffmpeg decodes it; once kept, its sizes count what it holds.
TEST(KilledRecording, PlaysAndConvertsWholeAndIsKeptWithItsRealSizes) {
  const Bytes& killed = Killed();
  ASSERT_EQ(killed.size(), 46u + Tone().size()) << "the recording program did not leave its file";
  ASSERT_EQ(riff::GetU32(&killed[4]), 38u);  // as written with the header
  ASSERT_EQ(riff::GetU32(&killed[42]), 0u);
  velmor_test::TempDir dir;
  const std::string path = dir / "killed.wav";
  velmor_test::WriteFile(path, killed);
  ASSERT_EQ(FfmpegFrames(path), Tone());

  TWaveIn in;  // one reader for the file as left and as kept
  for (const char* stage : {"as left", "as kept"}) {
    SCOPED_TRACE(stage);
    std::int64_t duration = 0;
    EXPECT_TRUE(PlayerFrames(path, duration) == Tone());
    EXPECT_EQ(duration, kFrames);
    std::int64_t total = 0;
    EXPECT_TRUE(ConverterFrames(in, path, total) == Tone());
    EXPECT_EQ(total, kFrames);
    EXPECT_EQ(riff::ReadWaveFile(path).dataLength, Tone().size());

    riff::WaveWriter keep;
    ASSERT_TRUE(keep.Open(path));
    ASSERT_TRUE(keep.Close());
    const Bytes kept = velmor_test::ReadFile(path);
    EXPECT_EQ(riff::GetU32(&kept[4]), kept.size() - 8);
    EXPECT_EQ(riff::GetU32(&kept[42]), Tone().size());
  }
  EXPECT_TRUE(FfmpegFrames(path) == Tone());
}

// The shapes of a last data chunk that declares nothing usable, and of files whose data chunk
// is not the last: each reader delivers what it announces, and that is what the case says.
TEST(KilledRecording, EveryWavReaderRunsALastDataChunkToTheEndOfTheFileOnly) {
  const Bytes& killed = Killed();
  ASSERT_FALSE(killed.empty());
  const Bytes& tone = Tone();
  const Bytes list = velmor_test::Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 4, 0, 0, 0, 'V', 'M', '4', 0});
  struct TCase {
    const char* Name;
    Bytes File;
    std::size_t Delivered;  // bytes of the tone
  };
  std::vector<TCase> cases;
  cases.push_back({"as left", killed, tone.size()});
  Bytes riffZero = killed;
  Put32(riffZero, 4, 0);
  cases.push_back({"both sizes 0", riffZero, tone.size()});
  Bytes streaming = killed;
  Put32(streaming, 4, 0xFFFFFFFFu);
  Put32(streaming, 42, 0xFFFFFFFFu);
  cases.push_back({"streaming sizes", streaming, tone.size()});
  Bytes halfFrame = killed;
  halfFrame.insert(halfFrame.end(), {1, 2, 3});
  cases.push_back({"killed inside a frame", halfFrame, tone.size()});
  Bytes cut = velmor_test::Wav(tone, 16, 2, 44100);
  cut.resize(cut.size() - 1001);
  cases.push_back({"cut inside the data", cut, tone.size() - 1004});
  Bytes listAfter = velmor_test::Cat({velmor_test::Wav(Bytes(tone.begin(), tone.begin() + 40000), 16, 2, 44100), list});
  Put32(listAfter, 4, static_cast<std::uint32_t>(listAfter.size() - 8));
  cases.push_back({"a LIST after the data", listAfter, 40000});
  Bytes emptyListAfter = velmor_test::Cat({velmor_test::Wav({}, 16, 2, 44100), list});
  Put32(emptyListAfter, 4, static_cast<std::uint32_t>(emptyListAfter.size() - 8));
  cases.push_back({"no data and a LIST after it", emptyListAfter, 0});

  velmor_test::TempDir dir;
  TWaveIn in;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir / (std::string(c.Name) + ".wav");
    velmor_test::WriteFile(path, c.File);
    const Bytes expected(tone.begin(), tone.begin() + std::ptrdiff_t(c.Delivered));
    std::int64_t duration = 0;
    const Bytes played = PlayerFrames(path, duration);
    EXPECT_EQ(duration, std::int64_t(c.Delivered / 4));
    EXPECT_TRUE(played == expected) << played.size() << " bytes played";
    std::int64_t total = 0;
    const Bytes converted = ConverterFrames(in, path, total);
    EXPECT_EQ(std::max<std::int64_t>(total, 0), std::int64_t(c.Delivered / 4));  // -1 tells an empty file
    EXPECT_TRUE(converted == expected) << converted.size() << " bytes converted";
    EXPECT_EQ(riff::ReadWaveFile(path).dataLength / 4, c.Delivered / 4);
  }
}

namespace {

constexpr std::uint32_t kFrameBytes = 4;  // 16-bit stereo
constexpr std::uint32_t kBlock = 4096;    // frames of each marked stretch

// The sample bytes of frame AFrame of the marked stretches: none of them is silence.
std::uint32_t Marked(std::uint64_t AFrame) {
  return static_cast<std::uint32_t>((AFrame + 1) * 2654435761u) | 0x00010001u;
}

Bytes MarkedFrames(std::uint64_t AFirst, std::uint32_t ACount) {
  Bytes out(std::size_t{ACount} * kFrameBytes);
  for (std::uint32_t i = 0; i < ACount; ++i) riff::SetU32(&out[std::size_t{i} * kFrameBytes], Marked(AFirst + i));
  return out;
}

// The header ffmpeg writes to a pipe: its software LIST before the data, at byte 78.
Bytes PipeHeader(std::uint32_t ARiffSize, std::uint32_t ADataSize) {
  Bytes h = velmor_test::Cat(
      {Bytes{'R', 'I', 'F', 'F'}, velmor_test::LE(ARiffSize, 4), Bytes{'W', 'A', 'V', 'E'},
       velmor_test::Chunk("fmt ", velmor_test::FmtBody(1, 2, 44100, kFrameBytes, 16)),
       velmor_test::Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 14, 0, 0, 0, 'L', 'a', 'v', 'f', '5',
                                        '9', '.', '2', '7', '.', '1', '0', '0', 0}),
       Bytes{'d', 'a', 't', 'a'}, velmor_test::LE(ADataSize, 4)});
  return h;
}

// A sparse file of ALength bytes: the header, then silence but for the marked stretches.
bool WriteSparse(const std::string& APath, const Bytes& AHeader, std::uint64_t ALength,
                 const std::vector<std::pair<std::uint64_t, Bytes>>& APieces) {
  std::fstream f(APath, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!f.write(reinterpret_cast<const char*>(AHeader.data()), std::streamsize(AHeader.size()))) return false;
  for (const auto& [at, bytes] : APieces) {
    f.seekp(std::streamoff(at));
    if (!f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()))) return false;
  }
  f.close();
  std::error_code ec;
  std::filesystem::resize_file(APath, ALength, ec);
  return !ec;
}

Bytes PlayerRead(dshow::AudioSource& ASource, std::int64_t AFrame, std::uint32_t AFrames) {
  Bytes out(std::size_t{AFrames} * ASource.BlockAlign());
  std::uint32_t got = 0;
  if (ASource.Seek(AFrame) != dshow::S_OK || ASource.Read(out.data(), AFrames, got) != dshow::S_OK) return {};
  out.resize(std::size_t{got} * ASource.BlockAlign());
  return out;
}

// Up to AFrames from the reader's position, as it delivers them.
Bytes ConverterRead(TWaveIn& AIn, std::uint32_t AFrames) {
  Bytes out;
  while (out.size() < std::size_t{AFrames} * kFrameBytes) {
    std::uint8_t* data = nullptr;
    std::uint32_t bytes = static_cast<std::uint32_t>(std::size_t{AFrames} * kFrameBytes - out.size());
    AIn.GetData(data, bytes);
    if (bytes == 0) break;
    out.insert(out.end(), data, data + bytes);
  }
  return out;
}

}  // namespace

// Files past 4 GiB and their neighbours, each read by both readers with one rule: a data chunk
// declared 0xFFFFFFFF (a WAV written to a pipe), or 0 with the RIFF size unwritten, runs to the
// end of the file in whole frames; a declared size the file holds is kept. Each reader
// announces that length and delivers the marked frames at the start, across the 4 GiB line
// and at the very end, then nothing; one converter reader takes every file in turn.
TEST(KilledRecording, BothWavReadersTakeALastDataChunkPast4GiBToItsEnd) {
  constexpr std::uint64_t kHeader = 78;
  constexpr std::uint64_t kPipeFrames = 1'200'000'000;  // 4.8 GB of samples
  const Bytes listAfter = velmor_test::Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 0, 0, 0, 0});
  struct TCase {
    const char* Name;
    std::uint32_t RiffSize, DataSize;
    std::uint64_t FileLength;
    std::uint64_t Frames;  // what both readers announce and deliver
    bool ListAfter;        // the declared data is followed by a small LIST, the RIFF size written
  };
  const std::uint64_t pipeLength = kHeader + kPipeFrames * kFrameBytes;
  const TCase cases[] = {
      {"written to a pipe", 0xFFFFFFFFu, 0xFFFFFFFFu, pipeLength, kPipeFrames, false},
      {"written to a pipe, killed inside a frame", 0xFFFFFFFFu, 0xFFFFFFFFu, pipeLength + 3, kPipeFrames, false},
      {"data size 0, RIFF size 0xFFFFFFFF", 0xFFFFFFFFu, 0, pipeLength, kPipeFrames, false},
      {"both sizes 0", 0, 0, pipeLength, kPipeFrames, false},
      {"RIFF size ending at the data header", 70, 0, pipeLength, kPipeFrames, false},
      {"a declared size past the end", 0xFFFFFFFFu, 0xFFFFFFF0u, kHeader + 0x80000000ull, 0x20000000, false},
      {"a small pipe file", 0xFFFFFFFFu, 0xFFFFFFFFu, kHeader + 3 * kBlock * kFrameBytes + 2, 3 * kBlock, false},
      {"just under 4 GiB declared, a LIST after", 0, 0xFFFFFF98u, 0, 0x3FFFFFE6, true},
  };
  velmor_test::TempDir dir;
  TWaveIn in;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir / "big.wav";
    const std::uint64_t dataEnd = kHeader + c.Frames * kFrameBytes;
    std::vector<std::uint64_t> starts = {0, c.Frames - kBlock};
    if (dataEnd > (1ull << 32)) starts.push_back(((1ull << 32) - kHeader) / kFrameBytes - kBlock / 2);
    std::vector<std::pair<std::uint64_t, Bytes>> pieces;
    for (const std::uint64_t s : starts) pieces.emplace_back(kHeader + s * kFrameBytes, MarkedFrames(s, kBlock));
    std::uint64_t length = c.FileLength;
    if (c.ListAfter) {
      pieces.emplace_back(dataEnd, listAfter);
      length = dataEnd + listAfter.size();
    }
    const std::uint32_t riffSize = c.ListAfter ? static_cast<std::uint32_t>(length - 8) : c.RiffSize;
    ASSERT_TRUE(WriteSparse(path, PipeHeader(riffSize, c.DataSize), length, pieces));

    EXPECT_EQ(riff::ReadWaveFile(path).dataLength / kFrameBytes, c.Frames);
    std::unique_ptr<dshow::AudioSource> source;
    ASSERT_EQ(dshow::OpenAudioSource(path, source), dshow::S_OK);
    EXPECT_EQ(source->Duration(), std::int64_t(c.Frames));
    in.SetFileName(path);
    EXPECT_EQ(in.TotalSamples(), std::int64_t(c.Frames));
    in.Init();
    for (const std::uint64_t s : starts) {
      SCOPED_TRACE("frames from " + std::to_string(s));
      const Bytes expected = MarkedFrames(s, kBlock);
      EXPECT_TRUE(PlayerRead(*source, std::int64_t(s), kBlock) == expected);
      ASSERT_TRUE(in.Seek(std::int64_t(s)));
      EXPECT_TRUE(ConverterRead(in, kBlock) == expected);
    }
    // Past the last frame there is nothing more.
    EXPECT_TRUE(PlayerRead(*source, std::int64_t(c.Frames - 1), kBlock) == MarkedFrames(c.Frames - 1, 1));
    ASSERT_TRUE(in.Seek(std::int64_t(c.Frames - 1)));
    EXPECT_TRUE(ConverterRead(in, kBlock) == MarkedFrames(c.Frames - 1, 1));
    in.Flush();
    source.reset();
    std::filesystem::remove(path);
  }
}

// The converter's reader keeps its own copy of the rule: both copies answer every case alike.
TEST(KilledRecording, BothWavReadersKeepOneRuleForWhereTheDataEnds) {
  constexpr std::uint64_t k5G = 5'000'000'000;
  struct TCase {
    std::uint32_t RiffSize, DataSize;
    std::uint64_t DataOffset, Held;
    bool RunsToEnd;
  };
  const TCase cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu, 78, k5G, true},        {0xFFFFFFFFu, 0xFFFFFFFFu, 78, 100, true},
      {0x7FFFF024u, 0xFFFFFFFFu, 44, 0, true},          {0xFFFFFFFFu, 0, 78, k5G, true},
      {0, 0, 44, k5G, true},                            {36, 0, 44, k5G, true},
      {38, 0, 46, 1000, true},                          {37, 0, 44, 1000, false},
      {1036, 0, 44, 1000, false},                       {0xFFFFFFFFu, 0xFFFFFFFEu, 44, k5G, false},
      {0xFFFFFFFFu, 0xFFFFFFFEu, 44, 0xFFFFFFFDu, true}, {0x7FFFF024u, 0x7FFFF000u, 44, k5G, false},
      {1036, 1000, 44, 1000, false},                    {1036, 1000, 44, 999, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.RiffSize) + " " + std::to_string(c.DataSize) + " " + std::to_string(c.DataOffset) +
                 " " + std::to_string(c.Held));
    EXPECT_EQ(riff::DataRunsToEnd(c.RiffSize, c.DataSize, c.DataOffset, c.Held), c.RunsToEnd);
    EXPECT_EQ(WaveDataRunsToEnd(c.RiffSize, c.DataSize, c.DataOffset, c.Held), c.RunsToEnd);
  }
}

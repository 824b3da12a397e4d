// A recording whose program was killed while it recorded, as the recorder's file layer leaves
// it (sizes still as written before the first sample), and its siblings: the WAV readers take
// a last data chunk that declares nothing, 0xFFFFFFFF or more than the file holds as running
// to the end of the file, in whole frames, and leave a data chunk with chunks after it alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio_files/ACS_Wave.h"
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

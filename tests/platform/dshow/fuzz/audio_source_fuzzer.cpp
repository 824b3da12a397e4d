// Any bytes as a file the player opens: the source the media graph picks (our PCM WAV reader,
// else the decoder) reads it whole, then from a third and from the end. A source whose length
// is exact delivers exactly that many frames. The seeds are the reference tools' files and our
// writer's PCM WAV files.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/DSAudioSource.h"
#include "platform/riff/RiffWriter.h"
#include "tests/audio_files/fuzz/tags_fuzz_util.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"

namespace {

constexpr std::uint32_t kBlockFrames = 4096;
constexpr std::size_t kMaxBytes = 4u << 20;

// Reads on until the end, a failure or kMaxBytes; the frames read.
std::int64_t ReadOn(dshow::AudioSource& ASource, std::vector<std::uint8_t>& ABlock) {
  std::int64_t total = 0;
  std::size_t bytes = 0;
  while (bytes < kMaxBytes) {
    std::uint32_t frames = 0;
    if (dshow::FAILED(ASource.Read(ABlock.data(), kBlockFrames, frames))) return -1;
    if (frames > kBlockFrames) tags_fuzz::Fail();
    if (frames == 0) return total;
    volatile std::uint8_t touch = ABlock[0] ^ ABlock[std::size_t(frames) * ASource.BlockAlign() - 1];
    (void)touch;
    total += frames;
    bytes += std::size_t(frames) * ASource.BlockAlign();
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::vector<std::uint8_t>> seeds;
  const std::string temp = "/tmp/velmor-source-seed-" + std::to_string(getpid()) + ".wav";
  for (unsigned bits : {8u, 16u, 24u, 32u})
    for (unsigned channels : {1u, 2u, 6u}) {
      const riff::WaveFormat format = riff::PcmFormat(8000, static_cast<std::uint16_t>(bits),
                                                      static_cast<std::uint16_t>(channels));
      riff::WaveWriter writer;
      const auto pcm = velmor_test::TonePcm(bits, channels, 700, 8000);
      if (writer.Create(temp, format) && writer.Append(pcm.data(), pcm.size()) && writer.Close())
        seeds.push_back(velmor_test::ReadFile(temp));
    }
  ::unlink(temp.c_str());
  tags_fuzz::WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tags_fuzz::TMemFile file(AData, ASize);
  std::unique_ptr<dshow::AudioSource> source;
  if (dshow::FAILED(dshow::OpenAudioSource("/proc/self/fd/" + std::to_string(file.get()), source))) return 0;
  const auto& record = source->FormatBlock();
  if ((record.size() != 18 && record.size() != 40) || source->BlockAlign() == 0 || source->Rate() == 0)
    tags_fuzz::Fail();
  std::vector<std::uint8_t> block(std::size_t(kBlockFrames) * source->BlockAlign());
  const std::int64_t whole = ReadOn(*source, block);
  const std::int64_t duration = source->Duration();
  if (source->DurationIsExact() && whole >= 0 && whole != duration) tags_fuzz::Fail();
  if (dshow::FAILED(source->Seek(duration / 3))) return 0;
  const std::int64_t rest = ReadOn(*source, block);
  if (source->DurationIsExact() && whole >= 0 && rest != duration - duration / 3) tags_fuzz::Fail();
  if (dshow::FAILED(source->Seek(duration))) return 0;
  const std::int64_t after = ReadOn(*source, block);
  if (source->DurationIsExact() && after != 0) tags_fuzz::Fail();
  return 0;
}

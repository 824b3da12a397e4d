// Any bytes as a file the play chain's Ogg reader opens, decoded by the Vorbis decoder behind
// it as the player sets them up, on manual time: played to its end (or a few seconds of
// output) with a pause and a resume on the way, then stopped. Every buffer that leaves is in
// the decoder's format and of its size, the last one of a stream may be shorter; each run
// ends its components' threads. Each page's checksum is set first, so that the bytes the
// fuzzer changes inside a page reach the reader and the decoder instead of failing the page's
// check. The seeds are our recorder chain's files.
#include <ogg/ogg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "audio_chain/ALOggLogger.h"
#include "audio_chain/ALOggPlayer.h"
#include "audio_chain/ALVorbisCompressor.h"
#include "audio_chain/ALVorbisDecompressor.h"
#include "platform/pack/SLMainThread.h"
#include "tests/audio_chain/ALPinFixtures.h"
#include "tests/audio_files/fuzz/tags_fuzz_util.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kBufferFrames = 4096;
// About 24 s of output: enough for every seed, and a bound on what one input costs.
constexpr std::uint64_t kMaxFrames = 256u * kBufferFrames;
// The decoder's buffer interval, and the manual time per step: ten of them.
constexpr std::int64_t kTickMs = 93;
constexpr std::int64_t kStepMs = 10 * kTickMs;
// Each interval brings a buffer or the end of the data, so twice the intervals of kMaxFrames
// are more than any stream needs to end.
constexpr int kMaxSteps = static_cast<int>(2 * kMaxFrames / kBufferFrames) + 4;

// Checks and counts the buffers that leave the decoder, keeping none of them.
class TCheckingSink : public TObject {
 public:
  TCheckingSink()
      : Pin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          Check(AOperation);
          return TOWNotifyResult{};
        }) {}

  std::uint64_t Frames() const {
    std::lock_guard lock(FMutex);
    return FFrames;
  }
  bool Stopped() const {
    std::lock_guard lock(FMutex);
    return FStopped;
  }

  TALOWAudioSinkPin Pin;

 private:
  void Check(const IOWNotifyOperation& AOperation) {
    std::lock_guard lock(FMutex);
    if (AOperation->Is<TOWStartWaveOperation>()) {
      FShort = false;
      FStopped = false;
      return;
    }
    if (AOperation->Is<TOWStopOperation>()) {
      FStopped = true;
      return;
    }
    const auto* data = AOperation->As<TOWSuppliedBufferOperation>();
    if (!data) return;
    const auto buffer = std::dynamic_pointer_cast<IALAudioBuffer>(data->GetValue());
    if (!buffer || buffer->GetChannels() != 2 || buffer->GetBitsPerSample() != 16) tags_fuzz::Fail();
    const std::uint32_t frames = buffer->GetSize();
    // Only a stream's last buffer is short, and nothing comes after it.
    if (FShort || frames == 0 || frames > kBufferFrames) tags_fuzz::Fail();
    FShort = frames < kBufferFrames;
    volatile std::uint8_t touch = buffer->Read()[0] ^ buffer->Read()[buffer->GetByteSize() - 1];
    (void)touch;
    FFrames += frames;
  }

  mutable std::mutex FMutex;
  std::uint64_t FFrames = 0;
  bool FShort = false;
  bool FStopped = false;
};

// What our recorder chain (Vorbis encoder, then Ogg writer) makes of a short tone.
std::vector<std::uint8_t> Recorded(const std::string& APath, std::uint32_t ARate, std::uint16_t AChannels,
                                   std::uint32_t AFrames, double AQuality) {
  {
    TALScriptedSource source;
    TALVorbisCompressor encoder;
    TALOggLogger writer;
    encoder.SetQuality(AQuality);
    source.Pin.Connect(encoder.GetInputPin());
    encoder.GetOutputPin().Connect(writer.GetInputPin());
    writer.SetFileName(APath);
    const TALWaveFormatExtensible format = ALTestFormat(ARate, AChannels);
    const auto tone = velmor_test::Tone16(ARate, AChannels, AFrames);
    source.Start(format);
    for (std::uint32_t at = 0; at < AFrames; at += 2048) {
      const std::uint32_t frames = std::min(2048u, AFrames - at);
      auto buffer = TALAudioBuffer::CreateWaveFormat(&format, static_cast<std::int32_t>(frames));
      std::memcpy(buffer->Write(), tone.data() + std::size_t{at} * AChannels, buffer->GetByteSize());
      source.Pin.SubmitBuffer(std::move(buffer));
    }
    source.Pin.Stop();
    TSLMainThreadQueue::Instance().ProcessPending();
  }
  TSLMainThreadQueue::Instance().ProcessPending();
  auto bytes = velmor_test::ReadFile(APath);
  ::unlink(APath.c_str());
  return bytes;
}

// Each frame of a stream at one frame a second is 44100 at the output, and the decoder converts
// a whole packet at once: seconds for one packet under the sanitizers, with nothing new to see
// below some hundreds of hertz. The first page's identification header is given this rate at
// least.
constexpr std::uint32_t kMinRate = 1000;

void RaiseLowRate(std::uint8_t* ABody, std::size_t ASize) {
  constexpr std::size_t rate = 12;  // after the packet type, "vorbis", the version and the channels
  if (ASize < rate + 4 || std::memcmp(ABody, "\x01vorbis", 7) != 0) return;
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | ABody[rate + static_cast<std::size_t>(i)];
  if (value >= kMinRate) return;
  for (std::size_t i = 0; i < 4; ++i) ABody[rate + i] = static_cast<std::uint8_t>(kMinRate >> (8 * i));
}

// Sets the checksum of every whole page found from the start, page after page (skipping bytes
// that begin none), as a writer would, after raising a low rate in the first.
void SetChecksums(std::vector<std::uint8_t>& AFile) {
  std::size_t at = 0;
  bool first = true;
  while (at + 27 <= AFile.size()) {
    if (std::memcmp(AFile.data() + at, "OggS", 4) != 0) {
      ++at;
      continue;
    }
    const std::size_t header = 27u + AFile[at + 26];
    if (header > AFile.size() - at) return;
    std::size_t body = 0;
    for (std::size_t i = at + 27; i < at + header; ++i) body += AFile[i];
    if (body > AFile.size() - at - header) return;
    if (first) RaiseLowRate(AFile.data() + at + header, body);
    first = false;
    ogg_page page{AFile.data() + at, static_cast<long>(header), AFile.data() + at + header, static_cast<long>(body)};
    ogg_page_checksum_set(&page);
    at += header + body;
  }
}

// Waits until the decoder's threads are idle and the queued main-thread work has run.
void Settle(TALVorbisDecompressor& ADecoder) {
  do {
    ADecoder.WaitIdle();
  } while (TSLMainThreadQueue::Instance().ProcessPending() > 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A file the chain refuses raises on a worker: expected here, and not worth a line each.
  SLSetUnhandledExceptionHook([](const std::string&, std::exception_ptr) {});
  const std::string path = "/tmp/velmor-ogg-seed-" + std::to_string(getpid()) + ".ogg";
  std::vector<std::vector<std::uint8_t>> seeds;
  seeds.push_back(Recorded(path, 8000, 1, 8000, 0.0));
  seeds.push_back(Recorded(path, 44100, 2, 22050, 0.1));
  seeds.push_back(Recorded(path, 22050, 2, 11025, 0.6));
  seeds.push_back(Recorded(path, 48000, 1, 4800, -0.1));
  tags_fuzz::WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  std::vector<std::uint8_t> bytes(AData, AData + ASize);
  SetChecksums(bytes);
  tags_fuzz::TMemFile file(bytes.data(), bytes.size());
  TSLMainThreadQueue::Instance().ProcessPending();
  {
    TSLManualTickSource time;
    TALOggPlayer player;
    TALVorbisDecompressor decoder;
    TCheckingSink sink;
    // As the player window sets them up.
    player.SetEnabled(false);
    player.SetBufferSize(2048);
    player.SetTickSource(time);
    decoder.GetThreading().SetEnabled(true);
    decoder.GetThreading().SetPriority(tpTimeCritical);
    decoder.GetAudioFormat().SetSampleRate(kRate);
    decoder.GetAudioFormat().SetBufferSize(kBufferFrames);
    decoder.SetTickSource(time);
    player.GetOutputPin().Connect(decoder.GetInputPin());
    decoder.GetOutputPin().Connect(sink.Pin);
    player.SetFileName("/proc/self/fd/" + std::to_string(file.get()));
    bool started = true;
    try {
      player.Start();
    } catch (const std::exception&) {
      started = false;  // refused: nothing plays
    }
    if (started) {
      Settle(decoder);
      // A stream whose first packets made many buffers (a rate far below the output's) is
      // played a tick at a time, so that a step cannot go far beyond kMaxFrames.
      const std::int64_t stepMs = sink.Frames() > 4 * kBufferFrames ? kTickMs : kStepMs;
      for (int step = 0; !sink.Stopped() && sink.Frames() < kMaxFrames; ++step) {
        // Paused at the second step and resumed two steps later, as the pause button does.
        if (step == 1) player.Pause();
        if (step == 3) player.Resume();
        time.Advance(stepMs);
        Settle(decoder);
        // A stream that never ends holds the player for good.
        if (step > kMaxSteps) tags_fuzz::Fail();
      }
      if (player.GetPaused()) player.Resume();
      player.Stop();
      Settle(decoder);
    }
    player.Close();
    Settle(decoder);
  }
  TSLMainThreadQueue::Instance().ProcessPending();
  return 0;
}

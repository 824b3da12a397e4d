// The Vorbis decoder behind the Ogg reader: decoding, placement, resampling, pacing and stops.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "OggVorbisFixtures.h"
#include "audio_chain/ALOggPlayer.h"
#include "audio_chain/ALStreamOperations.h"
#include "audio_chain/ALVorbisDecompressor.h"
#include "platform/pack/SLMainThread.h"

namespace {

using namespace ogg_test;

// Keeps what reaches it, from whatever thread.
class TLockedSink : public TObject {
 public:
  TLockedSink()
      : Pin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          if (OnMessage) OnMessage(AOperation);
          std::lock_guard<std::mutex> guard(Mutex);
          Messages.push_back(AOperation);
          return TOWNotifyResult{};
        }) {}
  template <class T>
  int Count() const {
    std::lock_guard<std::mutex> guard(Mutex);
    int n = 0;
    for (const auto& m : Messages) n += m->Is<T>() ? 1 : 0;
    return n;
  }
  std::vector<std::shared_ptr<IALAudioBuffer>> Buffers() const {
    std::lock_guard<std::mutex> guard(Mutex);
    std::vector<std::shared_ptr<IALAudioBuffer>> result;
    for (const auto& m : Messages)
      if (const auto* data = m->As<TOWSuppliedBufferOperation>())
        result.push_back(std::dynamic_pointer_cast<IALAudioBuffer>(data->GetValue()));
    return result;
  }
  // All buffers one after the other, one plane per channel, as 16-bit values.
  std::vector<std::vector<std::int32_t>> Planes() const {
    std::vector<std::vector<std::int32_t>> planes;
    for (const auto& buffer : Buffers()) {
      planes.resize(buffer->GetChannels());
      for (std::uint32_t i = 0; i < buffer->GetSize(); ++i)
        for (std::uint32_t c = 0; c < buffer->GetChannels(); ++c) planes[c].push_back(buffer->GetItem(i, c));
    }
    return planes;
  }

  mutable std::mutex Mutex;
  std::vector<IOWNotifyOperation> Messages;
  std::function<void(const IOWNotifyOperation&)> OnMessage;
  TALOWAudioSinkPin Pin;
};

struct TDecoderRig {
  explicit TDecoderRig(bool AThreaded = true) {
    TSLMainThreadQueue::Instance().ProcessPending();
    Player.SetEnabled(false);
    Player.SetBufferSize(2048);
    Decoder.GetThreading().SetEnabled(AThreaded);
    Decoder.GetThreading().SetPriority(tpTimeCritical);
    Decoder.GetAudioFormat().SetSampleRate(44100);
    Decoder.GetAudioFormat().SetBufferSize(4096);
    Decoder.SetTickSource(Time);
    Player.GetOutputPin().Connect(Decoder.GetInputPin());
    Decoder.GetOutputPin().Connect(Sink.Pin);
  }
  ~TDecoderRig() {
    Player.Stop();
    Settle();
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      Decoder.WaitIdle();
      TSLMainThreadQueue::Instance().ProcessPending();
    }
  }
  // Plays the file to its end on manual time; false when it did not end within its length.
  bool PlayToEnd(const std::string& APath, std::int64_t AMaxMs = 60000) {
    Player.SetFileName(APath);
    Player.Start();
    Settle();
    for (std::int64_t t = 0; t < AMaxMs && Sink.Count<TOWStopOperation>() == 0; t += 93) {
      Time.Advance(93);
      Settle();
    }
    return Sink.Count<TOWStopOperation>() == 1;
  }

  TSLManualTickSource Time;
  TALOggPlayer Player;
  TALVorbisDecompressor Decoder;
  TLockedSink Sink;
};

std::int32_t Scaled(float AValue) {
  const float v = AValue * 32767.0f;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<std::int32_t>(std::nearbyint(v));
}

TEST(VorbisDecompressor, AStereoFileDecodesExactlyAsVorbisfileTailIncluded) {
  const std::string path = TempPath("stereo44.ogg");
  WriteVorbisFile(path, 44100, 2, 44100 + 1000, [](std::uint32_t i, std::uint32_t c) {
    return 0.4f * static_cast<float>(std::sin(2 * M_PI * (c == 0 ? 440.0 : 660.0) * i / 44100));
  });
  const TDecoded reference = DecodeWithVorbisfile(path);
  for (bool threaded : {true, false}) {
    TDecoderRig rig(threaded);
    ASSERT_TRUE(rig.PlayToEnd(path));
    EXPECT_EQ(rig.Sink.Count<TOWEndStopOperation>(), 1);
    const auto buffers = rig.Sink.Buffers();
    ASSERT_FALSE(buffers.empty());
    for (std::size_t i = 0; i + 1 < buffers.size(); ++i) EXPECT_EQ(buffers[i]->GetSize(), 4096u) << i;
    EXPECT_LE(buffers.back()->GetSize(), 4096u);
    const auto planes = rig.Sink.Planes();
    ASSERT_EQ(planes.size(), 2u);
    ASSERT_EQ(planes[0].size(), reference.Frames());
    for (std::uint32_t c = 0; c < 2; ++c)
      for (std::uint32_t i = 0; i < reference.Frames(); ++i)
        ASSERT_EQ(planes[c][i], Scaled(reference.Planes[c][i])) << "channel " << c << " frame " << i;
    // The start went down as a 44100 Hz stereo 16-bit stream.
    ASSERT_EQ(rig.Sink.Count<TOWStartWaveOperation>(), 1);
    const TOWStartWaveOperation* start = nullptr;
    for (const auto& m : rig.Sink.Messages)
      if (!start) start = m->As<TOWStartWaveOperation>();
    EXPECT_EQ(start->GetWaveFormat().Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(start->GetWaveFormat().Format.nChannels, 2u);
  }
}

}  // namespace

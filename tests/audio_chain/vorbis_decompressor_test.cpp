// The Vorbis decoder behind the Ogg reader: decoding, placement, resampling, pacing and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioDeviceFixtures.h"
#include "OggVorbisFixtures.h"
#include "audio_chain/ALOggPlayer.h"
#include "audio_chain/ALSpeakerMix.h"
#include "audio_chain/ALStreamOperations.h"
#include "audio_chain/ALVorbisDecompressor.h"
#include "platform/pack/SLMainThread.h"
#include "tests/support/test_files.h"
#include "tests/support/test_memory.h"

namespace {

using namespace ogg_test;

// All buffers one after the other, one plane per channel.
std::vector<std::vector<std::int32_t>> Planes(const std::vector<std::shared_ptr<IALAudioBuffer>>& ABuffers) {
  std::vector<std::vector<std::int32_t>> planes;
  for (const auto& buffer : ABuffers) {
    planes.resize(buffer->GetChannels());
    for (std::uint32_t i = 0; i < buffer->GetSize(); ++i)
      for (std::uint32_t c = 0; c < buffer->GetChannels(); ++c) planes[c].push_back(buffer->GetItem(i, c));
  }
  return planes;
}

// A reader of type TPlayer and the decoder, as the player window sets them up, on manual time.
template <class TPlayer>
struct TDecoderRigOf {
  explicit TDecoderRigOf(bool AThreaded = true) {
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
  ~TDecoderRigOf() {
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
  TPlayer Player;
  TALVorbisDecompressor Decoder;
  TALThreadSafeSink Sink;
};
using TDecoderRig = TDecoderRigOf<TALOggPlayer>;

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
    const auto planes = Planes(rig.Sink.Buffers());
    ASSERT_EQ(planes.size(), 2u);
    ASSERT_EQ(planes[0].size(), reference.Frames());
    for (std::uint32_t c = 0; c < 2; ++c)
      for (std::uint32_t i = 0; i < reference.Frames(); ++i)
        ASSERT_EQ(planes[c][i], Scaled(reference.Planes[c][i])) << "channel " << c << " frame " << i;
    // The start went down as a 44100 Hz stereo 16-bit stream.
    ASSERT_EQ(rig.Sink.Count<TOWStartWaveOperation>(), 1);
    const TOWStartWaveOperation* start = nullptr;
    for (const auto& m : rig.Sink.All())
      if (!start) start = m->As<TOWStartWaveOperation>();
    EXPECT_EQ(start->GetWaveFormat().Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(start->GetWaveFormat().Format.nChannels, 2u);
  }
}

// Largest difference between a decoded plane and a reference (full scale 1.0), over the
// frames both have, leaving out AEdge frames at each end where resamplers differ.
double MaxDifference(const std::vector<std::int32_t>& APlane, const std::vector<float>& AReference, std::size_t AEdge) {
  const std::size_t n = std::min(APlane.size(), AReference.size());
  double worst = 0;
  for (std::size_t i = AEdge; i + AEdge < n; ++i)
    worst = std::max(worst, std::fabs(APlane[i] / 32767.0 - AReference[i]));
  return worst;
}

std::vector<float> Mix(const TDecoded& ADecoded, const std::vector<double>& AGains) {
  std::vector<float> out(ADecoded.Frames(), 0.0f);
  for (std::uint32_t i = 0; i < ADecoded.Frames(); ++i) {
    double v = 0;
    for (std::size_t c = 0; c < AGains.size(); ++c) v += AGains[c] * ADecoded.Planes[c][i];
    out[i] = static_cast<float>(v);
  }
  return out;
}

// Each case: a file's rate and channels (a tone of its own on each channel) and the gains
// with which each source channel should reach the left and the right output channel. The
// reference is vorbisfile's decode, mixed by those gains and resampled by sox.
struct TPlacementCase {
  const char* Name;
  std::uint32_t Rate;
  std::uint32_t Channels;
  std::vector<double> Left, Right;
};

TEST(VorbisDecompressor, OtherRatesAndLayoutsPlayAtTheRightPitchAndPlace) {
  const double c = std::sqrt(0.5);
  const double s51 = 1 + c + c + 0.5;  // front, centre, back and LFE onto one side, scaled to 1
  const double s3 = 1 + c;
  const TPlacementCase cases[] = {
      {"48 kHz stereo", 48000, 2, {1, 0}, {0, 1}},
      {"22.05 kHz mono", 22050, 1, {c}, {c}},
      {"44.1 kHz left, centre, right", 44100, 3, {1 / s3, c / s3, 0}, {0, c / s3, 1 / s3}},
      // At 32 kHz: Debian's encoder leaks a setup record for 5.1 at 44.1 and 48 kHz.
      {"32 kHz 5.1",
       32000,
       6,
       {1 / s51, c / s51, 0, c / s51, 0, 0.5 / s51},
       {0, c / s51, 1 / s51, 0, c / s51, 0.5 / s51}},
  };
  const double tones[] = {300, 500, 700, 900, 1100, 60};
  for (const TPlacementCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const std::string path = TempPath(std::string("placement") + std::to_string(tc.Channels) + ".ogg");
    const std::uint32_t frames = tc.Rate + tc.Rate / 2;
    WriteVorbisFile(
        path, tc.Rate, tc.Channels, frames,
        [&](std::uint32_t i, std::uint32_t ch) {
          return 0.3f * static_cast<float>(std::sin(2 * M_PI * tones[ch] * i / tc.Rate));
        },
        0.6f);
    const TDecoded reference = DecodeWithVorbisfile(path);
    TDecoderRig rig;
    ASSERT_TRUE(rig.PlayToEnd(path));
    const auto planes = Planes(rig.Sink.Buffers());
    ASSERT_EQ(planes.size(), 2u);
    std::vector<float> left = Mix(reference, tc.Left), right = Mix(reference, tc.Right);
    if (tc.Rate != 44100) {
      left = ResampleWithSox(left, tc.Rate, 44100);
      right = ResampleWithSox(right, tc.Rate, 44100);
    }
    // Every frame comes out, the resampler's last ones included.
    const double expected = reference.Frames() * 44100.0 / tc.Rate;
    EXPECT_NEAR(static_cast<double>(planes[0].size()), expected, 2.0);
    EXPECT_LT(MaxDifference(planes[0], left, 64), 2e-3);
    EXPECT_LT(MaxDifference(planes[1], right, 64), 2e-3);
  }
}

TEST(VorbisDecompressor, ClaimsThePumpByItsRule) {
  struct Case {
    TOWPumpType Type;
    std::uint32_t Priority;
    bool Claimed;
  } cases[] = {{ptHardware, 0, false}, {ptMaster, 5, true},  {ptMaster, 10, false},
               {ptMaster, 11, false},  {ptSlave, 100, true}, {ptNone, 0, true}};
  for (const Case& c : cases) {
    TALVorbisDecompressor decoder;
    TALThreadSafeSink sink;
    decoder.GetOutputPin().Connect(sink.Pin);
    TSLOWBinarySourcePin source(nullptr, {});
    source.Connect(decoder.GetInputPin());
    TObject requester;
    auto request = std::make_shared<TOWPumpRequestOperation>(&requester, c.Type, c.Priority);
    source.Notify(request);
    EXPECT_EQ(request->GetPump() == &decoder, c.Claimed) << c.Type << "/" << c.Priority;
    EXPECT_EQ(decoder.GetIsPump(), c.Claimed);
    EXPECT_EQ(sink.Count<TOWPumpRequestOperation>(), c.Claimed ? 1 : 0);
    if (c.Claimed) {
      EXPECT_EQ(request->GetPumpType(), ptHardware);
      EXPECT_EQ(request->GetPumpPriority(), 10u);
    }
  }
}

// Not Vorbis: the three first packets are refused as headers and nothing is ever sent.
TEST(VorbisDecompressor, PacketsThatAreNotVorbisHeadersGiveNothing) {
  TALVorbisDecompressor decoder;
  TALThreadSafeSink sink;
  decoder.GetOutputPin().Connect(sink.Pin);
  TSLOWBinarySourcePin source(nullptr, {});
  source.Connect(decoder.GetInputPin());
  source.Notify(std::make_shared<TOWStartSampleRateOperation>(10000));
  std::vector<std::uint8_t> junk(200, 0x42);
  for (int i = 0; i < 40; ++i) {
    ogg_packet p{};
    p.packet = junk.data();
    p.bytes = static_cast<long>(junk.size());
    p.packetno = i;
    source.SubmitBuffer(ALMakeOggPacketBlock(p));
  }
  source.EndStop();
  decoder.WaitIdle();
  EXPECT_EQ(sink.Buffers().size(), 0u);
  EXPECT_EQ(decoder.GetSampleRate(), 0u);
  EXPECT_EQ(sink.Count<TOWStopOperation>(), 1);
}

const std::string& LongToneFile() {
  static const std::string path = [] {
    const std::string p = TempPath("long.ogg");
    WriteVorbisFile(p, 44100, 2, 44100 * 4, Tone(440, 44100), 0.2f);
    return p;
  }();
  return path;
}

// One buffer per buffer's time: 4096 frames at 44100 Hz every 928798 x 100 ns, on absolute
// deadlines, so no time is lost to a rounded millisecond interval.
TEST(VorbisDecompressor, DeliversOneBufferPerBufferTime) {
  TDecoderRig rig;
  rig.Player.SetFileName(LongToneFile());
  rig.Player.Start();
  rig.Settle();
  EXPECT_EQ(rig.Decoder.GetClockInterval(), 928798);
  // Each tick completes at least one buffer; a packet that completes two runs ahead by one.
  for (std::int64_t ms : {1000, 2000, 3000}) {
    rig.Time.AdvanceTo(ms);
    rig.Settle();
    const auto ticks = static_cast<std::size_t>(ms * 10000 / 928798);
    EXPECT_GE(rig.Sink.Buffers().size(), ticks) << ms;
    EXPECT_LE(rig.Sink.Buffers().size(), ticks + 2) << ms;
  }
  EXPECT_EQ(rig.Decoder.GetCurrentTime(),
            static_cast<std::int64_t>(rig.Sink.Buffers().size()) * (std::int64_t{4096} * 10000000 / 44100));
}

TEST(VorbisDecompressor, AFreshStartReadsTheHeadersAgain) {
  TDecoderRig rig;
  rig.Player.SetFileName(LongToneFile());
  rig.Player.Start();
  rig.Settle();
  rig.Time.Advance(500);
  rig.Settle();
  rig.Player.Stop();
  rig.Settle();
  EXPECT_EQ(rig.Sink.Count<TOWStopOperation>(), 1);
  const std::size_t before = rig.Sink.Buffers().size();
  ASSERT_GT(before, 0u);
  rig.Player.Start();
  rig.Settle();
  rig.Time.Advance(500);
  rig.Settle();
  EXPECT_GT(rig.Sink.Buffers().size(), before);
  EXPECT_EQ(rig.Decoder.GetSampleRate(), 44100u);
  EXPECT_EQ(rig.Decoder.GetVendor().empty(), false);
  ASSERT_EQ(rig.Decoder.GetCommentCount(), 1);
  EXPECT_EQ(rig.Decoder.GetComments(0), "TITLE=test tone");
  EXPECT_EQ(rig.Decoder.GetComments(1), "");
}

// Downstream stops taking buffers (a paused mixer input with a full queue): the worker waits
// inside its send until a stop empties that queue. A plain stop, or an end stop while paused,
// must get through to release it instead of waiting for it.
TEST(VorbisDecompressor, AStopGetsPastAWorkerWaitingDownstream) {
  for (bool endStop : {false, true}) {
    SCOPED_TRACE(endStop ? "end stop while paused" : "stop");
    // The gate outlives the rig, whose end still sends a stop through it.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    std::atomic<int> waiting{0};
    TDecoderRig rig;
    rig.Sink.SetOnMessage([&](const IOWNotifyOperation& AOperation) {
      std::unique_lock<std::mutex> lock(gateMutex);
      if (AOperation->Is<TOWStopOperation>()) {
        open = true;
        gateChanged.notify_all();
      } else if (AOperation->Is<TOWSuppliedBufferOperation>() && !open) {
        ++waiting;
        gateChanged.wait(lock, [&] { return open; });
      }
    });
    rig.Player.SetFileName(LongToneFile());
    rig.Player.Start();
    while (waiting == 0) {
      rig.Time.Advance(93);
      std::this_thread::yield();
    }
    if (endStop) rig.Player.Pause();
    auto stopped = std::async(std::launch::async, [&] {
      if (endStop) {
        rig.Player.GetOutputPin().EndStop();
      } else {
        rig.Player.Stop();
      }
    });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    rig.Settle();
    EXPECT_EQ(rig.Sink.Count<TOWStopOperation>(), 1);
  }
}

// Downstream holds the worker inside its send for a while (a slow output): the clock goes on
// ticking, yet the reader never waits for room in the worker's queue (here of one) with its
// lock held, so the application can still read it. Released, the stream plays on to its end
// with the samples it has when nothing holds it.
TEST(VorbisDecompressor, AWorkerHeldDownstreamLeavesTheReaderFreeAndLosesNothing) {
  TDecoderRig free;
  free.Decoder.GetThreading().SetQueueSize(1);
  ASSERT_TRUE(free.PlayToEnd(LongToneFile()));
  const auto reference = Planes(free.Sink.Buffers());
  ASSERT_FALSE(reference.empty());

  // The gate outlives the rig, whose end still sends through it.
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool open = false;
  std::atomic<int> waiting{0};
  TDecoderRig rig;
  rig.Decoder.GetThreading().SetQueueSize(1);
  rig.Sink.SetOnMessage([&](const IOWNotifyOperation& AOperation) {
    std::unique_lock<std::mutex> lock(gateMutex);
    if (!open && AOperation->Is<TOWSuppliedBufferOperation>() && ++waiting == 2)
      gateChanged.wait(lock, [&] { return open; });
  });
  rig.Player.SetFileName(LongToneFile());
  rig.Player.Start();
  while (waiting < 2) {
    rig.Time.Advance(93);
    std::this_thread::yield();
  }
  for (int tick = 0; tick < 20; ++tick) {
    rig.Time.Advance(93);
    const auto worker = rig.Decoder.GetFilterThread();
    ASSERT_TRUE(worker);
    EXPECT_LE(worker->QueueCount(), 1u) << tick;
    auto read = std::async(std::launch::async, [&] { return rig.Player.GetSample(); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << tick;
  }
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    open = true;
  }
  gateChanged.notify_all();
  for (std::int64_t t = 0; t < 60000 && rig.Sink.Count<TOWStopOperation>() == 0; t += 93) {
    rig.Time.Advance(93);
    rig.Settle();
  }
  ASSERT_EQ(rig.Sink.Count<TOWEndStopOperation>(), 1);
  EXPECT_EQ(Planes(rig.Sink.Buffers()), reference);
}

// The blocks' boundaries do not matter: one packet per block, packets cut inside their header
// or data, several packets in a block and empty blocks between all decode to the same audio.
TEST(VorbisDecompressor, DecodesTheSameWhateverTheBlockBoundaries) {
  std::vector<std::uint8_t> stream;
  {
    TALOggPlayer player;
    player.SetEnabled(false);
    TALThreadSafeSink unused;
    TSLOWBinarySinkPin collector(
        nullptr, [&](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          if (auto* request = AOperation->As<TOWPumpRequestOperation>()) request->Claim(&unused, 10);
          if (const auto* data = AOperation->As<TOWSuppliedBufferOperation>()) {
            const auto* block = dynamic_cast<const ISLDataBuffer*>(data->GetValue().get());
            stream.insert(stream.end(), block->ByteRead(), block->ByteRead() + block->GetByteSize());
          }
          return TOWNotifyResult{};
        });
    player.GetOutputPin().Connect(collector);
    player.SetFileName(LongToneFile());
    player.Start();
    for (int i = 0; i < 100; ++i) collector.Notify(std::make_shared<TOWMasterPumpOperation>(&unused));
    player.Stop();
    TSLMainThreadQueue::Instance().ProcessPending();
  }
  auto decode = [&](std::size_t AStep) {
    TALVorbisDecompressor decoder;
    decoder.GetAudioFormat().SetSampleRate(44100);
    decoder.GetAudioFormat().SetBufferSize(4096);
    TALThreadSafeSink sink;
    decoder.GetOutputPin().Connect(sink.Pin);
    TSLOWBinarySourcePin source(nullptr, {});
    source.Connect(decoder.GetInputPin());
    source.Notify(std::make_shared<TOWStartSampleRateOperation>(10000));
    for (std::size_t from = 0; from < stream.size(); from += AStep) {
      const std::size_t n = std::min(AStep, stream.size() - from);
      source.SubmitBuffer(std::make_shared<TSLGenericBuffer>(stream.data() + from, static_cast<std::uint32_t>(n)));
      source.SubmitBuffer(std::make_shared<TSLGenericBuffer>(0));
    }
    source.EndStop();
    decoder.WaitIdle();
    return Planes(sink.Buffers());
  };
  const auto whole = decode(stream.size());
  ASSERT_FALSE(whole.empty());
  ASSERT_GT(whole[0].size(), 20000u);
  for (std::size_t step : {1, 7, 27, 28, 29, 1000, 4096}) EXPECT_EQ(decode(step), whole) << "blocks of " << step;
}

// What reaches the output for files at the output's rate: every frame from frame 0, each sample
// vorbisfile's float decode placed on the two output channels and rounded as the decoder
// rounds, loud passages clipped, odd lengths ended exactly; and within the two scales'
// rounding of oggdec's own 16-bit decode, frame for frame.
TEST(VorbisDecompressor, SamplesAtTheOutputRateAreVorbisfilesExactlyAndOggdecsFromFrameZero) {
  struct TCase {
    const char* Name;
    std::uint32_t Channels;
    std::uint32_t Frames;
    TSignal Signal;
    float Quality;
  };
  const TCase cases[] = {
      {"stereo, louder than full scale", 2, 44100 + 333,
       [](std::uint32_t i, std::uint32_t c) {
         return (std::sin(2 * M_PI * (c ? 220.0 : 330.0) * i / 44100) > 0 ? 1.0f : -1.0f);
       },
       0.4f},
      {"stereo clicks (short blocks)", 2, 30000 + 5,
       [](std::uint32_t i, std::uint32_t c) {
         const float click = (i % 2205) < 40 ? 0.9f : 0.0f;
         return click + 0.05f * static_cast<float>(std::sin(2 * M_PI * (c ? 1000.0 : 1500.0) * i / 44100));
       },
       0.5f},
      {"mono", 1, 44100 + 77, Tone(523, 44100, 0.6f), 0.5f},
      {"left, centre, right", 3, 30000 + 3,
       [](std::uint32_t i, std::uint32_t c) {
         return 0.4f * static_cast<float>(std::sin(2 * M_PI * (300.0 + 200.0 * c) * i / 44100));
       },
       0.5f},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    const std::string path = TempPath("exact" + std::to_string(tc.Channels) + ".ogg");
    WriteVorbisFile(path, 44100, tc.Channels, tc.Frames, tc.Signal, tc.Quality);
    const TDecoded reference = DecodeWithVorbisfile(path);
    ASSERT_EQ(reference.Frames(), tc.Frames);
    // The reference placed as the decoder places it: the same gains, summed in the same order.
    const TALMixMatrix matrix = ALSpeakerMixMatrix(ALVorbisSpeakers(tc.Channels), ALVorbisSpeakers(2));
    std::vector<std::vector<std::int32_t>> expected(2, std::vector<std::int32_t>(tc.Frames));
    for (std::uint32_t t = 0; t < 2; ++t)
      for (std::uint32_t i = 0; i < tc.Frames; ++i) {
        float v = 0.0f;
        if (ALIsIdentityMix(matrix)) {
          v = reference.Planes[t][i];
        } else {
          for (std::size_t c = 0; c < matrix[t].size(); ++c)
            if (matrix[t][c] != 0.0f) v += matrix[t][c] * reference.Planes[c][i];
        }
        expected[t][i] = Scaled(v);
      }
    const std::string raw = TempPath("exact.raw");
    ASSERT_TRUE(velmor_test::RunQuiet("oggdec -Q -R -o " + velmor_test::Quote(raw) + " " + velmor_test::Quote(path)));
    const auto oggdec = velmor_test::ReadFile(raw);
    ASSERT_EQ(oggdec.size(), std::size_t{tc.Frames} * tc.Channels * 2);
    for (bool threaded : {true, false}) {
      SCOPED_TRACE(threaded ? "on the worker" : "inline");
      TDecoderRig rig(threaded);
      ASSERT_TRUE(rig.PlayToEnd(path));
      const auto planes = Planes(rig.Sink.Buffers());
      ASSERT_EQ(planes.size(), 2u);
      ASSERT_EQ(planes[0].size(), tc.Frames);
      std::size_t bad = 0, firstBad = 0;
      for (std::uint32_t t = 0; t < 2; ++t)
        for (std::uint32_t i = 0; i < tc.Frames; ++i)
          if (planes[t][i] != expected[t][i] && !bad++) firstBad = i;
      EXPECT_EQ(bad, 0u) << "first at frame " << firstBad;
      // oggdec's samples placed by the same gains; it scales by 32768 and rounds its own way:
      // at most two steps apart, never shifted.
      double worst = 0;
      for (std::uint32_t i = 0; i < tc.Frames; ++i)
        for (std::uint32_t t = 0; t < 2; ++t) {
          double theirs = 0;
          for (std::uint32_t c = 0; c < tc.Channels; ++c) {
            const std::size_t at = (std::size_t{i} * tc.Channels + c) * 2;
            const double gain = ALIsIdentityMix(matrix) ? (c == t ? 1.0 : 0.0) : matrix[t][c];
            theirs += gain * static_cast<std::int16_t>(oggdec[at] | (oggdec[at + 1] << 8));
          }
          worst = std::max(worst, std::fabs(planes[t][i] - theirs));
        }
      EXPECT_LE(worst, 2.0);
    }
  }
}

// A reader that counts the empty blocks it answers with: its end of the data.
class TCountingOggPlayer : public TALOggPlayer {
 public:
  std::atomic<int> Empty{0};

 protected:
  std::shared_ptr<TSLGenericBuffer> GenerateSoundFrame() override {
    auto block = TALOggPlayer::GenerateSoundFrame();
    if (block && block->GetByteSize() == 0) ++Empty;
    return block;
  }
};

// A stream whose headers are not Vorbis: the decoder asks for packet after packet, each request
// made by the one before on the pump thread and the worker in turn, until the reader's end.
const std::string& JunkFile() {
  static const std::string path = [] {
    const std::string p = TempPath("junk.ogg");
    WriteOggPackets(p, std::vector<std::vector<std::uint8_t>>(300, std::vector<std::uint8_t>(20, 0x42)));
    return p;
  }();
  return path;
}

// A reader that counts the packets it sends and can pause itself after one of them, as the
// pause button does between two requests.
class TPausingOggPlayer : public TALOggPlayer {
 public:
  std::atomic<int> Packets{0};
  int PauseAfter = -1;

 protected:
  std::shared_ptr<TSLGenericBuffer> GenerateSoundFrame() override {
    auto block = TALOggPlayer::GenerateSoundFrame();
    if (block && block->GetByteSize() > 0 && ++Packets == PauseAfter) Pause();
    return block;
  }
};

// Whatever the threads' timing, WaitIdle returns only when the decoder has asked for its last
// packet: the requests travel between the pump thread and the worker, each idle for a moment.
TEST(VorbisDecompressor, WaitIdleReturnsOnlyWhenNoRequestIsOnItsWay) {
  for (int run = 0; run < 20; ++run) {
    TDecoderRigOf<TPausingOggPlayer> rig;
    rig.Player.SetFileName(JunkFile());
    rig.Player.Start();
    rig.Decoder.WaitIdle();
    ASSERT_EQ(rig.Player.Packets, 300) << "run " << run;
    rig.Settle();
    EXPECT_EQ(rig.Sink.Count<TOWEndStopOperation>(), 1);
    EXPECT_EQ(rig.Sink.Buffers().size(), 0u);
  }
}

// Paused before the headers are in (or in a file that never has them), the request that met
// the paused reader was the last one its answers made: the clock's ticks ask again after the
// resume, so the stream plays on to its end.
TEST(VorbisDecompressor, APauseBeforeTheHeadersAreInLeavesNothingWaitingAfterTheResume) {
  for (const bool vorbis : {true, false}) {
    SCOPED_TRACE(vorbis ? "Vorbis, paused between its headers" : "not Vorbis");
    TDecoderRigOf<TPausingOggPlayer> rig;
    rig.Player.PauseAfter = vorbis ? 2 : 50;
    rig.Player.SetFileName(vorbis ? LongToneFile() : JunkFile());
    rig.Player.Start();
    rig.Settle();
    EXPECT_EQ(rig.Player.Packets, rig.Player.PauseAfter);
    EXPECT_TRUE(rig.Player.GetPaused());
    rig.Player.Resume();
    for (std::int64_t t = 0; t < 6000 && rig.Sink.Count<TOWStopOperation>() == 0; t += 93) {
      rig.Time.Advance(93);
      rig.Settle();
    }
    EXPECT_EQ(rig.Sink.Count<TOWEndStopOperation>(), 1);
    if (vorbis) {
      EXPECT_EQ(rig.Sink.Buffers().size(), 44u);  // 4 s of 44100 Hz in 4096-frame buffers
    } else {
      EXPECT_EQ(rig.Player.Packets, 300);
      EXPECT_EQ(rig.Sink.Buffers().size(), 0u);
    }
  }
}

// A file that ends before its third packet: the reader's empty answers at its end are not
// asked for again at once, which would keep the pump thread busy until the stop arrives.
TEST(VorbisDecompressor, AFileThatEndsAmongItsHeadersIsNotAskedInALoop) {
  const std::string path = TempPath("two-packets.ogg");
  WriteOggPackets(path, std::vector<std::vector<std::uint8_t>>(2, std::vector<std::uint8_t>(20, 0x42)));
  TDecoderRigOf<TCountingOggPlayer> rig;
  rig.Player.SetFileName(path);
  rig.Player.Start();
  // The queue that would bring the stop is not run.
  auto idle = std::async(std::launch::async, [&] { rig.Decoder.WaitIdle(); });
  const bool settled = idle.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(settled) << rig.Player.Empty << " empty answers and still asking";
  EXPECT_LE(rig.Player.Empty, 1);
  TSLMainThreadQueue::Instance().ProcessPending();
  idle.wait();
  rig.Settle();
  EXPECT_EQ(rig.Sink.Count<TOWEndStopOperation>(), 1);
  EXPECT_EQ(rig.Sink.Buffers().size(), 0u);
}

// A file whose identification header claims one frame a second: each decoded frame is 44100 at
// the output, and a packet's thousand frames are converted a piece at a time rather than into
// planes of 45 million frames at once (a gigabyte). What remains is mostly the resampler's own
// tables for that ratio.
TEST(VorbisDecompressor, AStreamFarBelowTheOutputRateIsConvertedInBoundedPieces) {
  // A sanitizer's allocator keeps freed blocks back, and ThreadSanitizer cannot start the
  // chain's threads in the child that measures.
  if (velmor_test::kSanitizerAllocator) GTEST_SKIP() << "measured without sanitizers";
  const std::string path = TempPath("one-hertz.ogg");
  WriteVorbisFile(path, 44100, 2, 44100, Tone(440, 44100), 0.2f);
  SetVorbisRate(path, 1);
  std::atomic<std::uint64_t> frames{0};
  const long growth = velmor_test::PeakGrowthKiB("VmHWM:", [&] {
    TDecoderRig rig;
    TALOWAudioSinkPin counter(nullptr, [&](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
      if (const auto* data = AOperation->As<TOWSuppliedBufferOperation>()) {
        frames += std::dynamic_pointer_cast<IALAudioBuffer>(data->GetValue())->GetSize();
      }
      return TOWNotifyResult{};
    });
    rig.Decoder.GetOutputPin().DisconnectAll();
    rig.Decoder.GetOutputPin().Connect(counter);
    rig.Player.SetFileName(path);
    rig.Player.Start();
    rig.Settle();
    // Each packet that decodes anything completes hundreds of buffers.
    if (frames < 100u * 4096) std::_Exit(2);
    rig.Player.Stop();
    rig.Settle();
  });
  ASSERT_GE(growth, 0) << "not measured, or the stream did not play";
  EXPECT_LT(growth, 128 * 1024);
}

// The data ends inside an output buffer while the stop is still queued for the user-interface
// thread: the decoder asks the reader again at the clock's ticks, not in a loop that keeps the
// pump thread busy (and would never let it be idle) until the stop arrives.
TEST(VorbisDecompressor, AtTheEndOfTheDataTheReaderIsAskedAtTheTicksNotInALoop) {
  const std::string path = TempPath("partial-end.ogg");
  WriteVorbisFile(path, 44100, 2, 44100 + 333, Tone(440, 44100));
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "on the worker" : "inline");
    TSLMainThreadQueue::Instance().ProcessPending();
    TSLManualTickSource time;
    TCountingOggPlayer player;
    TALVorbisDecompressor decoder;
    TALThreadSafeSink sink;
    player.SetEnabled(false);
    player.SetBufferSize(2048);
    decoder.GetThreading().SetEnabled(threaded);
    decoder.GetAudioFormat().SetSampleRate(44100);
    decoder.GetAudioFormat().SetBufferSize(4096);
    decoder.SetTickSource(time);
    player.GetOutputPin().Connect(decoder.GetInputPin());
    decoder.GetOutputPin().Connect(sink.Pin);
    player.SetFileName(path);
    player.Start();
    decoder.WaitIdle();
    // Ten whole buffers, then the end of the data; the queue that would bring the stop is not run.
    for (int tick = 0; tick < 40 && player.Empty == 0; ++tick) {
      time.Advance(93);
      ASSERT_TRUE(ALWaitUntil([&] { return player.Empty > 0 || sink.Buffers().size() > std::size_t(tick); }));
    }
    ASSERT_GT(player.Empty.load(), 0);
    EXPECT_EQ(sink.Buffers().size(), 10u);
    auto idle = std::async(std::launch::async, [&] { decoder.WaitIdle(); });
    const bool settled = idle.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(settled) << player.Empty << " empty answers and still asking";
    if (settled) {
      const int atEnd = player.Empty;
      EXPECT_LE(atEnd, 2);
      for (int tick = 0; tick < 3; ++tick) {
        time.Advance(93);
        decoder.WaitIdle();
      }
      EXPECT_LE(player.Empty - atEnd, 3);
    }
    // The stop arrives: the tail goes out after the ten buffers, and the stream ends.
    TSLMainThreadQueue::Instance().ProcessPending();
    idle.wait();
    decoder.WaitIdle();
    EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1);
    ASSERT_EQ(sink.Buffers().size(), 11u);
    EXPECT_EQ(sink.Buffers().back()->GetSize(), 44433u - 40960u);
  }
}

}  // namespace

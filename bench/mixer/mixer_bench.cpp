// The play mixer (44100 Hz, stereo, 16 bits, 2048 frames) mixing two 16-bit stereo inputs
// with gains: buffers per second, and as a multiple of real time.
#include <benchmark/benchmark.h>

#include "audio_chain/ALAudioMixer.h"
#include "audio_chain/ALStreamOperations.h"

namespace {

// The output buffer size and rate set on the mixer below. x_realtime uses their ratio: 2048 /
// 44100 ≈ 0.0464 s of audio per buffer.
constexpr std::uint32_t KFrames = 2048;
constexpr std::uint32_t KRate = 44100;

TALWaveFormatExtensible Stereo16(std::uint32_t ARate) {
  TALWaveFormatExtensible format{};
  ALFillWaveFormat(format, ARate, 16, 2, TALSpeakers{spFrontLeft, spFrontRight}.Mask);
  return format;
}

// A pin handler that does nothing and returns a default result; the sources only send, so their
// pins have nothing to handle.
TOWPinDispatch Ignore() {
  return [](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation&) { return TOWNotifyResult{}; };
}

class TSink : public TObject {
 public:
  TSink()
      : Pin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          // Only supplied-buffer notifications add to the count. The check after the timing loop
          // compares this count with the number of iterations.
          Buffers += AOperation->Is<TOWSuppliedBufferOperation>() ? 1 : 0;
          return TOWNotifyResult{};
        }) {}
  std::int64_t Buffers = 0;
  TALOWAudioSinkPin Pin;
};

class TSource : public TObject {
 public:
  TSource() : Pin(this, Ignore()) {}
  TALOWAudioSourcePin Pin;
};

// Mixing as data arrives (threading off), as the play mixer does before it has a clock.
void BM_PlayMixerTwoInputs(benchmark::State& AState, std::uint32_t AInputRate) {
  TALAudioMixer mixer;
  mixer.GetAudioFormat().SetEnabled(true);
  mixer.GetAudioFormat().SetSampleRate(KRate);
  mixer.GetAudioFormat().SetBufferSize(KFrames);
  TSource sources[2];
  for (auto& source : sources) {
    // Each Add() makes a new channel, so source 0 feeds channel 0 and source 1 feeds channel 1,
    // which receive the 0.8 and 0.55 gains below.
    source.Pin.Connect(mixer.GetChannels().Add().GetInputPin());
  }
  mixer.GetChannels()[0].SetCoefficient(0.8);
  mixer.GetChannels()[1].SetCoefficient(0.55);
  TSink sink;
  mixer.GetOutputPin().Connect(sink.Pin);

  const TALWaveFormatExtensible format = Stereo16(AInputRate);
  // Frames per input buffer so that, at the input rate, it lasts as long as one output buffer:
  // 2048 at 44100 Hz, and 2048 * 22050 / 44100 = 1024 at 22050 Hz.
  const auto inputFrames = static_cast<std::int32_t>(std::uint64_t{KFrames} * AInputRate / KRate);
  std::shared_ptr<TALAudioBuffer> inputs[2];
  for (int n = 0; n < 2; ++n) {
    inputs[n] = TALAudioBuffer::CreateWaveFormat(&format, inputFrames);
    for (std::int32_t i = 0; i < inputFrames; ++i) {
      // Values stay within -30000..29999, inside the 16-bit range; for example i = 0, n = 1 gives
      // 1000 - 30000 = -29000.
      inputs[n]->SetItem(i, 0, (i * 37 + n * 1000) % 60000 - 30000);
      inputs[n]->SetItem(i, 1, (i * 53 + n * 7000) % 60000 - 30000);
    }
  }
  // Input 1 joins the running output once it holds a buffer.
  sources[0].Pin.Notify(std::make_shared<TOWStartWaveOperation>(&format, false));
  sources[1].Pin.Notify(std::make_shared<TOWStartWaveOperation>(&format, false));
  // From here on, input 1 has received one buffer more than input 0 each time input 0's buffer
  // arrives.
  sources[1].Pin.SubmitBuffer(inputs[1]);

  for (auto _ : AState) {
    sources[0].Pin.SubmitBuffer(inputs[0]);  // mixes one buffer
    sources[1].Pin.SubmitBuffer(inputs[1]);
  }
  // A count below the iteration count means some submitted pairs produced no output buffer, so the
  // timing would not measure full mixes.
  if (sink.Buffers < static_cast<std::int64_t>(AState.iterations())) {
    AState.SkipWithError("the mixer sent fewer buffers than it was fed");
  }
  // kIsIterationInvariantRate multiplies the value by the iterations and divides by the elapsed
  // time. For example, 1000 iterations in 0.5 s give 2000 buffers/s and about 92.9 times real
  // time.
  AState.counters["buffers/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  AState.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(KFrames) / KRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Two cases: inputs at the output rate, and inputs at half that rate, holding 1024 frames each,
// which the mixer must stretch.
BENCHMARK_CAPTURE(BM_PlayMixerTwoInputs, same_rate, 44100u);
BENCHMARK_CAPTURE(BM_PlayMixerTwoInputs, stretched_22050, 22050u);

}  // namespace

#pragma once
// The audio mixer: adds its inputs, each multiplied by its channel's gain, into one output
// stream of the preset format, one buffer of AudioFormat.BufferSize frames at a time.
//
// Pacing: at the first pump request that reaches an input, the mixer asks downstream with a
// pump request of its own; when nobody below claims it, the mixer is the pump of its output
// side for the rest of its life, and every output stream started from then on is paced by its
// own clock, one buffer per tick (interval Round(BufferSize * 9999999 / rate) in 100 ns
// units, absolute deadlines). Until then it mixes as data arrives, on its worker thread when
// Threading.Enabled. The upstream request goes back unchanged unless a stronger pump below
// claimed the mixer's request.
//
// Stop ends the output stream (a stop goes downstream), empties the input queues and drops
// the clock and the worker; a stopped mixer sends nothing until an input starts again, and
// its inputs drop data until then, so a producer still sending (a capture not yet disabled)
// never waits on it. An input's own stop is the end of its stream: what it queued plays out.
//
//   TALAudioMixer mixer;
//   mixer.GetAudioFormat().SetEnabled(true);
//   mixer.GetAudioFormat().SetSampleRate(44100);
//   mixer.GetChannels().Add().SetCoefficient(0.8);
//   source.Connect(mixer.GetChannels()[0].GetInputPin());

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio_chain/ALAudioMixerChannels.h"
#include "audio_chain/ALMultiInput.h"
#include "platform/pack/SLClock.h"

class TALAudioMixer : public TALMultiInput {
 public:
  explicit TALAudioMixer(TComponent* AOwner = nullptr);
  ~TALAudioMixer() override;

  // The input pins in channel order.
  const TOWPinList& GetInputPins() const { return FInputPins; }
  TALAudioMixerChannels& GetChannels() { return FChannels; }
  std::uint32_t GetPumpPriority() const { return LockedRead(FPumpPriority); }
  void SetPumpPriority(std::uint32_t AValue) { GuardedSet(FPumpPriority, AValue); }
  void Stop();

  bool GetIsPump() const { return FIsPump; }
  bool HasClock() const;
  // The running clock's interval in 100 ns units; 0 without a clock.
  std::int64_t GetClockInterval() const;
  // The time source of the clocks created from now on (tests use manual time).
  void SetTickSource(TSLTickSource& ASource);

  // Round(ABufferSize * 9999999 / ASampleRate), ties to even; 0 for a rate of 0.
  static std::int64_t CalculateClockInterval(std::uint32_t ABufferSize, std::uint32_t ASampleRate);

 protected:
  friend class TALAudioMixerChannelItem;
  friend class TALAudioMixerChannels;

  void CalculateRate() override;
  bool GetShouldStop() override;
  bool GetStopOnNoStreams() const override { return false; }
  void MainTrySend() override;
  void IntStop() override;
  bool CalculateSendOutput() override;
  void MasterPumpRequest(const IOWNotifyOperation& AOperation) override;
  bool GetCanStart() override;
  std::unique_ptr<TALOWQueuedAudioSinkPin> QueuedPinCreateFunction() override;
  void QueuedPinDestroyFunction(TALOWQueuedAudioSinkPin& APin) override;

 private:
  void CreateTimer();

  TOWPinList FInputPins;
  TALAudioMixerChannels FChannels;
  std::atomic<bool> FDontSendOutput{true};
  std::unique_ptr<TSLClockGen> FClockGen;  // component lock
  std::atomic<bool> FIsPump{false};
  std::uint32_t FPumpPriority = 0;
  TSLTickSource* FTickSource;  // component lock
};

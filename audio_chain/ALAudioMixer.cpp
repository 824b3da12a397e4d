/*
 * Adds the mixer's pacing and mixing to the multi-input base. MasterPumpRequest decides, at an
 * upstream pump request, whether the mixer paces its own output. CalculateRate then creates a
 * clock whose ticks call TrySend, and CalculateSendOutput builds each output buffer from the
 * channel pins in channel order. Stop and IntStop run under the stop lock, and the clock is taken
 * out under the component lock but destroyed outside it. Pin creation and destruction keep
 * FInputPins in step with the base's pins.
 */
#include "audio_chain/ALAudioMixer.h"

#include <cmath>

TALAudioMixer::TALAudioMixer(TComponent* AOwner)
    : TALMultiInput(AOwner), FChannels(*this), FTickSource(&TSLRealTickSource::Default()) {}

TALAudioMixer::~TALAudioMixer() {
  // The clock and the channels go first, while this object still mixes for them.
  ShutDown();
  FChannels.Clear();
}

// Worked example: 1024 frames at 44100 Hz give 1024 * 9999999 = 10239998976, and divided by 44100
// that is 232199.52, so 232200. The product is formed in 64 bits because it already exceeds 32
// bits at this size.
std::int64_t TALAudioMixer::CalculateClockInterval(std::uint32_t ABufferSize, std::uint32_t ASampleRate) {
  // CreateTimer treats the 0 as below 1 and makes no clock.
  if (ASampleRate == 0) {
    return 0;
  }
  // 9999999, not 10^7; the rounding mode is to-nearest, so ties go to even.
  return static_cast<std::int64_t>(
      std::nearbyint(static_cast<double>(std::int64_t{ABufferSize} * 9999999) / ASampleRate));
}

bool TALAudioMixer::HasClock() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return FClockGen != nullptr;
}

std::int64_t TALAudioMixer::GetClockInterval() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return FClockGen ? FClockGen->GetInterval() : 0;
}

void TALAudioMixer::SetTickSource(TSLTickSource& ASource) {
  std::lock_guard<ISLLock> guard(GetLock());
  FTickSource = &ASource;
}

void TALAudioMixer::Stop() {
  std::lock_guard<TSLLock> stop(GetStopLock());
  // Set before the pins are stopped, so a send that checks it under the channel lock reads no
  // input from then on.
  FDontSendOutput = true;
  {
    std::lock_guard<ISLLock> guard(GetLock());
    for (TALOWQueuedAudioSinkPin* pin : InputPinsSnapshot()) {
      pin->Stop();
    }
  }
  IntStop();
}

void TALAudioMixer::IntStop() {
  std::lock_guard<TSLLock> stop(GetStopLock());
  std::unique_ptr<TSLClockGen> clock;
  {
    std::lock_guard<ISLLock> guard(GetLock());
    // Taken out under the lock, so HasClock and GetClockInterval report no clock from this point.
    clock = std::move(FClockGen);
  }
  clock.reset();  // outside the output lock its ticks take
  TALMultiInput::IntStop();
}

void TALAudioMixer::CalculateRate() {
  std::lock_guard<ISLLock> guard(GetLock());
  FCalculatedRate = FRunningAudioFormat.GetSampleRate();
  TALMultiInput::CalculateRate();
  // A new rate means an input started again, so output resumes; the clock is only made while
  // running.
  FDontSendOutput = false;
  if (FRunning) {
    CreateTimer();
  }
}

void TALAudioMixer::CreateTimer() {
  // Only the pump gets a clock, and an existing clock is kept, so a second rate calculation never
  // starts a second one.
  if (!FIsPump || FClockGen) {
    return;
  }
  const std::int64_t interval =
      CalculateClockInterval(GetRunningBufferSize(), GetRunningWaveFormat().Format.nSamplesPerSec);
  // A rate of 0 or a buffer size of 0 gives an interval of 0, and then no clock is made.
  if (interval < 1) {
    return;
  }
  // The clock's thread takes the priority as it starts.
  FClockGen = std::make_unique<TSLClockGen>(
      interval, [this] { TrySend(); }, *FTickSource, FThreading.GetPriority());
}

void TALAudioMixer::MainTrySend() {
  if (FClockGen) {
    return;  // the clock drives the sending
  }
  TALMultiInput::MainTrySend();
}

void TALAudioMixer::MasterPumpRequest(const IOWNotifyOperation& AOperation) {
  auto* upstream = AOperation->As<TOWPumpRequestOperation>();
  // Asked at the master pump type with this mixer's own priority.
  const auto own = std::make_shared<TOWPumpRequestOperation>(this, ptMaster, GetPumpPriority(), 1.0);
  OutputsNotify(own);
  if (own->GetPump() == this) {
    // Nobody below paces the output: the mixer does. The sender stays its own pump.
    FIsPump = true;
    return;
  }
  FIsPump = false;
  FMasterPump = own->GetPump();
  // The claim below goes upstream only if its type ranks higher, or if the type is equal and its
  // priority is greater; on a tie in both, upstream's own claim stands.
  if (own->GetPumpType() > upstream->GetPumpType() ||
      (own->GetPumpType() == upstream->GetPumpType() && own->GetPumpPriority() > upstream->GetPumpPriority())) {
    upstream->SetPump(own->GetPump());
    upstream->SetPumpType(own->GetPumpType());
    upstream->SetPumpPriority(own->GetPumpPriority());
  }
}

// False while a channel set to wait for data before the start has an enabled input that has not
// received data yet. A disabled input holds nothing back, and an empty channel list gives true.
bool TALAudioMixer::GetCanStart() {
  for (std::size_t i = 0; i < FChannels.Count(); ++i) {
    const TALAudioMixerChannelItem& item = FChannels[i];
    const TALOWQueuedAudioSinkPin& pin = item.GetInputPin();
    if (item.GetWaitForDataBefore() == cwStart && pin.GetEnabled() && !pin.GetDataAdded()) {
      return false;
    }
  }
  return true;
}

// Any waiting channel whose input is no longer streaming stops the mixer. The flag is rewritten on
// every call, so a later call can clear it.
bool TALAudioMixer::GetShouldStop() {
  bool shouldStop = false;
  for (std::size_t i = 0; i < FChannels.Count(); ++i) {
    const TALAudioMixerChannelItem& item = FChannels[i];
    if (item.GetWaitForDataBefore() == cwStart && !item.GetInputPin().GetStreaming()) {
      shouldStop = true;
    }
  }
  FDontSendOutput = shouldStop;
  return shouldStop;
}

bool TALAudioMixer::CalculateSendOutput() {
  const TALWaveFormatExtensible format = GetRunningWaveFormat();
  const auto newBuffer = [&] {
    return TALAudioBuffer::CreateSizeEx(
        static_cast<std::int32_t>(format.Format.nSamplesPerSec), format.wValidBitsPerSample, format.Format.nChannels,
        static_cast<std::int32_t>(GetRunningBufferSize()), TALSpeakers::FromMask(format.dwChannelMask));
  };
  const std::shared_ptr<TALAudioBuffer> result = newBuffer();
  std::shared_ptr<TALAudioBuffer> scratch;
  // Returning here leaves every input queue untouched.
  if (!GetCanStart()) {
    return false;
  }
  bool contributed = false;
  bool loaded = false;
  bool streaming = false;
  {
    std::lock_guard<TSLLock> channels(FChannels.GetLock());
    if (!FDontSendOutput) {
      for (std::size_t i = 0; i < FChannels.Count(); ++i) {
        const TALAudioMixerChannelItem& item = FChannels[i];
        TALOWQueuedAudioSinkPin& pin = item.GetInputPin();
        // An ignored input still counts: what is left in its queue is mixed, then silence.
        // One waiting behind another input's tail is not taken yet.
        if (pin.GetDelayed() || pin.GetBehindTail() || !pin.IsConnected() || !pin.GetRunning()) {
          continue;
        }
        const bool enabled = pin.GetEnabled();
        const double coefficient = item.GetCoefficient();
        // Only the first contributing input loads straight into the result and decides loaded and
        // streaming; later ones go through scratch and are added.
        if (!contributed) {
          contributed = true;
          streaming = pin.GetStreaming();
          loaded = pin.StretchLoadBuffer(*result);
          if (!loaded || !enabled) {
            result->Zero();
          } else {
            result->MultiplyByReal(coefficient);
          }
          continue;
        }
        if (!scratch) {
          scratch = newBuffer();
        }
        // A later input is read even when disabled: its samples are consumed.
        if (!pin.StretchLoadBuffer(*scratch)) {
          scratch->Zero();
        }
        if (enabled) {
          scratch->MultiplyByReal(coefficient);
          result->Add(*scratch);
        }
      }
    }
  }
  // With no input mixed, nothing is sent while any input is not ignored. If all inputs are
  // ignored, or there are none, a buffer of silence is sent.
  if (!contributed) {
    for (TALOWQueuedAudioSinkPin* pin : InputPinsSnapshot()) {
      if (!pin->GetIgnored()) {
        return false;
      }
    }
    result->Zero();
    GetOutputPin().SubmitBuffer(result);
    return false;
  }
  GetOutputPin().SubmitBuffer(result);
  // What an ended stream left plays at the clock's pace, one buffer per pass.
  return loaded && streaming;
}

// Appended after the base creates the pin, so pin i matches channel i as items are appended.
std::unique_ptr<TALOWQueuedAudioSinkPin> TALAudioMixer::QueuedPinCreateFunction() {
  auto pin = TALMultiInput::QueuedPinCreateFunction();
  FInputPins.Add(*pin);
  return pin;
}

// Removed only after the base has destroyed the pin.
void TALAudioMixer::QueuedPinDestroyFunction(TALOWQueuedAudioSinkPin& APin) {
  TALMultiInput::QueuedPinDestroyFunction(APin);
  FInputPins.Remove(APin);
}

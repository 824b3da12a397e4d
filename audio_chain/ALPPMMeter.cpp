/*
 * Level meters that receive audio buffers, queue their samples per channel, and measure them
 * period by period through the virtual GetMeterValue. Each value goes to that channel's output pin
 * and to OnValueChange, either on the measuring thread or batched to the user-interface thread. A
 * stream start resets the format, the full scale and the queue; a stop or a new start drops
 * batches still pending. TALPPMMeter supplies the measurement with a follower that is reset at
 * each stream start.
 */
#include "audio_chain/ALPPMMeter.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALStreamOperations.h"
#include "platform/pack/SLMainThread.h"

TALCommonMeter::TALCommonMeter(TComponent* AOwner)
    : TLPInputOutputLockComponent(AOwner),
      FInputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
        return SinkDispatch(AOperation);
      }) {
  SetCountChannels(2);
}

// Pending deliveries capture this, so they are dropped before the pins are disconnected.
TALCommonMeter::~TALCommonMeter() {
  DropNotifications();
  FInputPin.Disconnect();
  for (auto& pin : FOutputPins) pin->DisconnectAll();
}

TOWRealValueWithRangeSourcePin& TALCommonMeter::GetOutputPin(int AIndex) {
  std::lock_guard<ISLLock> guard(GetLock());
  // at() throws std::out_of_range for an index outside 0 .. CountChannels - 1.
  return *FOutputPins.at(static_cast<std::size_t>(AIndex));
}

int TALCommonMeter::GetCountChannels() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return static_cast<int>(FOutputPins.size());
}

void TALCommonMeter::SetCountChannels(int AValue) {
  // Example: 0 gives 1 pin and 1000 gives MaxChannels pins. New pins are appended and tied to the
  // input pin; surplus pins are removed from the end.
  const auto count = static_cast<std::size_t>(std::clamp(AValue, 1, MaxChannels));
  std::lock_guard<ISLLock> guard(GetLock());
  while (FOutputPins.size() > count) FOutputPins.pop_back();
  while (FOutputPins.size() < count) {
    auto pin = std::make_unique<TOWRealValueWithRangeSourcePin>(this);
    pin->AddFunctionalSource(FInputPin);
    FOutputPins.push_back(std::move(pin));
  }
  UpdateRunningChannelCount();
}

void TALCommonMeter::SetValueChange(TALMeterValueChangeEvent AValue) {
  SLLockedStore(GetLock(), FOnValueChange, std::move(AValue));
}

void TALCommonMeter::SetTimePeriod(std::uint32_t AValue) {
  GuardedSet(FTimePeriod, AValue, [this] { InitBuffers(); });
}

std::uint32_t TALCommonMeter::GetBufferSize() const {
  std::lock_guard<ISLLock> guard(GetInputLock());
  return ALMeterPeriodFrames(FTimePeriod, FWaveFormat.Format.nSamplesPerSec);
}

int TALCommonMeter::GetActiveChannels() const {
  std::lock_guard<ISLLock> guard(GetInputLock());
  return FRunningChannelCount;
}

void TALCommonMeter::UpdateRunningChannelCount() {
  std::lock_guard<ISLLock> guard(GetLock());
  // Example: 2 pins and a 6-channel stream measure 2 channels. With no stream started, nChannels
  // is 0, so nothing is measured.
  FRunningChannelCount = std::min(static_cast<int>(FOutputPins.size()), static_cast<int>(FWaveFormat.Format.nChannels));
}

void TALCommonMeter::DropNotifications() { TSLMainThreadQueue::Instance().DropPending(this); }

TOWNotifyResult TALCommonMeter::SinkDispatch(const IOWNotifyOperation& AOperation) {
  // Data first: it is nearly every message.
  if (const auto* data = AOperation->As<TOWSuppliedBufferOperation>()) {
    // A message without a buffer is ignored.
    if (!data->GetValue()) return {};
    const auto buffer = TALAudioBuffer::CreateUniversal(data->GetValue());
    std::lock_guard<ISLLock> guard(GetInputLock());
    // A buffer of another sample layout than the stream's cannot be measured as such.
    if (buffer->GetSampleBitWidth() != FWaveFormat.Format.wBitsPerSample ||
        buffer->GetChannels() != FWaveFormat.Format.nChannels)
      return {};
    FSamples.Push(buffer->Read(), buffer->GetSize(), buffer->GetDataStep());
    ProcessQueue();
  } else if (const auto* start = AOperation->As<TOWStartWaveOperation>()) {
    Reset(start->GetWaveFormat());
  } else if (AOperation->Is<TOWStopOperation>()) {
    Stop();
  }
  return {};
}

void TALCommonMeter::Reset(const TALWaveFormatExtensible& AFormat) {
  std::lock_guard<ISLLock> guard(GetLock());
  FWaveFormat = AFormat;
  // The full scale follows the bit width and is used to scale every value. Batches still pending
  // from the previous stream are dropped.
  FMax = ALMeterFullScale(AFormat.Format.wBitsPerSample);
  FSamples.Reset(AFormat.Format.nChannels, AFormat.Format.wBitsPerSample);
  DropNotifications();
  InitBuffers();
}

void TALCommonMeter::InitBuffers() {
  // The per-channel queues hold whatever arrives; a period is only a count of frames.
  UpdateRunningChannelCount();
}

void TALCommonMeter::Stop() { DropNotifications(); }

void TALCommonMeter::ProcessQueue() {
  std::lock_guard<ISLLock> guard(GetInputLock());
  const TALMeterRange range = ALMeterRangeFor(FMode, FMax);
  const int count = FRunningChannelCount;
  const std::uint32_t period = ALMeterPeriodFrames(FTimePeriod, FWaveFormat.Format.nSamplesPerSec);
  TALChannelReals values{};
  bool measured = false;
  std::array<float*, kALMeterMaxChannels> channels{};
  // Measures only while strictly more than one period is queued. Example: a period of 480 frames
  // with 1000 queued gives two measurements and leaves 40.
  while (period < FSamples.Unmeasured()) {
    // The channel pointers are fetched again after each Consume.
    for (std::uint32_t c = 0; c < FSamples.Channels(); ++c) channels[c] = FSamples.Channel(c);
    GetMeterValue(channels.data(), static_cast<std::uint32_t>(count), period, values);
    FSamples.Consume(period);
    measured = true;
    for (int i = 0; i < count; ++i) {
      values[i] = ALMeterScaleValue(values[i], FMode, FMax);
      auto& pin = *FOutputPins[static_cast<std::size_t>(i)];
      // The pin only receives a value that differs from the one it holds.
      if (pin.GetValue() != values[i]) pin.Submit(values[i], range.Min, range.Max);
      if (FSynchronizeType == stNone && FOnValueChange) FOnValueChange(this, i, values[i], range.Min, range.Max);
    }
  }
  // One batch for this call, with the last period's values.
  if (measured && FSynchronizeType != stNone && FOnValueChange) {
    // With stSingleBuffer the new batch replaces any batch still pending. The lambda carries
    // copies of the count, the values and the range.
    if (FSynchronizeType == stSingleBuffer) DropNotifications();
    MainThreadExecute(this, false, [this, count, values, range] { Deliver(count, values, range); });
  }
}

void TALCommonMeter::Deliver(int ACount, const TALChannelReals& AValues, TALMeterRange ARange) {
  for (int i = 0; i < ACount; ++i) {
    // Read for every value: a handler removed meanwhile receives nothing more.
    const TALMeterValueChangeEvent handler = GetValueChange();
    if (!handler) return;
    handler(this, i, AValues[static_cast<std::size_t>(i)], ARange.Min, ARange.Max);
  }
}

TALPPMMeter::TALPPMMeter(TComponent* AOwner) : TALCommonMeter(AOwner) {}

void TALPPMMeter::Reset(const TALWaveFormatExtensible& AFormat) {
  std::lock_guard<ISLLock> guard(GetLock());
  TALCommonMeter::Reset(AFormat);
  // The follower is reset after the base reset, with the new stream's channel count and sample
  // rate.
  FFollower.Reset(AFormat.Format.nChannels, AFormat.Format.nSamplesPerSec);
}

void TALPPMMeter::GetMeterValue(float* const* AChannels, std::uint32_t ACount, std::size_t AFrames,
                                TALChannelReals& AValues) {
  // A negative half-life is passed to the follower as 0.
  FFollower.Measure(AChannels, ACount, AFrames, static_cast<std::uint32_t>(std::max(FHalfLife, 0)));
  AValues = FFollower.Values();
}

#include "audio_chain/ALQueuedAudioSinkPin.h"

#include "audio_chain/ALMultiInput.h"
#include "audio_chain/ALSampleStretch.h"

TALOWQueuedAudioSinkPin::TALOWQueuedAudioSinkPin(TALBasicMultiInput& AOwner, TOWPinDispatch ADispatch)
    : TALOWAudioSinkPin(&AOwner, std::move(ADispatch)),
      FOwner(AOwner),
      FBufferQueue(std::make_shared<TALSamplesQueue>()) {}

void TALOWQueuedAudioSinkPin::AddBuffer(std::shared_ptr<IALAudioBuffer> ABuffer) {
  FBufferQueue->Push(std::move(ABuffer));
  FDataAdded = true;
}

void TALOWQueuedAudioSinkPin::StartRate(const TALWaveFormatExtensible& AWaveFormat) {
  {
    std::lock_guard<std::mutex> guard(FFormatLock);
    FMasterPumpCounter = 0;
    FWaveFormat = AWaveFormat;
  }
  // What is left of an earlier stream must not play at the start of this one.
  FBufferQueue->Clear();
  FRunning = true;
  FStreaming = true;
}

void TALOWQueuedAudioSinkPin::Stop() {
  FDelayed = false;
  FIgnored = true;
  FStreaming = false;
  FEnoughSamples = false;
  FDataAdded = false;
  FBufferQueue->Clear();
}

void TALOWQueuedAudioSinkPin::StopFull() {
  Stop();
  FRunning = false;
}

TALWaveFormatExtensible TALOWQueuedAudioSinkPin::GetWaveFormat() const {
  std::lock_guard<std::mutex> guard(FFormatLock);
  return FWaveFormat;
}

void TALOWQueuedAudioSinkPin::CalculateSampleCount(std::uint32_t AOutputBufferSize, float AOutputRate) {
  FNeededSamples = ALNeededSamples(AOutputBufferSize, GetWaveFormat().Format.nSamplesPerSec, AOutputRate);
  FPrefillCount = ALPrefillSamples(FPrefillInterval, AOutputRate);
}

bool TALOWQueuedAudioSinkPin::IsReady() {
  if (FDelayed) {
    // A delayed input joins once it holds a whole buffer (or its stream ended); it never
    // holds the loop back.
    if (FRunning && (!FStreaming || FBufferQueue->GetCollectedSamples() >= FNeededSamples)) {
      FDelayed = false;
    }
    return true;
  }
  if (!FRunning) {
    return false;
  }
  if (!FStreaming) {
    return true;
  }
  return FBufferQueue->GetCollectedSamples() >= FNeededSamples || FPrefillCount > 0;
}

bool TALOWQueuedAudioSinkPin::IsStartReady() {
  if (FRunning || !IsConnected() || !FEnabled) {
    return true;
  }
  FIgnored = false;
  {
    // An upstream that will not stream answers with an ignore-stream message, which sets
    // FIgnored before the query returns.
    TSLUnlockAll unlocked(FOwner.GetLock());
    Notify(std::make_shared<TOWQueryStreamOperation>());
  }
  return FIgnored;
}

bool TALOWQueuedAudioSinkPin::IsActive() const { return FIgnored || (IsConnected() && FStreaming); }

void TALOWQueuedAudioSinkPin::MasterPump(const IOWNotifyOperation& AOperation, double AOutputRate) {
  if (!FRunning) {
    return;
  }
  int requests = 0;
  {
    std::lock_guard<std::mutex> guard(FFormatLock);
    const double step = AOutputRate == 0 ? 1.0 : FWaveFormat.Format.nSamplesPerSec / AOutputRate;
    FMasterPumpCounter += step;
    while (FMasterPumpCounter >= 1) {
      FMasterPumpCounter -= 1;
      ++requests;
    }
  }
  for (int i = 0; i < requests; ++i) {
    Notify(AOperation);
  }
}

bool TALOWQueuedAudioSinkPin::StretchLoadBuffer(IALAudioBuffer& ATarget) {
  const std::uint32_t needed = FNeededSamples;
  const TALWaveFormatExtensible format = GetWaveFormat();
  if (needed == 0 || format.Format.nChannels == 0) {
    // Nothing can be taken: the output must still be defined.
    ATarget.Zero();
    return false;
  }
  if (FPrefillCount > 0) {
    FPrefillCount -= static_cast<std::int32_t>(needed);
    return false;
  }
  FEnoughSamples = true;
  // The queue's copy pairs channels by speaker, which would leave a mono input on one
  // speaker; a mono input goes through the index mapping, which feeds every channel.
  const bool monoToMany = format.Format.nChannels == 1 && ATarget.GetChannels() > 1;
  if (ATarget.GetSize() == needed && !monoToMany) {
    return FBufferQueue->Pop(ATarget);
  }
  if (FBufferQueue->GetCollectedSamples() < needed) {
    return false;
  }
  const auto extracted = TALAudioBuffer::CreateSizeEx(
      static_cast<std::int32_t>(format.Format.nSamplesPerSec), static_cast<std::int32_t>(ATarget.GetBitsPerSample()),
      format.Format.nChannels, static_cast<std::int32_t>(needed), TALSpeakers::FromMask(format.dwChannelMask));
  if (!FBufferQueue->Pop(*extracted)) {
    return false;
  }
  ALStretchSamples(*extracted, ATarget);
  return true;
}

void TALOWQueuedAudioSinkPin::SetEnabled(bool AValue) {
  std::lock_guard<ISLLock> guard(FOwner.GetLock());
  if (FEnabled == AValue) {
    return;
  }
  FEnabled = AValue;
  FOwner.PinEnabledChanged(*this);
}

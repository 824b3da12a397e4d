#include "audio_chain/ALQueuedAudioSinkPin.h"

#include <algorithm>

#include "audio_chain/ALMultiInput.h"
#include "audio_chain/ALSampleStretch.h"

TALOWQueuedAudioSinkPin::TALOWQueuedAudioSinkPin(TALBasicMultiInput& AOwner, TOWPinDispatch ADispatch)
    : TALOWAudioSinkPin(&AOwner, std::move(ADispatch)),
      FOwner(AOwner),
      FBufferQueue(std::make_shared<TALSamplesQueue>()) {}

bool TALOWQueuedAudioSinkPin::AddBuffer(std::shared_ptr<IALAudioBuffer> ABuffer) {
  if (!FBufferQueue->Push(std::move(ABuffer))) {
    return false;
  }
  FDataAdded = true;
  return true;
}

void TALOWQueuedAudioSinkPin::StartRate(const TALWaveFormatExtensible& AWaveFormat) {
  {
    std::lock_guard<std::mutex> guard(FFormatLock);
    FMasterPumpCounter = 0;
    std::uint32_t ended = 0;
    for (const TEndedSegment& segment : FEnded) {
      ended += segment.Frames;
    }
    // Everything queued now belongs to earlier streams: the producer sends its start first.
    const std::uint32_t held = FBufferQueue->GetCollectedSamples();
    const std::uint32_t previous = held > ended ? held - ended : 0;
    if (FWaveFormat.Format.nChannels == 0 || FWaveFormat.Format.nSamplesPerSec == 0) {
      // No earlier stream: data without a format cannot be played.
      FBufferQueue->Clear();
      FEnded.clear();
    } else if (previous != 0 && !ALSameStreamFormat(FWaveFormat, AWaveFormat)) {
      FEnded.push_back({FWaveFormat, previous});
    }
    FWaveFormat = AWaveFormat;
  }
  FBufferQueue->SetAccepting(true);
  FRunning = true;
  FStreaming = true;
}

void TALOWQueuedAudioSinkPin::Stop() {
  EndStream();
  FBehindTail = false;
  std::lock_guard<std::mutex> guard(FFormatLock);
  FBufferQueue->Clear();
  FEnded.clear();
}

void TALOWQueuedAudioSinkPin::EndStream() {
  FDelayed = false;
  FIgnored = true;
  FStreaming = false;
  FEnoughSamples = false;
  FDataAdded = false;
  FBufferQueue->SetAccepting(false);
}

void TALOWQueuedAudioSinkPin::StopFull() {
  Stop();
  FRunning = false;
}

std::uint32_t TALOWQueuedAudioSinkPin::GetEndedFrames() const {
  std::lock_guard<std::mutex> guard(FFormatLock);
  std::uint32_t frames = 0;
  for (const TEndedSegment& segment : FEnded) {
    frames += segment.Frames;
  }
  return frames;
}

bool TALOWQueuedAudioSinkPin::HoldsTail() const {
  return (!FStreaming && FBufferQueue->GetCollectedSamples() > 0) || GetEndedFrames() > 0;
}

TALWaveFormatExtensible TALOWQueuedAudioSinkPin::GetWaveFormat() const {
  std::lock_guard<std::mutex> guard(FFormatLock);
  return FWaveFormat;
}

void TALOWQueuedAudioSinkPin::CalculateSampleCount(std::uint32_t AOutputBufferSize, float AOutputRate) {
  {
    std::lock_guard<std::mutex> guard(FFormatLock);
    FOutputBufferSize = AOutputBufferSize;
    FOutputRate = AOutputRate;
  }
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
  std::lock_guard<std::mutex> guard(FFormatLock);
  if (!FEnded.empty()) {
    // An ended stream in another format plays out first, in its own format; its last part
    // is padded with silence rather than mixed with the next stream's frames.
    TEndedSegment& segment = FEnded.front();
    const std::uint32_t needed = ALNeededSamples(FOutputBufferSize, segment.Format.Format.nSamplesPerSec, FOutputRate);
    std::uint32_t taken = 0;
    if (needed != 0 && segment.Format.Format.nChannels != 0) {
      taken = LoadFrames(ATarget, segment.Format, needed, segment.Frames, true);
    }
    if (taken == 0) {
      // Frames that cannot be played in this output are dropped with the segment.
      if (segment.Frames != 0) {
        const auto drop = TALAudioBuffer::CreateSizeEx(static_cast<std::int32_t>(segment.Format.Format.nSamplesPerSec),
                                                       static_cast<std::int32_t>(ATarget.GetBitsPerSample()),
                                                       std::max<std::uint32_t>(1, segment.Format.Format.nChannels),
                                                       static_cast<std::int32_t>(segment.Frames),
                                                       TALSpeakers::FromMask(segment.Format.dwChannelMask));
        FBufferQueue->Pop(*drop);
      }
      FEnded.pop_front();
      ATarget.Zero();
      return false;
    }
    segment.Frames -= taken;
    if (segment.Frames == 0) {
      FEnded.pop_front();
    }
    return true;
  }
  const std::uint32_t needed = FNeededSamples;
  if (needed == 0 || FWaveFormat.Format.nChannels == 0) {
    // Nothing can be taken: the output must still be defined.
    ATarget.Zero();
    return false;
  }
  if (FPrefillCount > 0) {
    FPrefillCount -= static_cast<std::int32_t>(needed);
    return false;
  }
  FEnoughSamples = true;
  // The last part of an ended stream is played, padded with silence.
  return LoadFrames(ATarget, FWaveFormat, needed, FBufferQueue->GetCollectedSamples(), !FStreaming) != 0;
}

std::uint32_t TALOWQueuedAudioSinkPin::LoadFrames(IALAudioBuffer& ATarget, const TALWaveFormatExtensible& AFormat,
                                                  std::uint32_t ANeeded, std::uint32_t AAvailable, bool APartialOk) {
  std::uint32_t take = ANeeded;
  if (AAvailable < ANeeded) {
    if (!APartialOk || AAvailable == 0) {
      return 0;
    }
    take = AAvailable;
  }
  // The queue's copy pairs channels by speaker, which would leave a mono input on one
  // speaker; a mono input goes through the index mapping, which feeds every channel.
  const bool monoToMany = AFormat.Format.nChannels == 1 && ATarget.GetChannels() > 1;
  const bool direct = ATarget.GetSize() == ANeeded && !monoToMany;
  if (direct && take == ANeeded) {
    return FBufferQueue->Pop(ATarget) ? take : 0;
  }
  const auto newBuffer = [&](std::uint32_t AFrames) {
    return TALAudioBuffer::CreateSizeEx(
        static_cast<std::int32_t>(AFormat.Format.nSamplesPerSec), static_cast<std::int32_t>(ATarget.GetBitsPerSample()),
        AFormat.Format.nChannels, static_cast<std::int32_t>(AFrames), TALSpeakers::FromMask(AFormat.dwChannelMask));
  };
  std::shared_ptr<TALAudioBuffer> extracted = newBuffer(take);
  if (!FBufferQueue->Pop(*extracted)) {
    return 0;
  }
  if (take < ANeeded) {
    const std::shared_ptr<TALAudioBuffer> padded = newBuffer(ANeeded);
    padded->Zero();
    extracted->CopyTo(0, *padded, 0, take);
    extracted = padded;
  }
  if (direct) {
    extracted->CopyTo(0, ATarget, 0, ANeeded);
  } else {
    ALStretchSamples(*extracted, ATarget);
  }
  return take;
}

void TALOWQueuedAudioSinkPin::SetEnabled(bool AValue) {
  std::lock_guard<ISLLock> guard(FOwner.GetLock());
  if (FEnabled == AValue) {
    return;
  }
  FEnabled = AValue;
  FOwner.PinEnabledChanged(*this);
}

#pragma once
// The queued input pin of a multi-input component (the mixer): what its producer pushes waits
// in a samples queue until the send loop takes one output buffer's worth of it, stretched to
// the output's rate and channels.
//
// Every message the pin receives goes to its owner's SinkDispatch. The state flags are written
// under the owner's locks and read by the send loop under the output lock; they are atomic so
// either side may read them. AddBuffer may wait for room in the queue: call it without holding
// the owner's locks.
//
// Ends of streams: an input's stop (EndStream) keeps what is queued and the send loop plays it
// out, the last part of a buffer padded with silence. A next stream in the same format queues
// right behind it, so two streams in a row reach the output whole and without a gap; one in
// another format first lets the old stream's frames play out in their own format. A stream
// that starts while another input still holds such a tail waits behind it (BehindTail), so
// one input's end and the next input's start are never summed. Stop (the owner's Stop) drops
// everything. Between a stop and the next start the input takes no data: a producer still
// sending is never made to wait.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALSamplesQueue.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALWaveFormat.h"

class TALBasicMultiInput;

class TALOWQueuedAudioSinkPin : public TALOWAudioSinkPin {
 public:
  TALOWQueuedAudioSinkPin(TALBasicMultiInput& AOwner, TOWPinDispatch ADispatch);

  // Pushes into the queue (may wait while it is full) and marks that data arrived. False
  // when the input takes no data (stopped): the buffer is dropped at once.
  bool AddBuffer(std::shared_ptr<IALAudioBuffer> ABuffer);
  // A new stream on this input: its format. What an ended stream left queued stays ahead
  // of it; data queued before any stream is dropped.
  void StartRate(const TALWaveFormatExtensible& AWaveFormat);
  // The owner stops: ignored, not streaming, the queue emptied and closed to data until the
  // next start (which wakes a waiting producer, whose buffer is dropped). Stays Running.
  void Stop();
  // The input's stream ended: as Stop, but what is queued stays and is played out.
  void EndStream();
  // Stop, and no longer Running.
  void StopFull();
  // Input frames per output buffer, and the prefill, for an output of AOutputRate.
  void CalculateSampleCount(std::uint32_t AOutputBufferSize, float AOutputRate);
  // Whether the send loop may go on without waiting for this input.
  bool IsReady();
  // Whether the output format can be settled as far as this input goes; asks upstream
  // (query stream) when it has not started yet. Called with the owner's input lock held.
  bool IsStartReady();
  bool IsActive() const;
  // Passes the master pump request upstream once per output-rate step (fractional counts
  // carry over). Call without the owner's locks.
  void MasterPump(const IOWNotifyOperation& AOperation, double AOutputRate);
  // Loads one output buffer's worth into ATarget (the output's size and format). False when
  // nothing was taken (prefill, too little data); ATarget is then unspecified except when
  // no samples are needed at all, where it is silenced.
  bool StretchLoadBuffer(IALAudioBuffer& ATarget);

  bool GetEnabled() const { return FEnabled; }
  // On a change while the owner's output runs, the sample counts are worked out again.
  void SetEnabled(bool AValue);
  std::uint32_t GetMaxSamples() const { return FBufferQueue->GetMaxSamples(); }
  void SetMaxSamples(std::uint32_t AValue) { FBufferQueue->SetMaxSamples(AValue); }
  std::uint32_t GetPrefillInterval() const { return FPrefillInterval; }
  void SetPrefillInterval(std::uint32_t AValue) { FPrefillInterval = AValue; }

  const std::shared_ptr<IALSamplesQueue>& GetBufferQueue() const { return FBufferQueue; }
  TALWaveFormatExtensible GetWaveFormat() const;
  std::uint32_t GetNeededSamples() const { return FNeededSamples; }
  std::int32_t GetPrefillCount() const { return FPrefillCount; }

  bool GetRunning() const { return FRunning; }
  bool GetStreaming() const { return FStreaming; }
  bool GetIgnored() const { return FIgnored; }
  void SetIgnored(bool AValue) { FIgnored = AValue; }
  bool GetDataAdded() const { return FDataAdded; }
  bool GetDelayed() const { return FDelayed; }
  void SetDelayed(bool AValue) { FDelayed = AValue; }
  bool GetEnoughSamples() const { return FEnoughSamples; }
  // Frames of ended streams in another format, queued ahead of the current stream.
  std::uint32_t GetEndedFrames() const;
  // Frames of an ended stream are still queued: the whole queue once the stream has ended,
  // or ended streams in another format ahead of the current one.
  bool HoldsTail() const;
  // The stream started while another input held a tail: it is neither mixed nor waited for
  // until that tail has played out. The owner sets and clears it.
  bool GetBehindTail() const { return FBehindTail; }
  void SetBehindTail(bool AValue) { FBehindTail = AValue; }

 private:
  // Frames of an ended stream in another format, at the head of the queue.
  struct TEndedSegment {
    TALWaveFormatExtensible Format;
    std::uint32_t Frames;
  };
  // Takes up to ANeeded frames of AFormat (fewer only when APartialOk) into ATarget; under
  // FFormatLock. Returns the frames taken (0: nothing).
  std::uint32_t LoadFrames(IALAudioBuffer& ATarget, const TALWaveFormatExtensible& AFormat, std::uint32_t ANeeded,
                           std::uint32_t AAvailable, bool APartialOk);

  TALBasicMultiInput& FOwner;
  std::atomic<std::uint32_t> FNeededSamples{0};
  const std::shared_ptr<IALSamplesQueue> FBufferQueue;
  std::atomic<bool> FEnabled{true};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FStreaming{false};
  // FWaveFormat, FEnded, the output's size and rate and FMasterPumpCounter; taken before the
  // queue's own lock, never while pushing.
  mutable std::mutex FFormatLock;
  TALWaveFormatExtensible FWaveFormat{};
  std::deque<TEndedSegment> FEnded;
  std::uint32_t FOutputBufferSize = 0;
  float FOutputRate = 0;
  std::atomic<bool> FIgnored{false};
  std::atomic<bool> FDataAdded{false};
  std::atomic<bool> FDelayed{false};
  std::atomic<bool> FEnoughSamples{false};
  std::atomic<bool> FBehindTail{false};
  std::atomic<std::int32_t> FPrefillCount{0};
  std::atomic<std::uint32_t> FPrefillInterval{0};
  double FMasterPumpCounter = 0;
};

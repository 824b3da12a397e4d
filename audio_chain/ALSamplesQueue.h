#pragma once
// The queue behind each mixer input: audio buffers in arrival order, taken out in runs of
// exactly the size the consumer asks for. Counts are frames (samples per channel).
//
// A producer's Push waits while the queue holds more than MaxSamples (the test comes before
// the append, so one buffer may take it past the limit); it is woken by every Pop and Clear
// and re-checks at least once a second, without time-out. Push takes no lock of its caller:
// call it without holding a lock the consumer or a setter needs.
//
// A queue that no longer accepts (its input stopped) drops what is pushed at once, also a
// buffer whose producer was waiting for room, so a producer never waits on a consumer that
// has stopped taking.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "audio_chain/ALSimpleAudioBuffer.h"

class IALSamplesQueue {
 public:
  virtual ~IALSamplesQueue() = default;
  virtual std::uint32_t GetCollectedSamples() const = 0;
  virtual std::uint32_t GetMaxSamples() const = 0;
  virtual void SetMaxSamples(std::uint32_t AValue) = 0;
  // False when the buffer was dropped (the queue does not accept).
  virtual bool Push(std::shared_ptr<IALAudioBuffer> ABuffer) = 0;
  // Fills all of ATarget (from its first frame, through the buffer copy) or, when fewer
  // frames are held, nothing.
  virtual bool Pop(IALAudioBuffer& ATarget) = 0;
  virtual void Clear() = 0;
  // Whether pushed buffers are taken (true at creation); what is held stays either way.
  virtual bool GetAccepting() const = 0;
  virtual void SetAccepting(bool AValue) = 0;
};

class TALSamplesQueue final : public IALSamplesQueue {
 public:
  static constexpr std::uint32_t DefaultMaxSamples = 10000;

  std::uint32_t GetCollectedSamples() const override;
  std::uint32_t GetMaxSamples() const override;
  void SetMaxSamples(std::uint32_t AValue) override;
  bool Push(std::shared_ptr<IALAudioBuffer> ABuffer) override;
  bool Pop(IALAudioBuffer& ATarget) override;
  void Clear() override;
  bool GetAccepting() const override;
  void SetAccepting(bool AValue) override;

  // Producers waiting in Push now (tests wait for this to see a producer blocked).
  std::uint32_t GetWaitingProducers() const;

 private:
  mutable std::mutex FSection;
  std::condition_variable FPulled;
  std::deque<std::shared_ptr<IALAudioBuffer>> FBuffers;
  std::uint32_t FCollectedSamples = 0;
  std::uint32_t FExtractOffset = 0;
  std::uint32_t FMaxSamples = DefaultMaxSamples;
  std::uint32_t FWaiting = 0;
  bool FAccepting = true;
};

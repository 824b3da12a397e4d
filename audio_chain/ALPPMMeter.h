#pragma once
// Level meters: audio sinks that measure each channel of their input once per period and
// report the values on one real-valued output pin per channel and through OnValueChange on
// the user-interface thread. TALPPMMeter is the peak programme meter.
//
// Measurement runs on the thread that delivers the data, under the input lock; settings are
// guarded stores under the component lock (input, then output). The meter passes nothing on
// and neither forwards nor answers pump requests.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALMeterCore.h"
#include "audio_chain/ALWaveFormat.h"
#include "platform/pack/OWValuePins.h"
#include "platform/pack/SLComponents.h"

// How value batches reach the user-interface thread: stNone calls the handler on the
// measuring thread; stSingleBuffer keeps at most one pending batch, the newest; stQueue
// queues every batch.
enum TSLSynchronizeType : int { stNone, stSingleBuffer, stQueue };

using TALMeterValueChangeEvent =
    std::function<void(TObject* Sender, int AChannel, double AValue, double AMin, double AMax)>;

class TALCommonMeter : public TLPInputOutputLockComponent {
 public:
  static constexpr int MaxChannels = static_cast<int>(kALMeterMaxChannels);

  explicit TALCommonMeter(TComponent* AOwner = nullptr);
  ~TALCommonMeter() override;

  TALOWAudioSinkPin& GetInputPin() { return FInputPin; }
  // One pin per channel; CountChannels of them.
  TOWRealValueWithRangeSourcePin& GetOutputPin(int AIndex);

  TALValueMode GetMode() const { return LockedRead(FMode); }
  void SetMode(TALValueMode AValue) { GuardedSet(FMode, AValue); }
  int GetCountChannels() const;
  // Limited to 1 .. 32; pins are removed from the end or appended.
  void SetCountChannels(int AValue);
  TSLSynchronizeType GetSynchronizeType() const { return LockedRead(FSynchronizeType); }
  void SetSynchronizeType(TSLSynchronizeType AValue) { GuardedSet(FSynchronizeType, AValue); }
  std::uint32_t GetPeriod() const { return LockedRead(FTimePeriod); }
  void SetPeriod(std::uint32_t AValue) { SetTimePeriod(AValue); }
  TALMeterValueChangeEvent GetValueChange() const { return LockedRead(FOnValueChange); }
  void SetValueChange(TALMeterValueChangeEvent AValue);

  // Frames per period for the running stream (at least 1).
  std::uint32_t GetBufferSize() const;
  int GetActiveChannels() const;

 protected:
  // The start of a stream.
  virtual void Reset(const TALWaveFormatExtensible& AFormat);
  virtual void Stop();
  virtual void ProcessQueue();
  virtual void InitBuffers();
  // Measures AFrames floats of each of the first ACount channels (they may be changed in place)
  // into AValues.
  virtual void GetMeterValue(float* const* AChannels, std::uint32_t ACount, std::size_t AFrames,
                             TALChannelReals& AValues) = 0;
  virtual void SetTimePeriod(std::uint32_t AValue);

  const TALWaveFormatExtensible& GetWaveFormat() const { return FWaveFormat; }

 private:
  TOWNotifyResult SinkDispatch(const IOWNotifyOperation& AOperation);
  void UpdateRunningChannelCount();
  void DropNotifications();
  void Deliver(int ACount, const TALChannelReals& AValues, TALMeterRange ARange);

  TALOWAudioSinkPin FInputPin;
  std::vector<std::unique_ptr<TOWRealValueWithRangeSourcePin>> FOutputPins;
  TALValueMode FMode = vmLinear;
  TSLSynchronizeType FSynchronizeType = stSingleBuffer;
  std::uint32_t FTimePeriod = 100;
  TALMeterValueChangeEvent FOnValueChange;
  TALWaveFormatExtensible FWaveFormat{};
  double FMax = 0.0;
  int FRunningChannelCount = 0;
  TALMeterSamples FSamples;
};

class TALPPMMeter : public TALCommonMeter {
 public:
  explicit TALPPMMeter(TComponent* AOwner = nullptr);

  int GetHalfLife() const { return LockedRead(FHalfLife); }
  void SetHalfLife(int AValue) { GuardedSet(FHalfLife, AValue); }

 protected:
  void Reset(const TALWaveFormatExtensible& AFormat) override;
  void GetMeterValue(float* const* AChannels, std::uint32_t ACount, std::size_t AFrames,
                     TALChannelReals& AValues) override;

 private:
  int FHalfLife = 1000;
  TALPPMFollower FFollower;
};

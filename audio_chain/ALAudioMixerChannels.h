#pragma once
// The channels of an audio mixer: one item per input, each owning its input pin, with the
// input's gain and settings. Item i owns input pin i.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_chain/ALQueuedAudioSinkPin.h"
#include "platform/pack/SLComponents.h"

class TALAudioMixer;

// Whether the mixer waits for data on this input before it sends anything.
enum TSLMixerChannelWaitType : int { cwNone, cwStart };

// The item's own lock (TLockCollectionItem::GetLock) guards its gain and wait setting only;
// the input pin's settings have their own locks, and the stop lock is held while the item
// disconnects its pin.
class TALAudioMixerChannelItem : public TLockCollectionItem {
 public:
  explicit TALAudioMixerChannelItem(TALAudioMixer& AMixer);
  ~TALAudioMixerChannelItem() override;

  // Linear gain, read for every mixed buffer.
  double GetCoefficient() const { return LockedRead(FCoefficient); }
  void SetCoefficient(double AValue) { GuardedSet(FCoefficient, AValue); }
  bool GetEnabled() const { return FInputPin->GetEnabled(); }
  void SetEnabled(bool AValue) { FInputPin->SetEnabled(AValue); }
  TSLMixerChannelWaitType GetWaitForDataBefore() const { return LockedRead(FWaitForActiveBefore); }
  void SetWaitForDataBefore(TSLMixerChannelWaitType AValue) { GuardedSet(FWaitForActiveBefore, AValue); }
  // Milliseconds of output the input holds back at its start.
  std::uint32_t GetPrefillInterval() const { return FInputPin->GetPrefillInterval(); }
  void SetPrefillInterval(std::uint32_t AValue);
  // The input queue's limit, in frames.
  std::uint32_t GetMaxSamples() const { return FInputPin->GetMaxSamples(); }
  void SetMaxSamples(std::uint32_t AValue);
  TALOWQueuedAudioSinkPin& GetInputPin() const { return *FInputPin; }

 private:
  TALAudioMixer& FMixer;
  std::unique_ptr<TALOWQueuedAudioSinkPin> FInputPin;
  double FCoefficient = 1;
  TSLMixerChannelWaitType FWaitForActiveBefore = cwNone;
};

class TALAudioMixerChannels {
 public:
  explicit TALAudioMixerChannels(TALAudioMixer& AMixer) : FMixer(AMixer) {}
  ~TALAudioMixerChannels();
  TALAudioMixerChannels(const TALAudioMixerChannels&) = delete;
  TALAudioMixerChannels& operator=(const TALAudioMixerChannels&) = delete;

  TALAudioMixerChannelItem& Add();
  void Delete(std::size_t AIndex);
  void Clear();
  std::size_t Count() const { return FItems.size(); }
  bool IsEmpty() const { return FItems.empty(); }
  TALAudioMixerChannelItem& operator[](std::size_t AIndex) const { return *FItems.at(AIndex); }
  // Moves item AFrom (and its input pin) to AIndex.
  void SetIndex(std::size_t AFrom, std::size_t AIndex);
  // Taken by the mixer while it mixes; item changes wait for it.
  TSLLock& GetLock() const { return FLock; }

 private:
  TALAudioMixer& FMixer;
  mutable TSLLock FLock;
  std::vector<std::unique_ptr<TALAudioMixerChannelItem>> FItems;
};

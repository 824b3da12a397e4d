/*
 * Each channel item owns one queued input pin created and destroyed through the mixer. The
 * collection adds, deletes and reorders items under the mixer's component lock first and then its
 * own lock, keeping the mixer's pin list in item order.
 */
#include "audio_chain/ALAudioMixerChannels.h"

#include "audio_chain/ALAudioMixer.h"

TALAudioMixerChannelItem::TALAudioMixerChannelItem(TALAudioMixer& AMixer)
    : TLockCollectionItem(&AMixer), FMixer(AMixer), FInputPin(AMixer.QueuedPinCreateFunction()) {}

// Under the stop lock, the pin is disconnected before the mixer drops it from its lists.
TALAudioMixerChannelItem::~TALAudioMixerChannelItem() {
  std::lock_guard<TSLLock> stop(GetStopLock());
  FInputPin->Disconnect();
  FMixer.QueuedPinDestroyFunction(*FInputPin);
}

void TALAudioMixerChannelItem::SetPrefillInterval(std::uint32_t AValue) {
  std::lock_guard<TSLLock> guard(GetLock());
  FInputPin->SetPrefillInterval(AValue);
}

void TALAudioMixerChannelItem::SetMaxSamples(std::uint32_t AValue) { FInputPin->SetMaxSamples(AValue); }

TALAudioMixerChannels::~TALAudioMixerChannels() { Clear(); }

TALAudioMixerChannelItem& TALAudioMixerChannels::Add() {
  std::lock_guard<ISLLock> component(FMixer.GetLock());
  std::lock_guard<TSLLock> guard(FLock);
  FItems.push_back(std::make_unique<TALAudioMixerChannelItem>(FMixer));
  return *FItems.back();
}

// An index past the end does nothing.
void TALAudioMixerChannels::Delete(std::size_t AIndex) {
  std::unique_ptr<TALAudioMixerChannelItem> item;
  {
    std::lock_guard<ISLLock> component(FMixer.GetLock());
    std::lock_guard<TSLLock> guard(FLock);
    if (AIndex >= FItems.size()) {
      return;
    }
    item = std::move(FItems[AIndex]);
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(AIndex));
    // The pin leaves the lists before the mixer can see a channel list without its item.
    item.reset();
  }
}

// Deleting from the end shifts no remaining index, and each Delete takes both locks on its own.
void TALAudioMixerChannels::Clear() {
  while (!FItems.empty()) {
    Delete(FItems.size() - 1);
  }
}

// Moving item 0 to 2 swaps 0 with 1, then 1 with 2, so the item lands at 2 and items 1 and 2 move
// down to 0 and 1; an out-of-range index or an equal pair does nothing.
void TALAudioMixerChannels::SetIndex(std::size_t AFrom, std::size_t AIndex) {
  std::lock_guard<ISLLock> component(FMixer.GetLock());
  std::lock_guard<TSLLock> guard(FLock);
  if (AFrom >= FItems.size() || AIndex >= FItems.size() || AFrom == AIndex) {
    return;
  }
  // Pins and items move alike, so channel i always owns input pin i.
  const int step = AIndex > AFrom ? 1 : -1;
  for (std::size_t i = AFrom; i != AIndex; i += step) {
    FMixer.FInputPins.Exchange(i, i + step);
    std::swap(FItems[i], FItems[i + step]);
  }
}

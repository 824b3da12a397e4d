// Audio format settings: a settings group (channels, bits, sample rate, channel mask, and in
// the derived classes buffer size and enabled) that keeps a ready wave format record in step.
// It shares its owner's lock and calls the owner's change procedure once per real change;
// owners read the record (GetWaveFormat, a copy) when they start a stream.
//
//   TALAudioFormat FAudioFormat{this, [this] { DoChange(); }, GetOutputLock()};
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "audio_chain/ALWaveFormat.h"
#include "platform/pack/SLComponents.h"

class TALAudioFormatBasic : public TLockPersistent {
 public:
  // Starts at 2 channels, 16 bits, 11025 Hz, front left and right (no change notification).
  TALAudioFormatBasic(TObject* AOwnerProperty, std::function<void()> AOnChange, IChangeNotifyLock& ALock);

  std::uint32_t GetCountChannels() const;
  std::uint32_t GetBits() const;
  std::uint32_t GetSampleRate() const;
  TALSpeakers GetChannelMask() const;
  // The record, copied under the lock.
  TALWaveFormatExtensible GetWaveFormat() const;

  // The low 16 bits of the value, clamped to 1..32.
  void SetCountChannels(std::uint32_t AValue);
  void SetBits(std::uint32_t AValue);
  // A rate of 0 is refused (the stored rate stays): nothing downstream may divide by it.
  void SetSampleRate(std::uint32_t AValue);
  // Stored as given; not matched to the channel count.
  void SetChannelMask(TALSpeakers AValue);

  virtual void Assign(const TALAudioFormatBasic& ASource);

 protected:
  void CalculateFormat();

 private:
  // The record's fields are packed: they are read and written by value, never by reference.
  template <class F>
  auto Read(F AGet) const {
    std::lock_guard<ISLLock> guard(GetLock());
    return AGet();
  }
  // Under the lock: stores AValue when AGet() differs, then recalculates and notifies.
  template <class TGet, class TPut, class V>
  void Store(TGet AGet, TPut APut, V AValue);

  TALWaveFormatExtensible FWaveFormat{};
};

class TALAudioFormat : public TALAudioFormatBasic {
 public:
  using TALAudioFormatBasic::TALAudioFormatBasic;

  // Frames per buffer the owner produces; at least 1.
  std::uint32_t GetBufferSize() const { return LockedRead(FBufferSize); }
  void SetBufferSize(std::uint32_t AValue) { GuardedSet(FBufferSize, AValue < 1 ? 1u : AValue); }

  void Assign(const TALAudioFormatBasic& ASource) override;

 private:
  std::uint32_t FBufferSize = 1024;
};

class TALOptionalAudioFormat : public TALAudioFormat {
 public:
  using TALAudioFormat::TALAudioFormat;

  // Whether the owner uses these settings at all.
  bool GetEnabled() const { return LockedRead(FEnabled); }
  void SetEnabled(bool AValue) { GuardedSet(FEnabled, AValue); }

  void Assign(const TALAudioFormatBasic& ASource) override;

 private:
  bool FEnabled = false;
};

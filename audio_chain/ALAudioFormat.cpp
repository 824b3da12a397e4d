/*
 * Holds an extensible PCM wave format and recomputes its derived fields whenever a stored value
 * changes. Getters read through Read, and setters go through Store. Store holds the lock,
 * compares, writes, recalculates and raises the change callback only when the value really
 * differs. Assign copies field by field through the setters, and each subclass also copies its own
 * extra field when the source is of its kind.
 */
#include "audio_chain/ALAudioFormat.h"

#include <algorithm>

namespace {
// Keeps only the low 16 bits and clamps them to 1..32. For example, 0 gives 1, 48 gives 32, and
// 65538 gives 2, since only its low part counts.
std::uint16_t ClampLow16(std::uint32_t AValue) {
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(AValue & 0xFFFFu, 1, 32));
}
}  // namespace

TALAudioFormatBasic::TALAudioFormatBasic(TObject* AOwnerProperty, std::function<void()> AOnChange,
                                         IChangeNotifyLock& ALock)
    : TLockPersistent(AOwnerProperty, std::move(AOnChange), ALock) {
  // The defaults are 16-bit stereo at 11025 Hz on front left and right; CalculateFormat fills in
  // the remaining fields.
  FWaveFormat.Format.nChannels = 2;
  FWaveFormat.wValidBitsPerSample = 16;
  FWaveFormat.Format.nSamplesPerSec = 11025;
  FWaveFormat.dwChannelMask = TALSpeakers{spFrontLeft, spFrontRight}.Mask;
  CalculateFormat();
}

void TALAudioFormatBasic::CalculateFormat() {
  FWaveFormat.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // The container width comes from the valid bits, and block align and byte rate follow from it.
  // For example, 2 channels in 16-bit containers give 4-byte blocks, which at 44100 Hz make 176400
  // bytes per second.
  FWaveFormat.Format.wBitsPerSample = static_cast<std::uint16_t>(ALContainerBits(FWaveFormat.wValidBitsPerSample));
  FWaveFormat.Format.nBlockAlign =
      static_cast<std::uint16_t>(FWaveFormat.Format.nChannels * FWaveFormat.Format.wBitsPerSample / 8);
  FWaveFormat.Format.nAvgBytesPerSec = FWaveFormat.Format.nBlockAlign * FWaveFormat.Format.nSamplesPerSec;
  FWaveFormat.Format.cbSize = AL_EXTENSIBLE_CB_SIZE;
  FWaveFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
}

std::uint32_t TALAudioFormatBasic::GetCountChannels() const {
  return Read([this] { return FWaveFormat.Format.nChannels; });
}

std::uint32_t TALAudioFormatBasic::GetBits() const {
  return Read([this] { return FWaveFormat.wValidBitsPerSample; });
}

std::uint32_t TALAudioFormatBasic::GetSampleRate() const {
  return Read([this] { return FWaveFormat.Format.nSamplesPerSec; });
}

TALSpeakers TALAudioFormatBasic::GetChannelMask() const {
  return Read([this] { return TALSpeakers::FromMask(FWaveFormat.dwChannelMask); });
}

TALWaveFormatExtensible TALAudioFormatBasic::GetWaveFormat() const {
  return Read([this] { return FWaveFormat; });
}

template <class TGet, class TPut, class V>
void TALAudioFormatBasic::Store(TGet AGet, TPut APut, V AValue) {
  // The lock is held across the compare, the write, CalculateFormat and DoChange, so the change
  // callback runs while the lock is held.
  std::lock_guard<ISLLock> guard(GetLock());
  if (AGet() == AValue) {
    return;
  }
  APut(AValue);
  CalculateFormat();
  DoChange();
}

void TALAudioFormatBasic::SetCountChannels(std::uint32_t AValue) {
  Store([this] { return FWaveFormat.Format.nChannels; }, [this](std::uint16_t v) { FWaveFormat.Format.nChannels = v; },
        ClampLow16(AValue));
}

void TALAudioFormatBasic::SetBits(std::uint32_t AValue) {
  Store([this] { return FWaveFormat.wValidBitsPerSample; },
        [this](std::uint16_t v) { FWaveFormat.wValidBitsPerSample = v; }, ClampLow16(AValue));
}

void TALAudioFormatBasic::SetSampleRate(std::uint32_t AValue) {
  // A zero rate is ignored, and any other rate is stored without clamping.
  if (AValue == 0) {
    return;
  }
  Store([this] { return FWaveFormat.Format.nSamplesPerSec; },
        [this](std::uint32_t v) { FWaveFormat.Format.nSamplesPerSec = v; }, AValue);
}

void TALAudioFormatBasic::SetChannelMask(TALSpeakers AValue) {
  Store([this] { return FWaveFormat.dwChannelMask; }, [this](std::uint32_t v) { FWaveFormat.dwChannelMask = v; },
        AValue.Mask);
}

void TALAudioFormatBasic::Assign(const TALAudioFormatBasic& ASource) {
  if (&ASource == this) {
    return;
  }
  // Each setter may raise its own change, so one Assign can raise up to four notifications, in the
  // order channels, bits, rate, mask.
  SetCountChannels(ASource.GetCountChannels());
  SetBits(ASource.GetBits());
  SetSampleRate(ASource.GetSampleRate());
  SetChannelMask(ASource.GetChannelMask());
}

void TALAudioFormat::Assign(const TALAudioFormatBasic& ASource) {
  TALAudioFormatBasic::Assign(ASource);
  // The buffer size is copied only when the source is also a TALAudioFormat; a basic source leaves
  // it as it was.
  if (const auto* format = dynamic_cast<const TALAudioFormat*>(&ASource)) {
    SetBufferSize(format->GetBufferSize());
  }
}

void TALOptionalAudioFormat::Assign(const TALAudioFormatBasic& ASource) {
  TALAudioFormat::Assign(ASource);
  if (const auto* format = dynamic_cast<const TALOptionalAudioFormat*>(&ASource)) {
    SetEnabled(format->GetEnabled());
  }
}

/*
 * Implements the graphic equalizer's bands, the band collection and the filter component that runs
 * them. Every band setter and every collection edit takes the equalizer's component lock and calls
 * Recalc, which only raises a flag while a stream is open. Stream start designs taps from the
 * bands at the stream's rate and starts the per-stream filter, and stream stop frees it. The
 * filtering path passes a buffer on when no stream is open, when the buffer's layout differs from
 * the started format, or when at most one band is active. Otherwise it applies any pending
 * redesign and then filters the output buffer in place.
 */
#include "audio_chain/ALGraphicEqualizer.h"

#include <algorithm>
#include <mutex>

// ---- band -----------------------------------------------------------------------------------

TALGraphicEqualizerChannelItem::TALGraphicEqualizerChannelItem(TALGraphicEqualizer& AOwner, double AFrequency)
    : FOwner(AOwner), FFrequency(AFrequency) {}

double TALGraphicEqualizerChannelItem::GetCoefficient() const { return SLLockedRead(FOwner.GetLock(), FCoefficient); }

void TALGraphicEqualizerChannelItem::SetCoefficient(double AValue) {
  SLGuardedSet(FOwner.GetLock(), FCoefficient, AValue, [this] { FOwner.Recalc(); });
}

double TALGraphicEqualizerChannelItem::GetFrequency() const { return SLLockedRead(FOwner.GetLock(), FFrequency); }

void TALGraphicEqualizerChannelItem::SetFrequency(double AValue) {
  SLGuardedSet(FOwner.GetLock(), FFrequency, AValue, [this] { FOwner.Recalc(); });
}

bool TALGraphicEqualizerChannelItem::GetEnabled() const { return SLLockedRead(FOwner.GetLock(), FEnabled); }

void TALGraphicEqualizerChannelItem::SetEnabled(bool AValue) {
  SLGuardedSet(FOwner.GetLock(), FEnabled, AValue, [this] { FOwner.Recalc(); });
}

// ---- bands ----------------------------------------------------------------------------------

TALGraphicEqualizerChannelItem& TALGraphicEqualizerChannels::Add() {
  std::lock_guard<ISLLock> guard(FOwner.GetLock());
  // Frequencies double from 31.25 Hz: four Adds on an empty collection give 31.25, 62.5, 125 and
  // 250 Hz, and a fifth gives 500 Hz.
  const double frequency = FItems.empty() ? 31.25 : FItems.back()->FFrequency * 2.0;
  FItems.push_back(std::make_unique<TALGraphicEqualizerChannelItem>(FOwner, frequency));
  FOwner.Recalc();
  return *FItems.back();
}

void TALGraphicEqualizerChannels::Delete(std::size_t AIndex) {
  std::lock_guard<ISLLock> guard(FOwner.GetLock());
  // An index past the end is ignored without a recalc, whereas GetItem throws std::out_of_range
  // through at().
  if (AIndex >= FItems.size()) return;
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(AIndex));
  FOwner.Recalc();
}

void TALGraphicEqualizerChannels::Clear() {
  std::lock_guard<ISLLock> guard(FOwner.GetLock());
  FItems.clear();
  FOwner.Recalc();
}

std::size_t TALGraphicEqualizerChannels::GetCount() const {
  std::lock_guard<ISLLock> guard(FOwner.GetLock());
  return FItems.size();
}

TALGraphicEqualizerChannelItem& TALGraphicEqualizerChannels::GetItem(std::size_t AIndex) {
  std::lock_guard<ISLLock> guard(FOwner.GetLock());
  return *FItems.at(AIndex);
}

int TALGraphicEqualizerChannels::GetActiveCount() const {
  std::lock_guard<ISLLock> guard(FOwner.GetLock());
  return ALEqualizerActiveCount(FOwner.Bands());
}

// ---- equalizer ------------------------------------------------------------------------------

TALGraphicEqualizer::TALGraphicEqualizer(TComponent* AOwner) : TALCommonFilter(AOwner), FChannels(*this) {}

TALGraphicEqualizer::~TALGraphicEqualizer() = default;

void TALGraphicEqualizer::SetOrder(int AValue) {
  // Worked values: 2 becomes 5, 40 becomes 41, and 41 stays 41.
  AValue = std::max(AValue, 5);
  if (AValue % 2 == 0) ++AValue;
  GuardedSet(FOrder, AValue, [this] { Recalc(); });
}

void TALGraphicEqualizer::SetWindowType(TSLWindowType AValue) {
  GuardedSet(FWindowType, AValue, [this] { Recalc(); });
}

void TALGraphicEqualizer::SetAlpha(double AValue) {
  GuardedSet(FAlpha, AValue, [this] { Recalc(); });
}

double TALGraphicEqualizer::GetTap(int AIndex) const {
  std::lock_guard<ISLLock> guard(GetLock());
  return FTaps.at(static_cast<std::size_t>(AIndex));
}

int TALGraphicEqualizer::GetTapsCount() const {
  std::lock_guard<ISLLock> guard(GetLock());
  return static_cast<int>(FTaps.size());
}

void TALGraphicEqualizer::Recalc() {
  std::lock_guard<ISLLock> guard(GetLock());
  // With no stream open nothing is flagged, because Init designs from the current settings when
  // the next stream starts.
  if (FOpened) FNeedsRecalc = true;
}

std::vector<TALEqualizerBand> TALGraphicEqualizer::Bands() const {
  std::vector<TALEqualizerBand> bands;
  bands.reserve(FChannels.FItems.size());
  // Reads the band fields without taking a lock, so callers must already hold the component lock
  // (as Init does) or the output lock (as filtering does).
  for (const auto& item : FChannels.FItems) bands.push_back({item->FFrequency, item->FCoefficient, item->FEnabled});
  return bands;
}

std::vector<double> TALGraphicEqualizer::Design() const {
  return ALDesignEqualizerTaps(Bands(), FOrder, FWindowType, FAlpha, FWaveFormat.Format.nSamplesPerSec);
}

TOWNotifyResult TALGraphicEqualizer::AudioStreamStart(const IOWNotifyOperation& AOperation) {
  const TOWNotifyResult result = TALCommonFilter::AudioStreamStart(AOperation);
  // The base class handles the start first, and the design then reads FWaveFormat as it stands
  // after that call.
  Init();
  return result;
}

void TALGraphicEqualizer::Init() {
  std::lock_guard<ISLLock> guard(GetLock());
  // Clears any earlier stream's states and pending flag, so a start that arrives without a stop
  // still begins fresh.
  IntStreamStop();
  FTaps = Design();
  FFilter.Start({FWaveFormat.Format.nChannels, FWaveFormat.Format.wBitsPerSample, FWaveFormat.Format.nSamplesPerSec},
                FTaps);
  FOpened = true;
}

void TALGraphicEqualizer::StreamStop() {
  TALCommonFilter::StreamStop();
  std::lock_guard<ISLLock> guard(GetLock());
  IntStreamStop();
}

void TALGraphicEqualizer::IntStreamStop() {
  FOpened = false;
  FNeedsRecalc = false;
  FFilter.Stop();
}

void TALGraphicEqualizer::FilterInternalOperation(const std::shared_ptr<IALAudioBuffer>& AInBuffer,
                                                  std::shared_ptr<IALAudioBuffer>& AOutBuffer, bool&) {
  // Runs under the output lock: settings and output-lock state may be read and written here.
  if (!FOpened || !FFilter.Opened()) {
    AOutBuffer = AInBuffer;  // no stream (data after a stop): pass it on untouched
    return;
  }
  const TALEqualizerFormat& format = FFilter.Format();
  const bool sameLayout =
      AInBuffer->GetChannels() == format.Channels && AInBuffer->GetSampleBitWidth() == format.BitsPerSample;
  // Same-layout input that passes is still kept as history, so when filtering resumes, the new
  // states are primed with recent frames rather than silence.
  if (ALEqualizerActiveCount(Bands()) <= 1 || !sameLayout) {
    if (sameLayout) FFilter.Remember(AInBuffer->Read(), AInBuffer->GetSize());
    AOutBuffer = AInBuffer;
    return;
  }
  if (FNeedsRecalc) {
    // Clearing the flag before the design means a change made later raises it again for the next
    // buffer. Storing the taps keeps GetTap in step with the running filter.
    FNeedsRecalc = false;
    FTaps = Design();
    FFilter.Redesign(FTaps);
  }
  FFilter.Process(AOutBuffer->Modify(), AOutBuffer->GetSize());
}

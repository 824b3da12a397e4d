#pragma once
// The graphic equalizer: an audio filter that applies a multi-band gain curve with one
// linear-phase FIR. Each enabled band contributes a windowed-sinc design scaled by its gain;
// the summed taps run over every channel in place. With at most one band enabled buffers pass
// through untouched.
//
// A setting changed while a stream runs only marks the design stale; the thread that filters
// redesigns before its next buffer and primes the new filter states with the newest input, so
// the change takes effect without a click and never in the middle of a buffer.
//
// Locks: settings are written under the component lock (input, then output); stream start and
// stop take the component lock; filtering holds the output lock only, which is enough to read
// the settings (every writer holds it too), so a redesign there never reaches for the input
// lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_chain/ALCommonFilter.h"
#include "audio_chain/ALEqualizerDesign.h"
#include "audio_chain/ALEqualizerFilter.h"
#include "audio_chain/SLFilterCalc.h"

class TALGraphicEqualizer;

// One band: its gain, centre frequency and whether it takes part. Its settings live under the
// equalizer's component lock rather than a lock of their own: the change action (Recalc) and the
// filtering thread's read then follow the equalizer's single lock order.
class TALGraphicEqualizerChannelItem {
 public:
  TALGraphicEqualizerChannelItem(TALGraphicEqualizer& AOwner, double AFrequency);

  double GetCoefficient() const;
  void SetCoefficient(double AValue);
  double GetFrequency() const;
  void SetFrequency(double AValue);
  bool GetEnabled() const;
  void SetEnabled(bool AValue);

 private:
  friend class TALGraphicEqualizer;
  friend class TALGraphicEqualizerChannels;
  TALGraphicEqualizer& FOwner;
  double FCoefficient = 1.0;
  double FFrequency;
  bool FEnabled = true;
};

// The bands, in collection order. A new band gets 31.25 Hz when it is the only one, otherwise
// twice the frequency of the band before it.
class TALGraphicEqualizerChannels {
 public:
  explicit TALGraphicEqualizerChannels(TALGraphicEqualizer& AOwner) : FOwner(AOwner) {}

  TALGraphicEqualizerChannelItem& Add();
  void Delete(std::size_t AIndex);
  void Clear();
  std::size_t GetCount() const;
  TALGraphicEqualizerChannelItem& GetItem(std::size_t AIndex);
  TALGraphicEqualizerChannelItem& operator[](std::size_t AIndex) { return GetItem(AIndex); }
  int GetActiveCount() const;

 private:
  friend class TALGraphicEqualizer;
  TALGraphicEqualizer& FOwner;
  std::vector<std::unique_ptr<TALGraphicEqualizerChannelItem>> FItems;
};

class TALGraphicEqualizer : public TALCommonFilter {
 public:
  explicit TALGraphicEqualizer(TComponent* AOwner = nullptr);
  ~TALGraphicEqualizer() override;

  TALGraphicEqualizerChannels& GetChannels() { return FChannels; }

  int GetOrder() const { return LockedRead(FOrder); }
  // Below 5 becomes 5; an even order grows by one.
  void SetOrder(int AValue);
  TSLWindowType GetWindowType() const { return LockedRead(FWindowType); }
  void SetWindowType(TSLWindowType AValue);
  double GetAlpha() const { return LockedRead(FAlpha); }
  void SetAlpha(double AValue);

  // The taps of the last design.
  double GetTap(int AIndex) const;
  int GetTapsCount() const;

 protected:
  TOWNotifyResult AudioStreamStart(const IOWNotifyOperation& AOperation) override;
  void StreamStop() override;
  void FilterInternalOperation(const std::shared_ptr<IALAudioBuffer>& AInBuffer,
                               std::shared_ptr<IALAudioBuffer>& AOutBuffer, bool& ASendOutputData) override;

 private:
  friend class TALGraphicEqualizerChannelItem;
  friend class TALGraphicEqualizerChannels;

  // Change action of every setting (under the component lock): a running stream redesigns
  // before its next buffer.
  void Recalc();
  // A new stream: fresh design and states.
  void Init();
  // Frees the states; a redesign still pending belongs to the stream that ended.
  void IntStreamStop();
  // The taps for the current settings and the running stream's rate.
  std::vector<double> Design() const;
  std::vector<TALEqualizerBand> Bands() const;

  TALGraphicEqualizerChannels FChannels;
  int FOrder = 41;
  TSLWindowType FWindowType = wtHamming;
  double FAlpha = 1.0;
  // Output-lock state (written with the output lock held).
  std::vector<double> FTaps;
  bool FOpened = false;
  bool FNeedsRecalc = false;
  TALEqualizerFilter FFilter;
};

/*
 * Designs the equalizer's FIR taps from its enabled bands. A lowest-band low-pass, band-passes for
 * inner bands and an optional top high-pass are each scaled by their band's gain and summed into
 * one tap set.
 */
#include "audio_chain/ALEqualizerDesign.h"

#include <utility>

#include "platform/ipp/ippsArith64f.h"

int ALEqualizerActiveCount(const std::vector<TALEqualizerBand>& ABands) {
  int count = 0;
  // Counts only the bands with Enabled set.
  for (const auto& b : ABands) count += b.Enabled ? 1 : 0;
  return count;
}

namespace {

// Adds ATaps x AGain into ASum.
void AddScaled(std::vector<double>& ASum, std::vector<double>& ATaps, double AGain) {
  const int n = static_cast<int>(ATaps.size());
  ippsMulC_64f_I(AGain, ATaps.data(), n);
  ippsAdd_64f_I(ATaps.data(), ASum.data(), n);
}

// Where two neighbouring bands meet, a third of the way up from the lower one.
float Crossover(float ALower, float AUpper) { return ALower + (AUpper - ALower) * 1.0f / 3.0f; }

}  // namespace

std::vector<double> ALDesignEqualizerTaps(const std::vector<TALEqualizerBand>& ABands, int AOrder,
                                          TSLWindowType AWindowType, double AAlpha, double ASampleRate) {
  std::vector<double> freq, gain;
  for (const auto& b : ABands) {
    if (!b.Enabled) continue;
    freq.push_back(b.Frequency);
    gain.push_back(b.Coefficient);
  }
  const std::size_t n = freq.size();
  // Fewer than two enabled bands: all-ones taps of the usual length.
  if (n <= 1) return std::vector<double>(static_cast<std::size_t>(SLFIRTapsCount(AOrder)), 1.0);

  // Exchange sort by frequency that moves each gain with its frequency.
  for (std::size_t q = 0; q < n; ++q) {
    for (std::size_t s = q + 1; s < n; ++s) {
      if (freq[s] < freq[q]) {
        std::swap(freq[s], freq[q]);
        std::swap(gain[s], gain[q]);
      }
    }
  }

  std::vector<double> sum;
  std::vector<double> band;
  SLRealLowPassCalc(sum, AOrder, AWindowType, AAlpha, ASampleRate,
                    Crossover(static_cast<float>(freq[0]), static_cast<float>(freq[1])));
  ippsMulC_64f_I(gain[0], sum.data(), static_cast<int>(sum.size()));

  for (std::size_t k = 1; k + 1 < n; ++k) {
    const auto l = static_cast<float>(freq[k - 1]);
    const auto m = static_cast<float>(freq[k]);
    const auto h = static_cast<float>(freq[k + 1]);
    // Bands of equal frequency have no room between them: an empty band, not 0 / 0.
    const float span = (h - m) + (m - l);
    // Example: l 100, m 400, h 1600 gives w 240, a pass band from 160 to 640 Hz.
    const float w = span > 0.0f ? (h - m) * (m - l) / span : 0.0f;
    SLRealBandPassCalc(band, AOrder, AWindowType, AAlpha, ASampleRate, static_cast<double>(m) + static_cast<double>(w),
                       static_cast<double>(m) - static_cast<double>(w));
    AddScaled(sum, band, gain[k]);
  }

  const float top = Crossover(static_cast<float>(freq[n - 2]), static_cast<float>(freq[n - 1]));
  // The top gain is dropped when the rate does not reach the crossover.
  if (ASampleRate >= top) {
    SLRealHighPassCalc(band, AOrder, AWindowType, AAlpha, ASampleRate, top);
    AddScaled(sum, band, gain[n - 1]);
  }
  return sum;
}

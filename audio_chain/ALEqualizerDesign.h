#pragma once
// The equalizer's tap design: one windowed-sinc filter per enabled band, scaled by the band's
// gain and summed into a single linear-phase FIR. Bands are sorted by frequency; the lowest is
// a low-pass, the highest a high-pass and every other a band-pass whose edges meet its
// neighbours'.

#include <vector>

#include "audio_chain/SLFilterCalc.h"

struct TALEqualizerBand {
  double Frequency;    // Hz
  double Coefficient;  // linear gain
  bool Enabled;
};

int ALEqualizerActiveCount(const std::vector<TALEqualizerBand>& ABands);

// AOrder taps (AOrder odd). With at most one enabled band every tap is 1.0: such a tap set is
// never applied, the equalizer passes its input through. The top band's high-pass is designed
// only when the sample rate itself reaches its cut-off.
std::vector<double> ALDesignEqualizerTaps(const std::vector<TALEqualizerBand>& ABands, int AOrder,
                                          TSLWindowType AWindowType, double AAlpha, double ASampleRate);

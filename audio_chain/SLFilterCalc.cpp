/*
 * Designs linear-phase FIR taps by the window method. A truncated ideal impulse response is laid
 * out symmetrically about the centre tap and then multiplied by the chosen window: a sinc for
 * low-pass, and the difference of two sincs for band-pass. High-pass and band-stop run the
 * matching low-pass or band-pass design and then spectrally invert it, so the window shapes the
 * prototype before the inversion. Frequencies are first mapped so that 1 is the Nyquist frequency,
 * and SLFilterCalc fills the taps owned by a new TSLFIRFilterInfo.
 */
#include "audio_chain/SLFilterCalc.h"

#include <cmath>
#include <numbers>

#include "platform/ipp/ippsArith64f.h"
#include "platform/ipp/ippsWindows.h"

namespace {

// Below this the Nyquist response of an inverted design is rounding noise (the cut-off sits
// at the Nyquist frequency): dividing by it would turn that noise into full-scale taps.
constexpr double kNyquistResponseFloor = 1e-9;

void LowPassSinc(std::vector<double>& h, int order, double f) {
  const int n = SLFIRTapsCount(order);
  // N is odd, so c is the exact middle and the pairs c - i, c + i fill every other slot; order 32
  // gives N = 33 and c = 16.
  const int c = (n - 1) / 2;
  h.assign(static_cast<std::size_t>(n), 0.0);
  // The centre tap is the limit of sin(f·πi)/(πi) as i goes to 0; with f = 0.5 the taps are 0.5 at
  // c, 1/π ≈ 0.318 at c ± 1 and 0 at c ± 2.
  h[c] = f;
  for (int i = 1; i <= c; ++i) {
    const double pi_i = std::numbers::pi * i;
    h[c + i] = h[c - i] = std::sin(f * pi_i) / pi_i;
  }
}

void BandPassSinc(std::vector<double>& h, int order, double a, double b) {
  const int n = SLFIRTapsCount(order);
  const int c = (n - 1) / 2;
  h.assign(static_cast<std::size_t>(n), 0.0);
  h[c] = a - b;
  for (int i = 1; i <= c; ++i) {
    const double pi_i = std::numbers::pi * i;
    // This equals (sin(aπi) − sin(bπi))/(πi): the low-pass at the upper edge less the low-pass at
    // the lower edge, as the centre tap a − b is too.
    h[c + i] = h[c - i] = 2.0 * std::sin((a - b) / 2.0 * pi_i) * std::cos((a + b) / 2.0 * pi_i) / pi_i;
  }
}

// Spectral inversion of a windowed design, then unit gain at the Nyquist frequency. The gain
// there is S + (-1)^c, S being the alternating sum of the negated taps: S + 1 holds only for an
// even centre index.
void InvertAndNormalise(std::vector<double>& h) {
  const int n = static_cast<int>(h.size());
  const int c = (n - 1) / 2;
  ippsMulC_64f_I(-1.0, h.data(), n);
  double s = 0.0;
  // The response at the Nyquist frequency weights tap i by (−1)^i, hence even taps add and odd
  // ones subtract.
  for (int i = 0; i < n; ++i) s += (i % 2 == 0) ? h[i] : -h[i];
  h[c] += 1.0;
  // For order 3 and f = 0.5 with no window, the low-pass [0.318, 0.5, 0.318] negates to s = −0.137
  // and its centre becomes 0.5, so nyquist = 1.137; the division gives about [−0.280, 0.440,
  // −0.280], whose Nyquist response is −1.
  const double nyquist = std::fabs(s + (c % 2 == 0 ? 1.0 : -1.0));
  if (nyquist > kNyquistResponseFloor) ippsDivC_64f_I(nyquist, h.data(), n);
}

// Maps Hz to a fraction of the Nyquist frequency: 11025 Hz at 44100 Hz gives 0.5.
double Normalised(double frequency, double rate) { return 2.0 * frequency / rate; }

}  // namespace

int SLFIRTapsCount(int AOrder) {
  if (AOrder < 1) return 1;
  return (AOrder % 2 != 0) ? AOrder : AOrder + 1;
}

void SLApplyWindow(std::vector<double>& ATaps, TSLWindowType AWindowType, double AAlpha) {
  double* p = ATaps.data();
  const int n = static_cast<int>(ATaps.size());
  switch (AWindowType) {
    // A rectangular window multiplies by one, so the taps stay as designed.
    case wtRect: break;
    case wtBartlett: ippsWinBartlett_64f_I(p, n); break;
    case wtBlackman: ippsWinBlackman_64f_I(p, n, -AAlpha); break;
    case wtHamming: ippsWinHamming_64f_I(p, n); break;
    case wtHanning: ippsWinHann_64f_I(p, n); break;
    case wtKaiser: ippsWinKaiser_64f_I(p, n, static_cast<float>(AAlpha)); break;
  }
}

void SLRealLowPassCalc(std::vector<double>& ATaps, int AOrder, TSLWindowType AWindowType, double AAlpha,
                       double ASampleRate, double AFrequency) {
  LowPassSinc(ATaps, AOrder, Normalised(AFrequency, ASampleRate));
  SLApplyWindow(ATaps, AWindowType, AAlpha);
}

void SLRealHighPassCalc(std::vector<double>& ATaps, int AOrder, TSLWindowType AWindowType, double AAlpha,
                        double ASampleRate, double AFrequency) {
  SLRealLowPassCalc(ATaps, AOrder, AWindowType, AAlpha, ASampleRate, AFrequency);
  // The window was applied to the low-pass before inversion, so the unit impulse added at the
  // centre is not windowed.
  InvertAndNormalise(ATaps);
}

void SLRealBandPassCalc(std::vector<double>& ATaps, int AOrder, TSLWindowType AWindowType, double AAlpha,
                        double ASampleRate, double AUpperFrequency, double ALowerFrequency) {
  BandPassSinc(ATaps, AOrder, Normalised(AUpperFrequency, ASampleRate), Normalised(ALowerFrequency, ASampleRate));
  SLApplyWindow(ATaps, AWindowType, AAlpha);
}

void SLRealBandStopCalc(std::vector<double>& ATaps, int AOrder, TSLWindowType AWindowType, double AAlpha,
                        double ASampleRate, double AUpperFrequency, double ALowerFrequency) {
  SLRealBandPassCalc(ATaps, AOrder, AWindowType, AAlpha, ASampleRate, AUpperFrequency, ALowerFrequency);
  InvertAndNormalise(ATaps);
}

std::shared_ptr<ISLFilterInfo> SLFilterCalc(TSLFilterKind AKind, TSLDesignFilterType AType, int AOrder, double AAlpha,
                                            TSLIIRFamily /*AFamily*/, TSLWindowType AWindowType, double ASampleRate,
                                            double AUpperFrequency, double AFrequency) {
  if (AKind != fkFIR) return nullptr;
  auto info = std::make_shared<TSLFIRFilterInfo>();
  auto& taps = info->GetTaps();
  switch (AType) {
    case fdftLowPass: SLRealLowPassCalc(taps, AOrder, AWindowType, AAlpha, ASampleRate, AFrequency); break;
    case fdftHighPass: SLRealHighPassCalc(taps, AOrder, AWindowType, AAlpha, ASampleRate, AFrequency); break;
    case fdftBandPass:
      SLRealBandPassCalc(taps, AOrder, AWindowType, AAlpha, ASampleRate, AUpperFrequency, AFrequency);
      break;
    case fdftBandStop:
      SLRealBandStopCalc(taps, AOrder, AWindowType, AAlpha, ASampleRate, AUpperFrequency, AFrequency);
      break;
  }
  return info;
}

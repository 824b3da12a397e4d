#pragma once
// Linear-phase FIR design by the window method: low-pass, high-pass, band-pass and band-stop.
// Pure functions; each fills a tap array of odd length N (the order when odd, else order + 1),
// symmetric about its centre c = (N - 1) / 2. Frequencies and the sample rate are in Hz and the
// rate must be positive.

#include <memory>
#include <vector>

enum TSLWindowType : int { wtRect, wtBartlett, wtBlackman, wtHamming, wtHanning, wtKaiser };

enum TSLDesignFilterType : int { fdftLowPass, fdftHighPass, fdftBandPass, fdftBandStop };

// Only FIR designs exist; the IIR kind and family are accepted for the call's shape.
enum TSLFilterKind : int { fkFIR, fkIIR };
enum TSLIIRFamily : int { ifButterworth, ifChebyshev };

class ISLFilterInfo {
 public:
  virtual ~ISLFilterInfo() = default;
  // The designed taps; the caller may scale them in place.
  virtual std::vector<double>& GetTaps() = 0;
};

class TSLFIRFilterInfo : public ISLFilterInfo {
 public:
  std::vector<double>& GetTaps() override { return FTaps; }

 private:
  std::vector<double> FTaps;
};

// Designs one filter. Low- and high-pass use AFrequency as cut-off; band-pass and band-stop
// span AFrequency (lower edge) to AUpperFrequency. The IIR kind gives no filter (null).
std::shared_ptr<ISLFilterInfo> SLFilterCalc(TSLFilterKind AKind, TSLDesignFilterType AType, int AOrder, double AAlpha,
                                            TSLIIRFamily AFamily, TSLWindowType AWindowType, double ASampleRate,
                                            double AUpperFrequency, double AFrequency);

// Each routine replaces the length and contents of ATaps.
void SLRealLowPassCalc(std::vector<double>& ATaps, int AOrder, TSLWindowType AWindowType, double AAlpha,
                       double ASampleRate, double AFrequency);
void SLRealHighPassCalc(std::vector<double>& ATaps, int AOrder, TSLWindowType AWindowType, double AAlpha,
                        double ASampleRate, double AFrequency);
void SLRealBandPassCalc(std::vector<double>& ATaps, int AOrder, TSLWindowType AWindowType, double AAlpha,
                        double ASampleRate, double AUpperFrequency, double ALowerFrequency);
void SLRealBandStopCalc(std::vector<double>& ATaps, int AOrder, TSLWindowType AWindowType, double AAlpha,
                        double ASampleRate, double AUpperFrequency, double ALowerFrequency);

// Multiplies the taps in place by the window over their whole length (Blackman with parameter
// -AAlpha, so 0.16 gives the classic window; Kaiser with AAlpha in single precision).
void SLApplyWindow(std::vector<double>& ATaps, TSLWindowType AWindowType, double AAlpha);

// N for an order: the order when odd, else order + 1; at least 1.
int SLFIRTapsCount(int AOrder);

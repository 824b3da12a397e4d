// Where a lossy decode stands against its source: one channel's best lag by normalised
// cross-correlation, on a noise source that has no period to mistake a lag for.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_files/PcmSamples.h"

namespace decode_alignment {

using TBytes = std::vector<std::uint8_t>;

// One channel of interleaved little-endian PCM (8 bits unsigned, centred at 128).
inline std::vector<double> Channel(const TBytes& Pcm, unsigned Bits, unsigned Channels, unsigned Which) {
  const unsigned Width = Bits / 8, Frame = Width * Channels;
  std::vector<double> Out;
  if (Frame == 0) return Out;
  Out.reserve(Pcm.size() / Frame);
  for (std::size_t At = std::size_t(Which) * Width; At + Width <= Pcm.size(); At += Frame)
    Out.push_back(Width == 1 ? double(int(Pcm[At]) - 128) : double(pcm::Read(Pcm.data() + At, Width)));
  return Out;
}

struct TLag {
  int Lag = 0;         // Decoded[i + Lag] matches Source[i]
  double Match = 0.0;  // the normalised correlation there
};

// The lag within +-MaxLag at which the decode best matches the first Frames of the source.
inline TLag BestLag(const std::vector<double>& Source, const std::vector<double>& Decoded, int MaxLag,
                    std::size_t Frames) {
  TLag Best{0, -2.0};
  const long N = long(std::min(Frames, Source.size()));
  for (int Lag = -MaxLag; Lag <= MaxLag; ++Lag) {
    double XY = 0, XX = 0, YY = 0;
    for (long I = std::max(0L, -long(Lag)); I < N; ++I) {
      const long J = I + Lag;
      if (J >= long(Decoded.size())) break;
      XY += Source[std::size_t(I)] * Decoded[std::size_t(J)];
      XX += Source[std::size_t(I)] * Source[std::size_t(I)];
      YY += Decoded[std::size_t(J)] * Decoded[std::size_t(J)];
    }
    const double Match = XX > 0 && YY > 0 ? XY / std::sqrt(XX * YY) : 0.0;
    if (Match > Best.Match) Best = {Lag, Match};
  }
  return Best;
}

// Interleaved little-endian PCM of Bits (8 unsigned): noise low-passed into the band that
// lossy coders keep even at low rates (below a twentieth of the rate), at -12 dB RMS, each
// channel its own.
inline TBytes LowNoise(unsigned Bits, unsigned Channels, unsigned Frames) {
  const double A = std::exp(-2.0 * M_PI / 20.0);
  std::vector<double> Values(std::size_t(Frames) * Channels);
  std::vector<double> S1(Channels), S2(Channels);
  uint32_t Seed = 12345;
  double Sum = 0;
  for (std::size_t I = 0; I < Values.size(); ++I) {
    const std::size_t C = I % Channels;
    Seed = Seed * 1664525u + 1013904223u;
    S1[C] = A * S1[C] + (1 - A) * (double(int32_t(Seed)) / 2147483648.0);
    S2[C] = A * S2[C] + (1 - A) * S1[C];
    Values[I] = S2[C];
    Sum += S2[C] * S2[C];
  }
  const double Gain = Values.empty() || Sum == 0 ? 0 : 0.25 / std::sqrt(Sum / double(Values.size()));
  const unsigned Width = Bits / 8;
  TBytes Out(Values.size() * Width);
  for (std::size_t I = 0; I < Values.size(); ++I) {
    const double V = std::max(-1.0, std::min(1.0, Values[I] * Gain));
    if (Width == 1)
      Out[I] = uint8_t(std::lround(V * 127) + 128);
    else
      pcm::Write(Out.data() + I * Width, Width, int32_t(std::lround(V * double((1LL << (Bits - 1)) - 1))));
  }
  return Out;
}

}  // namespace decode_alignment
